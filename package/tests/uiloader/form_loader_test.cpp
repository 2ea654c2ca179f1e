// A form of both controls read by the run-time form loader, which finds the designer plugin on its
// plugin path and creates the controls through it.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QUiLoader>
#include <QWidget>
#include <memory>
#include <string>

#include "support/MetaKeys.h"
#include "support/QtTestApp.h"

namespace {

using zov::test::KeysOf;

TEST(FormLoader, CreatesAFormOfBothControlsThroughThePlugin) {
  QUiLoader loader;
  // Only the directory of the built plugin is searched, so the controls cannot come from a copy
  // installed elsewhere.
  loader.clearPluginPaths();
  loader.addPluginPath(QFileInfo(QStringLiteral(ZOV_DESIGNER_PLUGIN)).absolutePath());
  // availableWidgets lists the class names reported by the plugins found on that path, in their
  // namespace-qualified form.
  const QStringList available = loader.availableWidgets();
  EXPECT_TRUE(available.contains(QStringLiteral("zov::TZovuvGlyphButton")));
  EXPECT_TRUE(available.contains(QStringLiteral("zov::TSevenSeg")));

  QFile file(QStringLiteral(ZOV_CONTROLS_FORM));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The loader returns a widget the caller owns; unique_ptr deletes it, and both controls with it.
  std::unique_ptr<QWidget> form(loader.load(&file));
  ASSERT_TRUE(form) << loader.errorString().toStdString();
  // findChild searches by object name at any depth. The names and the values expected below are
  // those stored in the form file.
  QWidget* button = form->findChild<QWidget*>(QStringLiteral("btnOK"));
  QWidget* digit = form->findChild<QWidget*>(QStringLiteral("digit"));
  ASSERT_TRUE(button && digit);
  EXPECT_EQ(std::string(button->metaObject()->className()), "zov::TZovuvGlyphButton");
  EXPECT_EQ(KeysOf(*button, "GlyphKind"), "glRetry");
  // glRetry gives the same glyph width, 18, as glOK does in the designer test.
  EXPECT_EQ(button->property("GlyphWidth").toInt(), 18);
  EXPECT_EQ(button->property("text").toString().toStdString(), "&OK");
  EXPECT_EQ(std::string(digit->metaObject()->className()), "zov::TSevenSeg");
  EXPECT_EQ(digit->property("DisplayValue").toInt(), 0x8F);
  EXPECT_EQ(digit->property("SegmentWidth").toInt(), 20);
  EXPECT_FALSE(digit->property("Oblique").toBool());
  EXPECT_EQ(KeysOf(*digit, "BorderStyle"), "bsNone");
}

}  // namespace
