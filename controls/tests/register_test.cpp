#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <string>

#include "controls/CorGlBtn.h"
#include "controls/usevseg.h"
#include "platform/Bitmap16.h"
#include "platform/ClassRegistry.h"
#include "support/QtTestApp.h"

namespace zov {
namespace {

// Both controls on the page "ZOV" with their 24 x 24, 16-colour palette bitmaps; the class
// registry knows them but cannot make them (they are widgets).
TEST(ControlsRegister, BothControlsOnThePageWithTheirPaletteBitmaps) {
  CorGlBtn::Register();
  usevseg::Register();
  usevseg::Register();  // again: harmless
  const auto classes = platform::PaletteClasses("ZOV");
  struct Case {
    const char *className, *bitmap;
  };
  for (const Case c : {Case{"TZovuvGlyphButton", "TREVURIDOROVIVODI"}, Case{"TSevenSeg", "TSEVENSEG"}}) {
    SCOPED_TRACE(c.className);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), c.className), 1);
    ASSERT_NE(platform::FindClass(c.className), nullptr);
    EXPECT_EQ(platform::CreateComponentOf(c.className), nullptr);
    const auto bytes = platform::FindBitmapResource(c.bitmap);
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[28], 4);  // bits per pixel
    const QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()), "BMP");
    EXPECT_EQ(img.size(), QSize(24, 24));
    EXPECT_EQ(img.colorCount(), 16);
  }
  // The button's registration brings the glyph bitmaps along.
  EXPECT_TRUE(platform::FindBitmapResource("GLALL"));
  // Glyph button before the digit, as registered.
  EXPECT_LT(std::find(classes.begin(), classes.end(), "TZovuvGlyphButton"),
            std::find(classes.begin(), classes.end(), "TSevenSeg"));
}

}  // namespace
}  // namespace zov
