#pragma once
// The one QApplication of a widget test executable, on the offscreen platform.
#include <QApplication>

namespace zov::demo::testing {

QApplication& TestApp();

}  // namespace zov::demo::testing
