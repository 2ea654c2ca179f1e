#include "support/TestApp.h"

namespace zov::demo::testing {

QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "demo-test";
  static char* argv[] = {name, nullptr};
  [[maybe_unused]] static const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");  // no display needed
  static QApplication app(argc, argv);
  return app;
}

}  // namespace zov::demo::testing
