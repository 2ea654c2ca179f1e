// Every caption of both windows fits its control in the form's font, and no control grown to fit
// its caption runs into a neighbour or out of its panel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>

#include "support/DemoWindow.h"
#include "ui_TProtSettings.h"
#include "ui_TfrmTarnwick.h"

namespace zov::demo {
namespace {

using testing::DemoWindow;

// Width the control needs to show its whole caption.
int NeededWidth(const QWidget& w) {
  if (const auto* label = qobject_cast<const QLabel*>(&w))
    return QFontMetrics(label->font()).horizontalAdvance(label->text()) + (label->width() - label->contentsRect().width());
  return w.sizeHint().width();
}

// "name: why" for each caption of the form that does not fit, or that overlaps a sibling control.
QStringList CaptionFaults(const QWidget& form) {
  QStringList faults;
  QList<QWidget*> captions;
  for (QLabel* l : form.findChildren<QLabel*>()) captions << l;
  for (QCheckBox* c : form.findChildren<QCheckBox*>()) captions << c;
  for (QRadioButton* r : form.findChildren<QRadioButton*>()) captions << r;
  for (QWidget* c : captions) {
    const QString name = c->objectName();
    if (NeededWidth(*c) > c->width())
      faults << name + QString(": needs %1, has %2").arg(NeededWidth(*c)).arg(c->width());
    if (!c->parentWidget()->rect().contains(c->geometry()))
      faults << name + ": leaves its parent";
    for (QObject* o : c->parentWidget()->children()) {
      auto* sibling = qobject_cast<QWidget*>(o);
      if (sibling && sibling != c && sibling->geometry().intersects(c->geometry()))
        faults << name + ": overlaps " + sibling->objectName();
    }
  }
  return faults;
}

TEST(FormCaptions, EveryCaptionOfBothWindowsFitsItsControl) {
  DemoWindow w;
  EXPECT_EQ(CaptionFaults(w.form), QStringList()) << CaptionFaults(w.form).join("\n").toStdString();
  // Every service's field captions, which the composer sets as the service changes.
  for (int service = -1; service <= 50; ++service) {
    w.form.ui->speService->setValue(service);
    EXPECT_EQ(CaptionFaults(*w.form.ui->gbComunication), QStringList()) << "service " << service;
  }
  for (int panel = 0; panel < 5; ++panel) {
    w.settings.ShowPanel(panel);
    EXPECT_EQ(CaptionFaults(*w.settings.Panel(panel)), QStringList())
        << CaptionFaults(*w.settings.Panel(panel)).join("\n").toStdString();
  }
  // The captions the fault report named, by name, so that a missing control cannot pass unseen.
  const auto& s = *w.settings.ui;
  for (QWidget* c : std::initializer_list<QWidget*>{s.labComport, s.labBaud, s.labTimeOut, s.Label2, s.cbCanWait})
    EXPECT_GE(c->width(), NeededWidth(*c)) << c->objectName().toStdString();
}

}  // namespace
}  // namespace zov::demo
