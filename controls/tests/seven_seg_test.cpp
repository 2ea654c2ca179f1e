/*
 * Tests TSevenSeg at two levels: the static Geometry function, checked against hand-traced corner
 * points and Room verdicts, and the widget itself, checked through its setters, its Qt properties,
 * repaint counts and the colours of rendered pixels. The pixel tests run in the shared offscreen
 * QApplication and read images from test::Render. They probe the centres of the hexagons that
 * Geometry returns, so painting and geometry are checked against each other. DisplayValue uses
 * inverted bits: a cleared bit lights a segment, so 255 is all dark and 0 all lit.
 */
#include "controls/usevseg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "support/QtTestApp.h"

namespace zov {
namespace {

using S = TSegments;
using Seg = TSevenSeg;

using test::Rgb;

// Traced for 70 x 100, width 14, space 1: Hm = 100/12 ≈ 8.33, Wm = 3.5, Sh = 70/7 = 10, Sw =
// 14·70/100 = 9.8 and R = 70 − 3.5 = 66.5. That makes segUM's first point (T(3.5 + 10 + 9.8) + 1,
// T(8.33)) = (24, 8).
TEST(SevenSegGeometry, WorkedExampleOfTheStartValues) {
  const auto g = Seg::Geometry(70, 100, 14, 1, true, true);
  ASSERT_TRUE(g.Room);
  using P = std::array<QPoint, 6>;
  // One hexagon per bar, six corners each in drawing order, so a reordered corner fails as well as
  // a moved one.
  const std::array<P, 7> expected{{
      {{{24, 8}, {55, 8}, {60, 13}, {54, 18}, {23, 18}, {18, 13}}},   // segUM
      {{{12, 19}, {9, 44}, {13, 49}, {18, 44}, {22, 19}, {17, 14}}},  // segUL
      {{{7, 55}, {4, 80}, {8, 85}, {14, 80}, {17, 55}, {13, 51}}},    // segLL
      {{{14, 91}, {45, 91}, {51, 86}, {46, 81}, {15, 81}, {9, 86}}},  // segLM
      {{{57, 80}, {60, 55}, {56, 51}, {51, 55}, {47, 80}, {52, 85}}}, // segLR
      {{{62, 44}, {65, 19}, {61, 14}, {55, 19}, {52, 44}, {56, 49}}}, // segUR
      {{{19, 45}, {51, 45}, {55, 50}, {50, 54}, {18, 54}, {14, 50}}}, // segMM
  }};
  for (std::size_t s = 0; s < 7; ++s)
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_EQ(g.Segments[s][i], expected[s][i]) << "segment " << s << " point " << i;
  // The point box needs no slant: T(70 − 3.5 − 9.8) = 56, T(8.33 + 83.33 − 9.8) = 81, T(66.5) =
  // 66, T(91.67) = 91.
  EXPECT_EQ((std::array{g.DotLeft, g.DotTop, g.DotRight, g.DotBottom}), (std::array{56, 81, 66, 91}));
}

// The right margin: W / 20 when slanted or without the point, W / 7 more for an upright digit with
// its point; no slant when upright.
TEST(SevenSegGeometry, UprightMarginsWithAndWithoutThePoint) {
  struct Case {
    const char* name;
    int w, h, segWidth, segSpace;
    bool oblique, dot;
    std::array<QPoint, 6> um, lr;
    std::array<int, 4> dotBox;
  };
  // Upright with its point, R drops by w/7 = 10 to 56.5, so segUM's second x becomes T(46.7) − 1 =
  // 45 instead of 55. The point box depends only on Wm, Hm and Sw, so it is the same in the first
  // three cases. For 35 x 50 with width 20, Sw = 7, Wm = 1.75 and Sh = 5, so segUM's first x is
  // T(13.75) = 13.
  const std::vector<Case> cases{
      {"upright with point", 70, 100, 14, 1, false, true,
       {{{14, 8}, {45, 8}, {50, 13}, {45, 18}, {14, 18}, {9, 13}}},
       {{{56, 80}, {56, 55}, {51, 51}, {46, 55}, {46, 80}, {51, 85}}},
       {56, 81, 66, 91}},
      {"upright without point", 70, 100, 14, 1, false, false,
       {{{14, 8}, {55, 8}, {60, 13}, {55, 18}, {14, 18}, {9, 13}}},
       {{{66, 80}, {66, 55}, {61, 51}, {56, 55}, {56, 80}, {61, 85}}},
       {56, 81, 66, 91}},
      {"slanted without point: same margin as with it", 70, 100, 14, 1, true, false,
       {{{24, 8}, {55, 8}, {60, 13}, {54, 18}, {23, 18}, {18, 13}}},
       {{{57, 80}, {60, 55}, {56, 51}, {51, 55}, {47, 80}, {52, 85}}},
       {56, 81, 66, 91}},
      {"small, thick, no spacing", 35, 50, 20, 0, true, true,
       {{{13, 4}, {26, 4}, {29, 7}, {25, 11}, {12, 11}, {9, 7}}},
       {{{29, 38}, {30, 28}, {27, 25}, {23, 28}, {22, 38}, {25, 42}}},
       {26, 38, 33, 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = Seg::Geometry(c.w, c.h, c.segWidth, c.segSpace, c.oblique, c.dot);
    EXPECT_TRUE(g.Room);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(g.Segments[static_cast<int>(S::segUM)][i], c.um[i]) << "segUM " << i;
      EXPECT_EQ(g.Segments[static_cast<int>(S::segLR)][i], c.lr[i]) << "segLR " << i;
    }
    EXPECT_EQ((std::array{g.DotLeft, g.DotTop, g.DotRight, g.DotBottom}), c.dotBox);
  }
}

TEST(SevenSegGeometry, NoRoomForSizesAndWidthsThatLeaveNone) {
  struct Case {
    int w, h, segWidth, segSpace;
    bool room;
  };
  // Width 40 gives Sw = 28 and 66.5 − 3.5 − 10 − 56 = −3, so the bars have no length, while width
  // 30 leaves 11. Height 20 fails because Dh/2 ≈ 8.3 < 1.5·9.8. A space of 255 pushes segUM's
  // first x to 278, past the edge. At 1 x 1 with space 1, segUM's second x is T(0.81) − 1 = −1.
  for (const Case c : {Case{70, 100, 14, 1, true}, Case{0, 100, 14, 1, false}, Case{70, 0, 14, 1, false},
                       Case{-5, 100, 14, 1, false}, Case{70, -1, 14, 1, false}, Case{70, 100, 30, 1, true},
                       Case{70, 100, 40, 1, false}, Case{70, 100, 255, 1, false}, Case{70, 20, 14, 1, false},
                       Case{70, 100, 14, 255, false}, Case{5, 5, 14, 0, true}, Case{1, 1, 14, 1, false}})
    EXPECT_EQ(Seg::Geometry(c.w, c.h, c.segWidth, c.segSpace, true, true).Room, c.room)
        << c.w << "x" << c.h << " width " << c.segWidth << " space " << c.segSpace;
}

TEST(SevenSeg, StartValues) {
  Seg digit;
  EXPECT_EQ(digit.size(), QSize(70, 100));
  EXPECT_EQ(digit.SegmentWidth(), 14);
  EXPECT_EQ(digit.SegmentSpace(), 1);
  EXPECT_TRUE(digit.DisplayDot());
  EXPECT_TRUE(digit.Oblique());
  EXPECT_EQ(Rgb(digit.BackColor()), "0,0,0");
  EXPECT_EQ(Rgb(digit.OnColor()), "255,0,0");
  EXPECT_EQ(Rgb(digit.OffColor()), "64,64,64");
  EXPECT_EQ(digit.DisplaySegments(), Seg::TDisplSegments());
  EXPECT_EQ(digit.DisplayValue(), 255);
  EXPECT_EQ(digit.BorderStyle(), Seg::bsSingle);
}

TEST(SevenSeg, DisplayValueAndSegmentsStayInStep) {
  const Seg::TDisplSegments all = Seg::segUM | Seg::segUL | Seg::segLL | Seg::segLM | Seg::segLR | Seg::segUR |
                                  Seg::segMM | Seg::segPoint;
  struct Case {
    int value;
    Seg::TDisplSegments segments;
    int valueOfSegments;  // what the segments write back
  };
  // Each cleared bit lights the segment at that position of kBitSegment. 0x8F = 1000 1111 clears
  // bits 4, 5 and 6, which are segLR, segUR and segUM.
  const std::vector<Case> cases{
      {255, {}, 255},
      {0, all, 0},
      {0x8F, Seg::segUM | Seg::segUR | Seg::segLR, 0x8F},  // the digit 7
      {511, {}, 255},                                       // bits above 7 ignored
      {0x100, all, 0},
      {0x7F, Seg::segPoint, 0x7F},
      {0xFE, Seg::segMM, 0xFE},
      {0x3F, Seg::segUM | Seg::segPoint, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Seg::DisplValToDisplSeg(c.value), c.segments);
    EXPECT_EQ(Seg::DisplSegToDisplVal(c.segments), c.valueOfSegments);
    Seg digit;
    digit.SetDisplValInt(c.value);
    // SetDisplValInt stores the integer unmasked, so 511 reads back as 511 even though only its
    // low eight bits choose segments.
    EXPECT_EQ(digit.DisplayValue(), c.value);  // the whole integer is kept
    EXPECT_EQ(digit.DisplaySegments(), c.segments);
    Seg other;
    other.SetDisplVal(c.segments);
    // SetDisplVal returns early when the set equals the current one, so for the empty set the
    // default 255 simply stays; it equals the converted value anyway.
    EXPECT_EQ(other.DisplayValue(), c.segments == Seg::TDisplSegments() ? 255 : c.valueOfSegments);
  }
  // Through the Qt properties too.
  Seg digit;
  // setProperty returns true only for a declared Qt property, so these assertions also prove that
  // both names are exposed.
  ASSERT_TRUE(digit.setProperty("DisplayValue", 0x8F));
  EXPECT_EQ(digit.property("DisplaySegments").toInt(), int(Seg::segUM | Seg::segUR | Seg::segLR));
  ASSERT_TRUE(digit.setProperty("DisplaySegments", QVariant::fromValue(Seg::TDisplSegments(Seg::segMM))));
  EXPECT_EQ(digit.property("DisplayValue").toInt(), 0xFE);
}

// Counts the paint events of a shown digit.
class PaintCounter : public QObject {
 public:
  int Count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Count;
    // Returning false lets the paint event still reach the digit.
    return false;
  }
};

TEST(SevenSeg, WritersRepaintOnlyOnAChange) {
  Seg digit;
  digit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&digit));
  // The window must be exposed and its pending paints flushed before the filter is installed, or
  // the first paint would be counted.
  QApplication::processEvents();
  PaintCounter counter;
  digit.installEventFilter(&counter);
  struct Case {
    const char* property;
    QVariant same, other;
  };
  const std::vector<Case> cases{
      {"SegmentWidth", 14, 20},
      {"SegmentSpace", 1, 3},
      {"DisplayDot", true, false},
      {"Oblique", true, false},
      {"BackColor", QColor(0, 0, 0), QColor(0, 0, 90)},
      {"OnColor", QColor(255, 0, 0), QColor(0, 255, 0)},
      {"OffColor", QColor(64, 64, 64), QColor(1, 1, 1)},
      {"DisplayValue", 255, 0x8F},
      {"DisplaySegments", QVariant::fromValue(Seg::TDisplSegments(Seg::segUM | Seg::segUR | Seg::segLR)),
       QVariant::fromValue(Seg::TDisplSegments(Seg::segMM))},
      {"BorderStyle", QVariant::fromValue(Seg::bsSingle), QVariant::fromValue(Seg::bsNone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    if (std::string(c.property) == "DisplaySegments") {
      // The previous case left DisplayValue at 0x8F already, so this keeps the segment set equal
      // to `same` before the no-op write.
      ASSERT_TRUE(digit.setProperty("DisplayValue", 0x8F));  // the same pattern as `same`
    }
    // Writing `same` first fixes the state whatever the previous case left, so the second write of
    // it must cause no paint.
    ASSERT_TRUE(digit.setProperty(c.property, c.same));
    const int before = counter.Count;
    ASSERT_TRUE(digit.setProperty(c.property, c.same));
    EXPECT_EQ(counter.Count, before);
    ASSERT_TRUE(digit.setProperty(c.property, c.other));
    // The setters call repaint(), which paints before returning, so the count has risen by the
    // time setProperty returns.
    EXPECT_EQ(counter.Count, before + 1);  // at once, not later
  }
}

// Pixels of the painted digit: the centre of each segment's hexagon and of the point.
class SevenSegPaintTest : public ::testing::Test {
 protected:
  // Background, lit and unlit colours differ from each other and from the frame's black, so each
  // probed pixel tells what painted it.
  const QColor back{0, 0, 90}, on{250, 40, 40}, off{70, 70, 70};
  void SetUp() override {
    digit.SetBackColor(back);
    digit.SetOnColor(on);
    digit.SetOffColor(off);
  }
  // Recomputes the geometry from the digit's current size and settings, so probes follow changes
  // of slant, point and size.
  QPoint Centre(S s) const {
    const auto g = Seg::Geometry(digit.width(), digit.height(), digit.SegmentWidth(), digit.SegmentSpace(),
                                 digit.Oblique(), digit.DisplayDot());
    if (s == S::segPoint) return QPoint((g.DotLeft + g.DotRight) / 2, (g.DotTop + g.DotBottom) / 2);
    QPoint sum;
    for (QPoint p : g.Segments[static_cast<int>(s)]) sum += p;
    // A bar's centre is the mean of its six corners; QPoint's division by a number rounds to the
    // nearest integer.
    return sum / 6;
  }
  std::string At(const QImage& img, S s) const { return Rgb(img.pixelColor(Centre(s))); }
  Seg digit;
};

TEST_F(SevenSegPaintTest, LitUnlitAndHiddenSegments) {
  const std::vector<S> all{S::segUM, S::segUL, S::segLL, S::segLM, S::segLR, S::segUR, S::segMM, S::segPoint};
  struct Case {
    const char* name;
    int value;
    QColor onColour, offColour;
  };
  // 0x0F clears bits 4 to 7, lighting segLR, segUR, segUM and the point. In the last two cases
  // paintEvent skips shapes in the background colour, and the expected colour is that background.
  const std::vector<Case> cases{
      {"all unlit", 255, on, off},
      {"all lit", 0, on, off},
      {"the digit 7 with its point", 0x0F, on, off},
      {"unlit in the background colour disappear", 0x8F, on, back},
      {"lit in the background colour disappear", 0x8F, back, off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    digit.SetOnColor(c.onColour);
    digit.SetOffColor(c.offColour);
    digit.SetDisplValInt(c.value);
    const QImage img = test::Render(digit);
    for (S s : all) {
      // Lit segments are read back from the widget, so the expectation follows the bit mapping
      // instead of restating it.
      const bool lit = digit.DisplaySegments().testFlag(Seg::Flag(s));
      EXPECT_EQ(At(img, s), Rgb(lit ? c.onColour : c.offColour)) << "segment " << static_cast<int>(s);
    }
    // Between the segments: the background.
    EXPECT_EQ(Rgb(img.pixelColor(35, 30)), Rgb(back));
    EXPECT_EQ(Rgb(img.pixelColor(35, 70)), Rgb(back));
  }
}

TEST_F(SevenSegPaintTest, SlantedUprightAndThePoint) {
  digit.SetDisplValInt(0);
  // (8, 31) lies in the upper left bar when upright; the slant moves that bar right of it.
  digit.SetOblique(false);
  EXPECT_EQ(Rgb(test::Render(digit).pixelColor(8, 31)), Rgb(on));
  digit.SetOblique(true);
  EXPECT_EQ(Rgb(test::Render(digit).pixelColor(8, 31)), Rgb(back));
  EXPECT_EQ(Rgb(test::Render(digit).pixelColor(13, 31)), Rgb(on));

  // The point: drawn only with DisplayDot, in the box at the bottom right.
  const QPoint dot = Centre(S::segPoint);
  EXPECT_EQ(Rgb(test::Render(digit).pixelColor(dot)), Rgb(on));
  // The ellipse is drawn into the 9 x 9 rectangle at (56, 81), so (65, 90), the box's last pixel,
  // lies outside it.
  EXPECT_EQ(Rgb(test::Render(digit).pixelColor(65, 90)), Rgb(back));  // the box's corner, outside the circle
  digit.SetDisplDot(false);
  // Value 0 still lights segPoint; only DisplayDot stops the drawing.
  EXPECT_EQ(Rgb(test::Render(digit).pixelColor(dot)), Rgb(back));
  // Upright with the point: the digit moves left to make room; the point stays.
  digit.SetOblique(false);
  digit.SetDisplDot(true);
  const QImage img = test::Render(digit);
  EXPECT_EQ(Rgb(img.pixelColor(dot)), Rgb(on));
  // Upright with the point, R moves from 66.5 to 56.5, so the upper right bar ends near x = 56.
  EXPECT_EQ(Rgb(img.pixelColor(60, 30)), Rgb(back));  // right of the upright upper right bar
  EXPECT_EQ(Rgb(img.pixelColor(Centre(S::segUR))), Rgb(on));
}

TEST_F(SevenSegPaintTest, OnlyBsSingleDrawsAFrame) {
  struct Case {
    int style;
    bool frame;
  };
  // paintEvent compares only against bsSingle, so every other value, including 200, which names no
  // style, fills the whole rectangle with the background.
  for (const Case c : {Case{Seg::bsSingle, true}, Case{Seg::bsNone, false}, Case{Seg::bsSizeable, false},
                       Case{Seg::bsDialog, false}, Case{Seg::bsSizeToolWin, false}, Case{200, false}}) {
    SCOPED_TRACE(c.style);
    digit.SetBorderStyle(static_cast<Seg::TFormBorderStyle>(c.style));
    const QImage img = test::Render(digit);
    // The frame is one pixel wide: corners and edge are black and (1, 1) is already background.
    for (QPoint p : {QPoint(0, 0), QPoint(69, 0), QPoint(0, 99), QPoint(69, 99), QPoint(35, 0)})
      EXPECT_EQ(Rgb(img.pixelColor(p)), Rgb(c.frame ? QColor(0, 0, 0) : back)) << p.x() << "," << p.y();
    EXPECT_EQ(Rgb(img.pixelColor(1, 1)), Rgb(back));
  }
}

TEST_F(SevenSegPaintTest, NoRoomPaintsOnlyTheBackground) {
  digit.SetDisplValInt(0);
  // bsNone so that the edge pixels must be background too.
  digit.SetBorderStyle(Seg::bsNone);
  struct Case {
    QSize size;
    int segWidth, segSpace;
  };
  // Each case fails Room as in the Geometry table; with value 0 every bar would be lit if any were
  // drawn.
  for (const Case c : {Case{{70, 100}, 255, 1}, Case{{70, 100}, 40, 1}, Case{{70, 100}, 14, 200},
                       Case{{70, 20}, 14, 1}, Case{{1, 1}, 14, 1}}) {
    SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + " width " +
                 std::to_string(c.segWidth) + " space " + std::to_string(c.segSpace));
    digit.resize(c.size);
    digit.SetSegWidth(c.segWidth);
    digit.SetSegSpace(c.segSpace);
    const QImage img = test::Render(digit);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) ASSERT_EQ(Rgb(img.pixelColor(x, y)), Rgb(back)) << x << "," << y;
  }
  // A size of nothing paints nothing and does not fail.
  digit.resize(0, 0);
  // paintEvent returns before making a painter when either side is zero.
  digit.repaint();
  EXPECT_EQ(digit.size(), QSize(0, 0));
}

TEST(SevenSeg, SegmentWidthAndSpaceKeepTheLowByte) {
  Seg digit;
  // The setters cast to uint8_t, so 300 keeps 300 − 256 = 44 and −1 becomes 255.
  digit.SetSegWidth(300);
  EXPECT_EQ(digit.SegmentWidth(), 300 - 256);
  digit.SetSegSpace(-1);
  EXPECT_EQ(digit.SegmentSpace(), 255);
}

}  // namespace
}  // namespace zov

namespace zov {
namespace {

TEST(SevenSeg, SegmentOutsideTheEightIsNoMember) {
  EXPECT_EQ(int(Seg::Flag(S::segUM)), 0x01);
  EXPECT_EQ(int(Seg::Flag(S::segPoint)), 0x80);
  // Casts of 8 and beyond must give no flag rather than a bit above segPoint's 0x80.
  for (int outside : {8, 31, 32, 255}) EXPECT_EQ(int(Seg::Flag(static_cast<S>(outside))), 0) << outside;
}

}  // namespace
}  // namespace zov
