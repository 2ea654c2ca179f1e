#pragma once
// The hourglass from construction to the end of the scope, also when the scope ends by an exception.
#include <QCursor>
#include <QGuiApplication>

namespace zov::demo {

class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace zov::demo
