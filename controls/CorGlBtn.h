#pragma once
// TZovuvGlyphButton: a push button that paints itself (flat frame at rest, raised bevel under the
// mouse, sunken when pressed, dark outline when active or focused) with an optional 18 x 18 glyph
// left of its caption.
#include <QImage>
#include <QPushButton>
#include <QString>
#include <cstdint>

class QPainter;

namespace zov {

class TZovuvGlyphButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(TGlyphKind GlyphKind READ GlyphKind WRITE setGlyphKind)
  Q_PROPERTY(int GlyphWidth READ getGlyphWidth WRITE setGlyphWidth)

 public:
  enum TGlyphKind : uint8_t { glOK, glCancel, glHelp, glYes, glNo, glClose, glAbort, glRetry, glIgnore, glAll, glNone };
  Q_ENUM(TGlyphKind)

  // Item state flags of DrawItem.
  static constexpr uint32_t ODS_SELECTED = 0x01;  // pressed
  static constexpr uint32_t ODS_DISABLED = 0x04;
  static constexpr uint32_t ODS_FOCUS = 0x10;  // has the keyboard focus

  explicit TZovuvGlyphButton(QWidget* parent = nullptr);
  ~TZovuvGlyphButton() override;

  TGlyphKind GlyphKind() const { return FGlyphKind; }
  // Loads the kind's glyph bitmap ("GLOK" .. "GLNONE"); a glyph that cannot be loaded keeps the
  // previous picture. A value outside the kinds counts as glNone.
  void SetGlyphKind(TGlyphKind Value);
  // Records the width of the loaded glyph (0 for glNone); painting does not read it.
  int GlyphWidth = 0;

  // The writers under the names that forms compiled from Designer files call.
  void setGlyphKind(TGlyphKind Value) { SetGlyphKind(Value); }
  int getGlyphWidth() const { return GlyphWidth; }
  void setGlyphWidth(int Value) { GlyphWidth = Value; }

  // Whether this is the active button: the focused push button, the one that Enter presses, or the
  // default one while the focus is on another kind of control. The button follows the
  // application's focus changes itself; repaints only when the value changes.
  void SetButtonStyle(bool ADefault);
  bool IsActiveButton() const { return FIsFocused; }
  bool MouseOver() const { return FMouseOver; }
  const QImage& Glyph() const { return FGlyph; }

  // Paints the whole button for the item state (ODS_* flags); paintEvent passes the widget's own.
  void DrawItem(QPainter& canvas, uint32_t itemState);

  // Resource name of a kind's glyph: "GL" and the kind's name without "gl", in capitals; empty
  // for a value outside the kinds.
  static QString GlyphResourceName(TGlyphKind kind);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  void enterEvent(QEnterEvent* event) override;
#else
  void enterEvent(QEvent* event) override;
#endif
  void leaveEvent(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FocusChanged(QWidget* now);

  // The application outlives the button: disconnected before the widget's own destruction begins,
  // which moves the focus away and so raises the signal.
  QMetaObject::Connection FFocusChange;

  QImage FGlyph;  // ARGB with the olive background made transparent; null until one is loaded
  TGlyphKind FGlyphKind = glNone;
  bool FIsFocused = false;
  bool FMouseOver = false;
};

namespace CorGlBtn {

// S with every character equal to the one-character string Ch removed; S unchanged when Ch is
// not one character long.
QString RemoveChars(const QString& S, const QString& Ch);

// Registers TZovuvGlyphButton on the palette page "ZOV" and its palette bitmap "TREVURIDOROVIVODI".
void Register();

}  // namespace CorGlBtn
}  // namespace zov
