#include "controls/CorGlBtn.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <array>
#include <mutex>
#include <string_view>

#include "controls/ControlPalette.h"
#include "controls/GlyphBitmaps.h"

namespace zov {
namespace {

// The system colours of the painting, taken from the widget's palette (active group, so that the
// look does not change with the window's activation or the enabled state, as system colours do not):
//   clBtnFace      QPalette::Button
//   clBtnHighlight QPalette::Light
//   clBtnShadow    QPalette::Dark
//   clBtnText      QPalette::ButtonText
//   clWindowText   QPalette::WindowText
struct SystemColours {
  QColor BtnFace, BtnHighlight, BtnShadow, BtnText, WindowText;
  explicit SystemColours(const QPalette& p)
      : BtnFace(p.color(QPalette::Active, QPalette::Button)),
        BtnHighlight(p.color(QPalette::Active, QPalette::Light)),
        BtnShadow(p.color(QPalette::Active, QPalette::Dark)),
        BtnText(p.color(QPalette::Active, QPalette::ButtonText)),
        WindowText(p.color(QPalette::Active, QPalette::WindowText)) {}
};

struct Rect {
  int Left, Top, Right, Bottom;  // Right and Bottom lie outside, as in a Windows RECT
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
  void Inflate(int d) { Left -= d, Top -= d, Right += d, Bottom += d; }
  void Offset(int d) { Left += d, Top += d, Right += d, Bottom += d; }
};

// Move-to and line-to of a one-pixel pen: a line paints every pixel from its start up to, but not
// including, its end point. The frames only draw horizontal and vertical lines.
class Pen {
 public:
  explicit Pen(QPainter& canvas) : FCanvas(canvas) {}
  void SetColour(const QColor& c) { FColour = c; }
  void MoveTo(int x, int y) { FPos = QPoint(x, y); }
  void LineTo(int x, int y) {
    const QPoint to(x, y);
    if (FPos.y() == y && FPos.x() != x) {
      const int first = FPos.x() < x ? FPos.x() : x + 1;
      FCanvas.fillRect(QRect(first, y, std::abs(x - FPos.x()), 1), FColour);
    } else if (FPos.x() == x && FPos.y() != y) {
      const int first = FPos.y() < y ? FPos.y() : y + 1;
      FCanvas.fillRect(QRect(x, first, 1, std::abs(y - FPos.y())), FColour);
    }
    FPos = to;
  }

 private:
  QPainter& FCanvas;
  QColor FColour;
  QPoint FPos;
};

// A one-pixel frame on r's edge: left and top in one colour, then right and bottom in the other.
void TwoToneFrame(Pen& pen, const Rect& r, const QColor& leftTop, const QColor& rightBottom) {
  pen.SetColour(leftTop);
  pen.MoveTo(r.Left, r.Bottom - 2);
  pen.LineTo(r.Left, r.Top);
  pen.LineTo(r.Right - 1, r.Top);
  pen.SetColour(rightBottom);
  pen.LineTo(r.Right - 1, r.Bottom - 1);
  pen.LineTo(r.Left - 1, r.Bottom - 1);
}

// The dotted focus rectangle: every other pixel of the rectangle's edge, inverting the button face
// it lies on as the exclusive-or of the system's focus rectangle does.
void DrawFocusRect(QPainter& canvas, const Rect& r, const QColor& face) {
  const QColor dot(255 - face.red(), 255 - face.green(), 255 - face.blue());
  for (int x = r.Left; x < r.Right; ++x)
    for (int y : {r.Top, r.Bottom - 1})
      if ((x + y) % 2 == 0) canvas.fillRect(QRect(x, y, 1, 1), dot);
  for (int y = r.Top + 1; y < r.Bottom - 1; ++y)
    for (int x : {r.Left, r.Right - 1})
      if ((x + y) % 2 == 0) canvas.fillRect(QRect(x, y, 1, 1), dot);
}

// The glyph with its olive background left out.
QImage WithOliveTransparent(const QImage& bitmap) {
  QImage glyph = bitmap.convertToFormat(QImage::Format_ARGB32);
  const QRgb olive = qRgb(128, 128, 0);
  for (int y = 0; y < glyph.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(glyph.scanLine(y));
    for (int x = 0; x < glyph.width(); ++x)
      if ((line[x] & 0x00FFFFFF) == (olive & 0x00FFFFFF)) line[x] = 0;
  }
  return glyph;
}

void EnsureGlyphBitmaps() {
  static std::once_flag once;
  std::call_once(once, [] { CorGlBtn::RegisterGlyphBitmaps(); });
}

constexpr std::array<std::string_view, 24> kPaletteBitmap{
    "........................", "........................", "........................",
    "........................", ".0000000000000000000000.", ".0FFFFFFFFFFFFFFFFFFF70.",
    ".0F888888888888888888870", ".0F888888888888888888870", ".0F888888888828888888870",
    ".0F888888888228888888870", ".0F828882288888800000870", ".0F822822888888888888870",
    ".0F882288888888800000870", ".0F888288888888888888870", ".0F888888888888888888870",
    ".0F888888888888888888870", ".0F777777777777777777770", ".0000000000000000000000.",
    "........................", "........................", "........................",
    "........................", "........................", "........................",
};

}  // namespace

TZovuvGlyphButton::TZovuvGlyphButton(QWidget* parent) : QPushButton(parent) {
  EnsureGlyphBitmaps();
  resize(75, 25);
  // Only a button made default is active without the focus: a dialog must not pick one itself.
  setAutoDefault(false);
  FFocusChange = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusChanged(now); });
}

TZovuvGlyphButton::~TZovuvGlyphButton() { disconnect(FFocusChange); }

QString TZovuvGlyphButton::GlyphResourceName(TGlyphKind kind) {
  const std::string_view name = CorGlBtn::GlyphBitmapName(kind);
  return QString::fromLatin1(name.data(), static_cast<int>(name.size()));
}

void TZovuvGlyphButton::SetGlyphKind(TGlyphKind Value) {
  if (GlyphResourceName(Value).isEmpty()) Value = glNone;
  FGlyphKind = Value;
  // The resource may be missing or damaged: the previous picture is kept then.
  if (const QImage bitmap = BitmapResourceImage(GlyphResourceName(Value).toStdString()); !bitmap.isNull())
    FGlyph = WithOliveTransparent(bitmap);
  GlyphWidth = Value == glNone ? 0 : FGlyph.width();
  update();
}

void TZovuvGlyphButton::SetButtonStyle(bool ADefault) {
  if (ADefault == FIsFocused) return;
  FIsFocused = ADefault;
  repaint();
}

// Focus moving within the window: a push button that gets the focus becomes the active button and
// every other one stops being it; focus on any other control makes the default button active again.
void TZovuvGlyphButton::FocusChanged(QWidget* now) {
  if (!now || now->window() != window()) return;
  if (qobject_cast<QPushButton*>(now))
    SetButtonStyle(now == this);
  else
    SetButtonStyle(isDefault());
}

void TZovuvGlyphButton::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  uint32_t state = 0;
  if (isDown()) state |= ODS_SELECTED;
  if (hasFocus()) state |= ODS_FOCUS;
  if (!isEnabled()) state |= ODS_DISABLED;
  DrawItem(canvas, state);
}

void TZovuvGlyphButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange) update();
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
void TZovuvGlyphButton::enterEvent(QEnterEvent* event) {
#else
void TZovuvGlyphButton::enterEvent(QEvent* event) {
#endif
  QPushButton::enterEvent(event);
  if (!FMouseOver) update();
}

void TZovuvGlyphButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  if (FMouseOver) update();
}

// The second click of a double click presses the button again instead of being a double click.
// Qt usually delivers that second press itself before the double-click event (the button is down
// then); where it does not, the press is made here from the same position, buttons and modifiers.
void TZovuvGlyphButton::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (isDown()) return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->globalPosition(), event->button(),
                    event->buttons(), event->modifiers());
#else
  QMouseEvent press(QEvent::MouseButtonPress, event->localPos(), event->screenPos(), event->button(),
                    event->buttons(), event->modifiers());
#endif
  mousePressEvent(&press);
}

// Enter and Return press the focused button in any window, as Space does; a plain push button takes
// them only in a dialog.
void TZovuvGlyphButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (enter && mods == Qt::NoModifier) {
    event->accept();
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void TZovuvGlyphButton::DrawItem(QPainter& canvas, uint32_t itemState) {
  const int W = width();
  const int H = height();
  if (W <= 0 || H <= 0) return;
  canvas.save();
  canvas.setClipRect(QRect(0, 0, W, H), Qt::IntersectClip);
  canvas.setRenderHint(QPainter::Antialiasing, false);

  const SystemColours c(palette());
  Rect r{0, 0, W, H};
  const bool pressed = itemState & ODS_SELECTED;
  const bool focused = itemState & ODS_FOCUS;
  FMouseOver = rect().contains(mapFromGlobal(QCursor::pos()));

  // Outline: the rectangle's edge in the pen colour, its inside in the brush colour.
  if (FIsFocused || focused) {
    canvas.fillRect(r.ToQRect(), c.WindowText);
    r.Inflate(-1);
  }
  // Too small for a frame: the face alone.
  if (r.Right - r.Left < 2 || r.Bottom - r.Top < 2) {
    if (r.Right > r.Left && r.Bottom > r.Top) canvas.fillRect(r.ToQRect(), c.BtnFace);
    canvas.restore();
    return;
  }
  canvas.fillRect(r.ToQRect(), c.BtnFace);

  Pen pen(canvas);
  if (FMouseOver) {  // raised bevel
    pen.SetColour(c.WindowText);
    pen.MoveTo(r.Right - 1, r.Top);
    pen.LineTo(r.Right - 1, r.Bottom - 1);
    pen.LineTo(r.Left - 1, r.Bottom - 1);
    pen.SetColour(c.BtnHighlight);
    pen.MoveTo(r.Left, r.Bottom - 2);
    pen.LineTo(r.Left, r.Top);
    pen.LineTo(r.Right - 1, r.Top);
    pen.SetColour(c.BtnShadow);
    pen.MoveTo(r.Right - 2, r.Top + 1);
    pen.LineTo(r.Right - 2, r.Bottom - 2);
    pen.LineTo(r.Left, r.Bottom - 2);
  } else {  // flat
    TwoToneFrame(pen, r, c.BtnHighlight, c.BtnShadow);
  }
  if (pressed) {  // sunken, over the frame
    canvas.fillRect(r.ToQRect(), c.BtnFace);
    TwoToneFrame(pen, r, c.BtnShadow, c.BtnHighlight);
  }
  if (FIsFocused && focused) {
    r.Inflate(-3);
    if (r.Right > r.Left && r.Bottom > r.Top) DrawFocusRect(canvas, r, c.BtnFace);
  }

  canvas.setFont(font());
  const QString caption = text();
  const int TW = QFontMetrics(font()).horizontalAdvance(CorGlBtn::RemoveChars(caption, QStringLiteral("&")));
  Rect t = r;
  if (FGlyphKind == glNone) {
    t.Left = (W - TW) / 2;
  } else {
    const int GW = FGlyph.width();
    const int GH = FGlyph.height();
    const int GX = (W - TW - GW - 4) / 2;
    const int GY = (H - GH) / 2;
    t.Left = GX + GW + 4;
    canvas.drawImage(pressed ? QPoint(GX + 1, GY + 1) : QPoint(GX, GY), FGlyph);
  }
  if (pressed) t.Offset(1);

  const int format = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
  auto drawCaption = [&](const Rect& at, const QColor& colour) {
    canvas.save();
    canvas.setClipRect(at.ToQRect(), Qt::IntersectClip);
    canvas.setPen(colour);
    canvas.drawText(at.ToQRect(), format, caption);
    canvas.restore();
  };
  if (!isEnabled() && (itemState & ODS_DISABLED)) {  // embossed
    Rect lowered = t;
    lowered.Offset(1);
    drawCaption(lowered, c.BtnHighlight);
    drawCaption(t, c.BtnShadow);
  } else {
    drawCaption(t, c.BtnText);
  }
  canvas.restore();
}

namespace CorGlBtn {

QString RemoveChars(const QString& S, const QString& Ch) {
  if (Ch.size() != 1) return S;
  QString result = S;
  result.remove(Ch.at(0));
  return result;
}

void Register() {
  RegisterGlyphBitmaps();
  RegisterControlOnPalette("TZovuvGlyphButton", "TREVURIDOROVIVODI", kPaletteBitmap);
}

}  // namespace CorGlBtn
}  // namespace zov
