/*
 * Provides a single QApplication for the whole test program through a gtest global environment,
 * built before the first test and destroyed after the last, and adds helpers that render a widget
 * and print colours.
 */
#include "support/QtTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>

namespace zov::test {
namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so both are members that outlive it.
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApp.reset(); }

 private:
  int FArgc = 1;
  // A writable array, since argv must hold char* rather than a literal.
  char FName[16] = "controls_test";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
};

// Registered before main runs; gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

QPalette DistinctPalette() {
  QPalette p;
  // The same colours in every group, so results do not depend on whether the window is active.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Button, QColor(200, 200, 200));
    p.setColor(group, QPalette::Light, QColor(255, 255, 255));
    p.setColor(group, QPalette::Dark, QColor(100, 100, 100));
    p.setColor(group, QPalette::ButtonText, QColor(0, 0, 200));
    p.setColor(group, QPalette::WindowText, QColor(0, 0, 0));
  }
  return p;
}

std::string Rgb(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

QImage Render(QWidget& widget, QColor around) {
  QImage image(widget.size(), QImage::Format_RGB32);
  image.fill(around);
  // Only DrawChildren is passed, so the widget's background is not filled; pixels its paintEvent
  // leaves alone keep `around`.
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace zov::test
