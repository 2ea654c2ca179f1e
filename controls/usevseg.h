#pragma once
// TSevenSeg: one seven-segment display digit with a decimal point, upright or slanted, in three
// colours. The lit segments are set as a set (DisplaySegments) or as one active-low byte
// (DisplayValue); the two always describe the same pattern.
#include <QColor>
#include <QFlags>
#include <QPoint>
#include <QWidget>
#include <array>
#include <cstdint>

namespace zov {

// The segments by ordinal, in drawing order; bit n of a segment set is ordinal n.
enum class TSegments : uint8_t { segUM, segUL, segLL, segLM, segLR, segUR, segMM, segPoint };

class TSevenSeg : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int SegmentWidth READ SegmentWidth WRITE setSegmentWidth)
  Q_PROPERTY(int SegmentSpace READ SegmentSpace WRITE setSegmentSpace)
  Q_PROPERTY(bool DisplayDot READ DisplayDot WRITE setDisplayDot)
  Q_PROPERTY(bool Oblique READ Oblique WRITE setOblique)
  Q_PROPERTY(QColor BackColor READ BackColor WRITE setBackColor)
  Q_PROPERTY(QColor OnColor READ OnColor WRITE setOnColor)
  Q_PROPERTY(QColor OffColor READ OffColor WRITE setOffColor)
  Q_PROPERTY(TDisplSegments DisplaySegments READ DisplaySegments WRITE setDisplaySegments)
  Q_PROPERTY(int DisplayValue READ DisplayValue WRITE setDisplayValue)
  Q_PROPERTY(TFormBorderStyle BorderStyle READ BorderStyle WRITE setBorderStyle)

 public:
  // Members of a segment set, named as the segments (the value is the segment's bit).
  enum TSegmentFlag : uint8_t {
    segUM = 1 << 0,
    segUL = 1 << 1,
    segLL = 1 << 2,
    segLM = 1 << 3,
    segLR = 1 << 4,
    segUR = 1 << 5,
    segMM = 1 << 6,
    segPoint = 1 << 7,
  };
  Q_DECLARE_FLAGS(TDisplSegments, TSegmentFlag)
  Q_FLAG(TDisplSegments)

  // Only bsSingle draws a frame.
  enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
  Q_ENUM(TFormBorderStyle)

  // The member of a segment set for a segment; none for a value outside the eight.
  static constexpr TSegmentFlag Flag(TSegments s) {
    const auto n = static_cast<unsigned>(s);
    return n < 8 ? static_cast<TSegmentFlag>(1u << n) : TSegmentFlag{};
  }

  explicit TSevenSeg(QWidget* parent = nullptr);

  int SegmentWidth() const { return FSegWidth; }
  int SegmentSpace() const { return FSegSpace; }
  bool DisplayDot() const { return FDisplayDot; }
  bool Oblique() const { return FOblique; }
  QColor BackColor() const { return FBackColor; }
  QColor OnColor() const { return FOnColor; }
  QColor OffColor() const { return FOffColor; }
  TDisplSegments DisplaySegments() const { return FDisplSegments; }
  int DisplayValue() const { return FDisplayValue; }
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }

  // Each writer stores a different value and repaints at once; the same value changes nothing.
  // SegmentWidth (offered 1..30) and SegmentSpace (0..8) keep the low byte of any value.
  void SetSegWidth(int Value);
  void SetSegSpace(int Value);
  void SetDisplDot(bool Value);
  void SetOblique(bool Value);
  void SetBackColor(const QColor& Value);
  void SetOnColor(const QColor& Value);
  void SetOffColor(const QColor& Value);
  void SetBorderStyle(TFormBorderStyle Value);
  // Also sets DisplayValue to the matching active-low byte.
  void SetDisplVal(TDisplSegments Value);
  // Keeps the whole integer; only its low byte reaches DisplaySegments.
  void SetDisplValInt(int Value);

  // The writers under the names that forms compiled from Designer files call.
  void setSegmentWidth(int Value) { SetSegWidth(Value); }
  void setSegmentSpace(int Value) { SetSegSpace(Value); }
  void setDisplayDot(bool Value) { SetDisplDot(Value); }
  void setOblique(bool Value) { SetOblique(Value); }
  void setBackColor(const QColor& Value) { SetBackColor(Value); }
  void setOnColor(const QColor& Value) { SetOnColor(Value); }
  void setOffColor(const QColor& Value) { SetOffColor(Value); }
  void setDisplaySegments(TDisplSegments Value) { SetDisplVal(Value); }
  void setDisplayValue(int Value) { SetDisplValInt(Value); }
  void setBorderStyle(TFormBorderStyle Value) { SetBorderStyle(Value); }

  // The active-low byte of a segment set (0..255) and back; bits above 7 are ignored.
  static int DisplSegToDisplVal(TDisplSegments Segs);
  static TDisplSegments DisplValToDisplSeg(int Value);

  // Where the digit is drawn in a control of W x H.
  struct TGeometry {
    // False when the size or segment width leaves no room for the digit (or a point would fall
    // outside the control): then only the background is painted.
    bool Room = false;
    std::array<std::array<QPoint, 6>, 7> Segments{};  // by ordinal, segUM .. segMM
    int DotLeft = 0, DotTop = 0, DotRight = 0, DotBottom = 0;  // the point's box; right and bottom outside
  };
  static TGeometry Geometry(int W, int H, int SegmentWidth, int SegmentSpace, bool Oblique, bool DisplayDot);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  template <class T>
  void Change(T& field, const T& value);

  uint8_t FSegWidth = 14;
  uint8_t FSegSpace = 1;
  bool FDisplayDot = true;
  bool FOblique = true;
  QColor FBackColor{0, 0, 0};
  QColor FOnColor{255, 0, 0};
  QColor FOffColor{0x40, 0x40, 0x40};
  TDisplSegments FDisplSegments;
  int FDisplayValue = 255;
  TFormBorderStyle FBorderStyle = bsSingle;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TSevenSeg::TDisplSegments)

namespace usevseg {

// Registers TSevenSeg on the palette page "ZOV" and its palette bitmap "TSEVENSEG".
void Register();

}  // namespace usevseg
}  // namespace zov
