#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <memory>

namespace zov::demo::testing {

namespace {

// The application lives from before the first test to after the last, and goes before the
// program's static objects do: Qt's own globals must still exist when it is destroyed.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // widget tests never need a display
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }

  std::unique_ptr<QApplication> app;
  int argc = 1;
  char name[10] = "demo-test";
  char* argv[2] = {name, nullptr};
};

// gtest owns the environments it is given.
AppEnvironment* const environment =
    static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));

}  // namespace

QApplication& TestApp() { return *environment->app; }

}  // namespace zov::demo::testing
