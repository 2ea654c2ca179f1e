// Renders the glyph button and the seven-segment digit in their states into one PNG:
//   zov_controls_screenshot docs/controls.png
// Runs without a display (the offscreen platform unless QT_QPA_PLATFORM names another).
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "controls/CorGlBtn.h"
#include "controls/usevseg.h"

namespace {

using zov::TSevenSeg;
using zov::TZovuvGlyphButton;

// Width of one grid cell; six button cells plus a 10-pixel margin give the image its width of 670
// (6 * 110 + 10).
constexpr int kCell = 110;

// Labels go in a black 16-pixel strip at the top of a cell, 6 pixels narrower than the cell so
// neighbouring labels keep apart.
void Label(QPainter& p, int x, int y, const QString& text) {
  p.setPen(Qt::black);
  p.drawText(QRect(x, y, kCell - 6, 16), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// One button picture: state is the ODS_* flags handed straight to DrawItem, hover decides where
// the cursor is put, active goes to SetButtonStyle and enabled to setEnabled.
struct ButtonShot {
  const char* label;
  const char* caption;
  TZovuvGlyphButton::TGlyphKind kind;
  uint32_t state;
  bool hover, active, enabled;
};

void DrawButtons(QPainter& p, int top) {
  using B = TZovuvGlyphButton;
  const ButtonShot shots[] = {
      {"rest", "OK", B::glOK, 0, false, false, true},
      {"mouse over", "Cancel", B::glCancel, 0, true, false, true},
      {"pressed", "&Yes", B::glYes, B::ODS_SELECTED, true, false, true},
      {"focused", "&No", B::glNo, B::ODS_FOCUS, false, false, true},
      {"active + focused", "&Help", B::glHelp, B::ODS_FOCUS, false, true, true},
      {"disabled", "Close", B::glClose, B::ODS_DISABLED, false, false, false},
      {"glAbort", "Abort", B::glAbort, 0, false, false, true},
      {"glRetry", "&Retry", B::glRetry, 0, false, false, true},
      {"glIgnore", "Ignore", B::glIgnore, 0, false, false, true},
      {"glAll", "All", B::glAll, 0, false, false, true},
      {"glNone", "&Open", B::glNone, 0, false, false, true},
      {"wide caption", "Caption wider", B::glOK, 0, false, false, true},
  };
  int i = 0;
  for (const ButtonShot& s : shots) {
    // Six shots per row, 50 pixels apart: the seventh shot (i = 6) starts the second row at x =
    // 10, y = top + 50.
    const int x = 10 + (i % 6) * kCell;
    const int y = top + (i / 6) * 50;
    ++i;
    // A fresh, never-shown button for each shot, so no glyph, style or enabled state carries over
    // from the one before.
    B button;
    button.move(1000, 1000);
    button.setText(QString::fromUtf8(s.caption));
    button.SetGlyphKind(s.kind);
    button.SetButtonStyle(s.active);
    button.setEnabled(s.enabled);
    // DrawItem works out mouse-over from the cursor mapped into the button, so the cursor is put
    // at 1010,1010 (inside the button at 1000,1000) for hover and at -100,-100 otherwise.
    QCursor::setPos(s.hover ? QPoint(1010, 1010) : QPoint(-100, -100));
    Label(p, x, y, QString::fromUtf8(s.label));
    p.save();
    p.translate(x, y + 18);
    // The state flags give pressed and focused looks without real input. The embossed disabled
    // caption needs both setEnabled(false) above and ODS_DISABLED here.
    button.DrawItem(p, s.state);
    p.restore();
  }
}

// One digit picture: value is the segment pattern, and off is the colour of unlit segments.
struct DigitShot {
  const char* label;
  int value;
  bool oblique, dot;
  TSevenSeg::TFormBorderStyle border;
  QColor off;
};

void DrawDigits(QPainter& p, int top) {
  using S = TSevenSeg;
  // Active-low patterns of 0..9 (bit 0 middle, 1 upper left, 2 lower left, 3 bottom, 4 lower
  // right, 5 upper right, 6 top, 7 point).
  const int digits[10] = {0x81, 0xCF, 0x92, 0x86, 0xCC, 0xA4, 0xA0, 0x8F, 0x80, 0x84};
  // Unlit segments are dark grey, so they stay visible on the light background; the last shot uses
  // black with no border.
  const QColor grey(0x40, 0x40, 0x40);
  const DigitShot shots[] = {
      {"slanted 0", digits[0], true, true, S::bsSingle, grey},
      {"7 = 143", digits[7], true, true, S::bsSingle, grey},
      {"8 and point", digits[8] & 0x7F, true, true, S::bsSingle, grey},
      {"upright 4.", digits[4] & 0x7F, false, true, S::bsSingle, grey},
      {"upright, no dot", digits[2], false, false, S::bsSingle, grey},
      {"unlit hidden, 5", digits[5], true, true, S::bsNone, QColor(0, 0, 0)},
  };
  int i = 0;
  for (const DigitShot& s : shots) {
    // Digits are laid out in a single row, one cell each, under their labels.
    const int x = 10 + i * kCell;
    ++i;
    S digit;
    digit.SetDisplValInt(s.value);
    digit.SetOblique(s.oblique);
    digit.SetDisplDot(s.dot);
    digit.SetBorderStyle(s.border);
    digit.SetOffColor(s.off);
    Label(p, x, top, QString::fromUtf8(s.label));
    digit.render(&p, QPoint(x, top + 18));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The default platform has to be set before QApplication is constructed, since the platform is
  // chosen then.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Checked after QApplication, which removes the Qt options it knows from argc and argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  // The height holds two button rows starting at y = 8 and the digit row starting at y = 112.
  QImage image(6 * kCell + 10, 250, QImage::Format_RGB32);
  image.fill(QColor(236, 236, 236));
  {
    QPainter p(&image);
    DrawButtons(p, 8);
    DrawDigits(p, 112);
  }
  // Exit status is 0 when the PNG is written, 1 when saving fails and 2 on wrong usage.
  return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
