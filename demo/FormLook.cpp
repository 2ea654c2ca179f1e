/*
 * Sets the forms' font and widens caption controls whose text overflows them; controls are only
 * widened, never narrowed. FitCaptions measures each label's text plus its frame, and each check
 * box and radio button by its size hint. Widen picks the side by testing each grown rectangle
 * against the sibling controls.
 */
#include "demo/FormLook.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <algorithm>

namespace zov::demo {

void SetFormFont(QWidget& form) {
  QFont f = form.font();
  f.setPixelSize(11);
  f.setStretch(QFont::SemiCondensed);  // closer to the designed font's widths
  form.setFont(f);
}

namespace {

bool HitsASibling(const QWidget& w, const QRect& g) {
  for (QObject* o : w.parentWidget()->children()) {
    const auto* sibling = qobject_cast<QWidget*>(o);
    if (sibling && sibling != &w && sibling->geometry().intersects(g)) return true;
  }
  return false;
}

// Grows the control to `needed` pixels: towards its preferred side, or, where a neighbouring control
// stands there, towards the other side; never out of its parent.
void Widen(QWidget& w, int needed, bool toTheLeft) {
  if (w.width() >= needed) return;
  const QRect at = w.geometry();
  const int parentWidth = w.parentWidget()->width();
  auto grownRight = [&] {
    QRect g = at;
    g.setWidth(needed);
    // A control grown past the parent's right edge is shifted left; one wider than the parent then
    // starts at 0.
    if (g.right() >= parentWidth) g.moveRight(parentWidth - 1);
    if (g.left() < 0) g.moveLeft(0);
    return g;
  };
  auto grownLeft = [&] {
    QRect g = at;
    g.setLeft(g.right() + 1 - needed);
    if (g.left() < 0) g.moveLeft(0);
    return g;
  };
  const QRect first = toTheLeft ? grownLeft() : grownRight();
  const QRect second = toTheLeft ? grownRight() : grownLeft();
  // The other side is taken only when the preferred one overlaps a sibling and the other does not;
  // when both overlap, the preferred side stays.
  w.setGeometry(HitsASibling(w, first) && !HitsASibling(w, second) ? second : first);
}

}  // namespace

void FitCaptions(QWidget& form) {
  for (QLabel* label : form.findChildren<QLabel*>()) {
    // The difference between outer and contents width adds the label's frame and margins to the
    // text width.
    const int frame = label->width() - label->contentsRect().width();
    Widen(*label, QFontMetrics(label->font()).horizontalAdvance(label->text()) + frame,
          label->alignment() & Qt::AlignRight);
  }
  for (QCheckBox* box : form.findChildren<QCheckBox*>()) Widen(*box, box->sizeHint().width(), false);
  for (QRadioButton* button : form.findChildren<QRadioButton*>()) Widen(*button, button->sizeHint().width(), false);
}

}  // namespace zov::demo
