#pragma once
// The one QApplication of a widget test executable, on the offscreen platform.
#include <QApplication>

namespace zov::demo::testing {

QApplication& TestApp();

}  // namespace zov::demo::testing

#include <ostream>
#include <QString>
// Test failures print QStrings as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
