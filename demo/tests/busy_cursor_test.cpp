// The hourglass goes when its scope ends, also by an exception, and nested scopes restore in turn.
#include <gtest/gtest.h>

#include <stdexcept>

#include "demo/BusyCursor.h"
#include "support/TestApp.h"

namespace zov::demo {
namespace {

TEST(BusyCursor, RestoredWhenTheScopeEndsByAnException) {
  testing::TestApp();
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  try {
    BusyCursor busy;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    throw std::runtime_error("open failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  {
    BusyCursor outer;
    { BusyCursor inner; }
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr) << "the outer scope still waits";
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace zov::demo
