/*
 * Implements the seven-segment digit widget. The static Geometry function turns size, bar width,
 * spacing, slant and point into seven hexagons, a point box and a Room verdict. paintEvent fills
 * the background, calls Geometry and draws each shape in its lit or unlit colour. The display
 * state is held twice, as a DisplayValue whose cleared bits light segments and as a segment set;
 * SetDisplVal and SetDisplValInt each write one and derive the other. Setters repaint at once and
 * only on a change.
 */
#include "controls/usevseg.h"

#include <QPainter>
#include <cmath>
#include <string_view>

#include "controls/ControlPalette.h"

namespace zov {
namespace {

// DisplayValue bit n (cleared: lit) is the segment kBitSegment[n].
constexpr std::array<TSegments, 8> kBitSegment{TSegments::segMM, TSegments::segUL, TSegments::segLL,
                                               TSegments::segLM, TSegments::segLR, TSegments::segUR,
                                               TSegments::segUM, TSegments::segPoint};

// Truncation toward zero.
int T(double v) { return static_cast<int>(v); }

// Compares packed ARGB values; paintEvent uses it to skip shapes that would not show against the
// background.
bool SameColour(const QColor& a, const QColor& b) { return a.rgba() == b.rgba(); }

// 24 rows of 24 characters handed to RegisterControlOnPalette; the register test expects a 24 x
// 24, 16-colour bitmap from it.
constexpr std::array<std::string_view, 24> kPaletteBitmap{
    "........................", "..00000000000000000000..", "..00000000000000000000..",
    "..00000999999990000000..", "..00000999999990000000..", "..00099000000009900000..",
    "..00099000000009900000..", "..00099000000009900000..", "..00099000000009900000..",
    "..00099000000009900000..", "..00099000000009900000..", "..00000999999990000000..",
    "..00000999999990000000..", "..00099000000009900000..", "..00099000000009900000..",
    "..00099000000009900000..", "..00099000000009900000..", "..00099000000009900000..",
    "..00099000000009900000..", "..00000999999990009900..", "..00000999999990009900..",
    "..00000000000000000000..", "..00000000000000000000..", "........................",
};

}  // namespace

TSevenSeg::TSevenSeg(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the whole rectangle is painted here
  // The start size with which the tests trace Geometry.
  resize(70, 100);
}

// T is deduced from both arguments, so each field's type must match the converted value exactly.
// An equal value returns before repaint(), which otherwise paints before returning.
template <class T>
void TSevenSeg::Change(T& field, const T& value) {
  if (field == value) return;
  field = value;
  repaint();
}

// The field keeps only the low byte: 300 becomes 44 and −1 becomes 255.
void TSevenSeg::SetSegWidth(int Value) { Change(FSegWidth, static_cast<uint8_t>(Value)); }
void TSevenSeg::SetSegSpace(int Value) { Change(FSegSpace, static_cast<uint8_t>(Value)); }
void TSevenSeg::SetDisplDot(bool Value) { Change(FDisplayDot, Value); }
void TSevenSeg::SetOblique(bool Value) { Change(FOblique, Value); }
void TSevenSeg::SetBackColor(const QColor& Value) { Change(FBackColor, Value); }
void TSevenSeg::SetOnColor(const QColor& Value) { Change(FOnColor, Value); }
void TSevenSeg::SetOffColor(const QColor& Value) { Change(FOffColor, Value); }
void TSevenSeg::SetBorderStyle(TFormBorderStyle Value) { Change(FBorderStyle, Value); }

// Compares sets, not values, so writing a set equal to the current one leaves DisplayValue
// unchanged, for example 511 stays 511.
void TSevenSeg::SetDisplVal(TDisplSegments Value) {
  if (Value == FDisplSegments) return;
  FDisplSegments = Value;
  FDisplayValue = DisplSegToDisplVal(Value);
  repaint();
}

// Compares the whole integer, so 255 and 511, which light the same segments, still count as a
// change and repaint.
void TSevenSeg::SetDisplValInt(int Value) {
  if (Value == FDisplayValue) return;
  FDisplayValue = Value;
  FDisplSegments = DisplValToDisplSeg(Value);
  repaint();
}

// Sets bit n whenever kBitSegment[n] is absent. The empty set gives 255, all eight give 0, and
// segUM|segUR|segLR gives 0x8F.
int TSevenSeg::DisplSegToDisplVal(TDisplSegments Segs) {
  int value = 0;
  for (std::size_t bit = 0; bit < kBitSegment.size(); ++bit)
    if (!Segs.testFlag(Flag(kBitSegment[bit]))) value |= 1 << bit;
  return value;
}

// Reads only bits 0 to 7, so 0x100 lights every segment and 511 none.
TSevenSeg::TDisplSegments TSevenSeg::DisplValToDisplSeg(int Value) {
  TDisplSegments segs;
  for (std::size_t bit = 0; bit < kBitSegment.size(); ++bit)
    if (!(Value & (1 << bit))) segs |= Flag(kBitSegment[bit]);
  return segs;
}

TSevenSeg::TGeometry TSevenSeg::Geometry(int W, int H, int SegmentWidth, int SegmentSpace, bool Oblique,
                                        bool DisplayDot) {
  TGeometry g;
  // Returns the default TGeometry; the tests expect its Room to be false.
  if (W <= 0 || H <= 0) return g;
  const double w = W, h = H;
  const double Hm = h / 12, Wm = w / 20;
  const double Sh = Oblique ? w / 7 : 0;
  // Hm and Wm are the vertical and left margins, and Sh is the total slant. Rm widens by w/7 for
  // an upright digit with its point, which moves the bars left of the point box. For slanted 70 x
  // 100, Hm ≈ 8.33, Wm = Rm = 3.5 and Sh = 10.
  const double Rm = Oblique || !DisplayDot ? w / 20 : w / 20 + w / 7;
  // The bar thickness is a percentage of the width, so 14 % of 70 is 9.8. The integers multiply
  // before the division.
  const double Sw = static_cast<double>(SegmentWidth * W) / 100;
  const double Dh = h - 2 * Hm;
  // sh(d) scales a distance along the inner height Dh to its share of the slant. e0 to e6 are
  // those shares at corner heights, for example e3 = sh(Dh/2) = 5 at 70 x 100.
  const auto sh = [&](double d) { return d * Sh / Dh; };
  // The left outline takes the large offsets at the top, and the right outline subtracts them at
  // the bottom. The digit therefore leans right while staying between Wm and R.
  const double e0 = Sh * Sw / (2 * Dh), e1 = sh(Sw), e2 = sh(Dh / 2 - Sw / 2), e3 = sh(Dh / 2),
               e4 = sh(Dh / 2 + Sw / 2), e5 = sh(Dh - Sw), e6 = sh(Dh - Sw / 2);
  const int Sp = SegmentSpace;
  const double H2 = h / 2;
  const double R = w - Rm;  // the right outline before its slant

  using S = TSegments;
  auto& s = g.Segments;
  // Each bar is a hexagon with two long edges and two pointed tips. Sp moves both tips inward
  // along the bar, leaving gaps between neighbours, and is added after truncation.
  s[static_cast<int>(S::segUM)] = {{{T(Wm + Sh + Sw) + Sp, T(Hm)},
                                    {T(R - Sw) - Sp, T(Hm)},
                                    {T(R - Sw / 2 - e0) - Sp, T(Sw / 2 + Hm)},
                                    {T(R - Sw - e1) - Sp, T(Hm + Sw)},
                                    {T(Wm + Sw + e5) + Sp, T(Hm + Sw)},
                                    {T(Sw / 2 + Wm + e6) + Sp, T(Sw / 2 + Hm)}}};
  s[static_cast<int>(S::segUL)] = {{{T(Wm + e5), T(Hm + Sw) + Sp},
                                    {T(Wm + e4), T(H2 - Sw / 2) - Sp},
                                    {T(Sw / 2 + Wm + e3), T(H2) - Sp},
                                    {T(Wm + Sw + e4), T(H2 - Sw / 2) - Sp},
                                    {T(Wm + Sw + e5), T(Hm + Sw) + Sp},
                                    {T(Sw / 2 + Wm + e6), T(Sw / 2 + Hm) + Sp}}};
  s[static_cast<int>(S::segLL)] = {{{T(Wm + e2), T(H2 + Sw / 2) + Sp},
                                    {T(Wm + e1), T(Hm + Dh - Sw) - Sp},
                                    {T(Sw / 2 + Wm + e0), T(Hm + Dh - Sw / 2) - Sp},
                                    {T(Wm + Sw + e1), T(Hm + Dh - Sw) - Sp},
                                    {T(Wm + Sw + e2), T(H2 + Sw / 2) + Sp},
                                    {T(Sw / 2 + Wm + e3), T(H2) + Sp}}};
  s[static_cast<int>(S::segLM)] = {{{T(Wm + Sw) + Sp, T(Hm + Dh)},
                                    {T(R - Sw - Sh) - Sp, T(Hm + Dh)},
                                    {T(R - Sw / 2 - e6) - Sp, T(Hm + Dh - Sw / 2)},
                                    {T(R - Sw - e5) - Sp, T(Hm + Dh - Sw)},
                                    {T(Wm + Sw + e1) + Sp, T(Hm + Dh - Sw)},
                                    {T(Sw / 2 + Wm + e0) + Sp, T(Hm + Dh - Sw / 2)}}};
  s[static_cast<int>(S::segLR)] = {{{T(R - e5), T(Hm + Dh - Sw) - Sp},
                                    {T(R - e4), T(H2 + Sw / 2) + Sp},
                                    {T(R - Sw / 2 - e3), T(H2) + Sp},
                                    {T(R - Sw - e4), T(H2 + Sw / 2) + Sp},
                                    {T(R - Sw - e5), T(Hm + Dh - Sw) - Sp},
                                    {T(R - Sw / 2 - e6), T(Hm + Dh - Sw / 2) - Sp}}};
  s[static_cast<int>(S::segUR)] = {{{T(R - e2), T(H2 - Sw / 2) - Sp},
                                    {T(R - e1), T(Hm + Sw) + Sp},
                                    {T(R - Sw / 2 - e0), T(Sw / 2 + Hm) + Sp},
                                    {T(R - Sw - e1), T(Hm + Sw) + Sp},
                                    {T(R - Sw - e2), T(H2 - Sw / 2) - Sp},
                                    {T(R - Sw / 2 - e3), T(H2) - Sp}}};
  s[static_cast<int>(S::segMM)] = {{{T(Wm + Sw + e4) + Sp, T(H2 - Sw / 2)},
                                    {T(R - Sw - e2) - Sp, T(H2 - Sw / 2)},
                                    {T(R - Sw / 2 - e3) - Sp, T(H2)},
                                    {T(R - Sw - e4) - Sp, T(H2 + Sw / 2)},
                                    {T(Wm + Sw + e2) + Sp, T(H2 + Sw / 2)},
                                    {T(Sw / 2 + Wm + e3) + Sp, T(H2)}}};
  // The point box is about Sw wide and Sw high, at the bottom right inside the margins, whatever
  // the slant or DisplayDot.
  g.DotLeft = T(w - Wm - Sw);
  g.DotTop = T(Hm + Dh - Sw);
  g.DotRight = T(w - Wm);
  g.DotBottom = T(Hm + Dh);

  // The bars must keep a positive length between their tips, and nothing may leave the control.
  const bool barsFit = R - Wm - Sh - 2 * Sw > 0 && Dh / 2 - 1.5 * Sw > 0;
  // Points on the far edge, x = W or y = H, still count as inside.
  const auto inside = [&](int x, int y) { return x >= 0 && x <= W && y >= 0 && y <= H; };
  bool pointsInside = inside(g.DotLeft, g.DotTop) && inside(g.DotRight, g.DotBottom);
  // Spacing can push tips out even when the bars fit: a space of 255 moves segUM's first x to 278.
  for (const auto& segment : g.Segments)
    for (const QPoint& p : segment) pointsInside = pointsInside && inside(p.x(), p.y());
  g.Room = barsFit && pointsInside;
  return g;
}

void TSevenSeg::paintEvent(QPaintEvent*) {
  const int W = width(), H = height();
  if (W <= 0 || H <= 0) return;
  QPainter canvas(this);
  // Without antialiasing the shape edges take single colours, which the tests probe pixel by
  // pixel.
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.setClipRect(rect());
  if (FBorderStyle == bsSingle) {
    canvas.fillRect(rect(), Qt::black);  // the frame, in the canvas's default pen
    // Leaves a one-pixel black ring around the background.
    canvas.fillRect(QRect(1, 1, W - 2, H - 2), FBackColor);
  } else {
    canvas.fillRect(rect(), FBackColor);
  }

  const TGeometry g = Geometry(W, H, FSegWidth, FSegSpace, FOblique, FDisplayDot);
  // Without room only the background and the frame remain.
  if (!g.Room) return;
  auto colourOf = [&](TSegments s) { return FDisplSegments.testFlag(Flag(s)) ? FOnColor : FOffColor; };
  // Segments holds only the seven bars, indexed by segment value; the point is handled after the
  // loop.
  for (std::size_t i = 0; i < g.Segments.size(); ++i) {
    const QColor colour = colourOf(static_cast<TSegments>(i));
    // A shape in the background colour would not show, so it is not drawn.
    if (SameColour(colour, FBackColor)) continue;
    // Pen and brush share the colour so the outline matches the fill.
    canvas.setPen(colour);
    canvas.setBrush(colour);
    canvas.drawPolygon(g.Segments[i].data(), static_cast<int>(g.Segments[i].size()));
  }
  // DisplayDot alone decides whether the point is drawn; whether it is lit still comes from the
  // segment set.
  if (FDisplayDot) {
    const QColor colour = colourOf(TSegments::segPoint);
    if (!SameColour(colour, FBackColor)) {
      canvas.setPen(colour);
      canvas.setBrush(colour);
      // An outlined ellipse covers its rectangle's right and bottom edge too: one less each.
      canvas.drawEllipse(QRect(g.DotLeft, g.DotTop, g.DotRight - g.DotLeft - 1, g.DotBottom - g.DotTop - 1));
    }
  }
}

namespace usevseg {

// The register test calls this twice and still finds TSevenSeg on the ZOV page once, after the
// glyph button.
void Register() { RegisterControlOnPalette("TSevenSeg", "TSEVENSEG", kPaletteBitmap); }

}  // namespace usevseg
}  // namespace zov
