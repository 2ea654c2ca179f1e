// A form of Designer's file format holding both controls, compiled by uic: the properties stored in
// the form reach the controls through the writers uic calls.
#include <gtest/gtest.h>

#include <QWidget>

#include "controls/CorGlBtn.h"
#include "controls/usevseg.h"
#include "support/QtTestApp.h"
#include "ui_ControlsForm.h"

namespace zov {
namespace {

TEST(ControlsForm, StoredPropertiesAreReadBack) {
  QWidget form;
  Ui::ControlsForm ui;
  ui.setupUi(&form);

  EXPECT_EQ(ui.btnOK->text().toStdString(), "&OK");
  EXPECT_EQ(ui.btnOK->GlyphKind(), TZovuvGlyphButton::glRetry);
  EXPECT_EQ(ui.btnOK->GlyphWidth, 18);
  EXPECT_EQ(ui.btnOK->Glyph().size(), QSize(18, 18));
  EXPECT_EQ(ui.btnOK->geometry(), QRect(10, 10, 90, 25));

  EXPECT_EQ(ui.digit->SegmentWidth(), 20);
  EXPECT_FALSE(ui.digit->Oblique());
  EXPECT_EQ(test::Rgb(ui.digit->OnColor()), "0,255,0");
  EXPECT_EQ(ui.digit->DisplayValue(), 0x8F);
  EXPECT_EQ(ui.digit->BorderStyle(), TSevenSeg::bsNone);
  EXPECT_EQ(ui.digit->size(), QSize(35, 50));
}

}  // namespace
}  // namespace zov
