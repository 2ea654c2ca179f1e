// The settings dialog: each handler fills its panel from the property object, shows it modally and
// writes the values back, also when the dialog is closed with its close box.
#include <gtest/gtest.h>

#include <QDialog>
#include <QApplication>
#include <QImage>
#include <QTest>

#include "controls/CorGlBtn.h"
#include "protocol/selector/ProtSel.h"
#include "support/DemoWindow.h"
#include "ui_TProtSettings.h"
#include "ui_TfrmTarnwick.h"

namespace zov::demo {
namespace {

using testing::DemoWindow;

class SettingsDialog : public ::testing::Test {
 protected:
  DemoWindow w;
  Ui::TfrmTarnwick& ui = *w.form.ui;
  Ui::TProtSettings& s = *w.settings.ui;
  TProtSel& sel = *w.form.ProtSel1;

  // Clicks the settings button; once the dialog is up, checks and edits it, then closes it with OK
  // or with the close box.
  void Edit(QPushButton* button, const std::function<void(QDialog&)>& edit, bool closeBox = false) {
    bool shown = false;
    DemoWindow::OnNextDialog([&](QDialog& d) {
      shown = true;
      edit(d);
      if (closeBox)
        d.close();
      else
        s.OkBtn->click();
    });
    button->click();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(w.settings.isVisible());
  }

  // The one panel that is visible.
  QString VisiblePanel() const {
    QString name;
    for (int i = 0; i < 5; ++i)
      if (!w.settings.Panel(i)->isHidden()) name += w.settings.Panel(i)->objectName();
    return name;
  }
};

TEST_F(SettingsDialog, SerialPanelsShowTheStoredValuesAndWriteBack) {
  Edit(ui.BtnQbx7Sett, [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "QBX7 Settings");
    EXPECT_EQ(VisiblePanel(), "Panel1");
    EXPECT_EQ(s.cobCom->currentText(), "Com2");
    EXPECT_EQ(s.cobBaud->currentText(), "38400");
    EXPECT_EQ(s.speTimeOut->value(), 100);
    EXPECT_TRUE(s.cBsendSingle->isChecked());
    s.cobCom->setCurrentIndex(2);
    s.cobBaud->setCurrentIndex(4);
    s.speTimeOut->setValue(250);
    s.cBsendSingle->setChecked(false);
  });
  EXPECT_EQ(sel.Qbx7().getComport(), TComPort::Com3);
  EXPECT_EQ(sel.Qbx7().getBaudrate(), TBaudRate::B_19200);
  EXPECT_EQ(sel.Qbx7().getTimeOut(), 250);
  EXPECT_FALSE(sel.Qbx7().getSendSlow());
  EXPECT_EQ(ui.BtnQbx7Sett->text(), "COM3 19200 Bd");
  // The close box applies the shown values just as OK does.
  Edit(
      ui.BtnAnsiSett,
      [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "DIN66019II Settings");
        EXPECT_EQ(s.cobCom->currentText(), "Com1");
        EXPECT_EQ(s.cobBaud->currentText(), "9600");
        EXPECT_EQ(s.speTimeOut->value(), 100);
        EXPECT_TRUE(s.cBsendSingle->isChecked());
        s.cobBaud->setCurrentIndex(7);
        s.speTimeOut->setValue(6000);  // the spin keeps 0..5000
      },
      true);
  EXPECT_EQ(sel.Ansi().getBaudrate(), TBaudRate::B_115200);
  EXPECT_EQ(sel.Ansi().getTimeOut(), 5000);
  EXPECT_EQ(ui.BtnAnsiSett->text(), "COM1 115200 Bd");
}

TEST_F(SettingsDialog, IpPanelAndABadPort) {
  Edit(ui.BtnIpSett, [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "IP Settings");
    EXPECT_EQ(VisiblePanel(), "Panel2");
    EXPECT_EQ(s.IpAddr->text(), "000.000.000.000");
    EXPECT_EQ(s.IpPort->text(), "8000");
    EXPECT_TRUE(s.ButTCP->isChecked());
    EXPECT_EQ(s.SpeIpTout->value(), 1000);
    s.IpAddr->setText("127.0.0.1");
    s.IpPort->setText("8123");
    s.ButUDP->setChecked(true);
    s.SpeIpTout->setValue(300);
  });
  EXPECT_EQ(sel.Ip().getIpAddress(), "127.0.0.1");
  EXPECT_EQ(sel.Ip().getIpPort(), 8123);
  EXPECT_TRUE(sel.Ip().getUDP());
  EXPECT_EQ(sel.Ip().getTimeOut(), 300);
  EXPECT_EQ(ui.BtnIpSett->text(), "UDP 127.0.0.1");
  EXPECT_TRUE(w.messages.isEmpty());
  // A port with a letter: the conversion error, and only the address is applied.
  Edit(ui.BtnIpSett, [&](QDialog&) {
    s.IpAddr->setText("127.0.0.2");
    s.IpPort->setText("80x");
    s.ButTCP->setChecked(true);
    s.SpeIpTout->setValue(700);
  });
  ASSERT_EQ(w.messages.size(), 1);
  EXPECT_EQ(w.messages[0], "X:'80x' is not a valid integer value");
  EXPECT_EQ(sel.Ip().getIpAddress(), "127.0.0.2");
  EXPECT_EQ(sel.Ip().getIpPort(), 8123);
  EXPECT_EQ(sel.Ip().getTimeOut(), 300);
  EXPECT_TRUE(sel.Ip().getUDP());
  EXPECT_EQ(ui.BtnIpSett->text(), "UDP 127.0.0.1") << "the captions are not refreshed";
}

TEST_F(SettingsDialog, CanBaudTextThatNamesNoEntryKeepsTheRate) {
  Edit(ui.btnCanSett, [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "CAN Settings");
    EXPECT_EQ(VisiblePanel(), "Panel3");
    EXPECT_EQ(s.edCanId->text(), "CAN0");
    EXPECT_EQ(s.cbCanBaud->currentText(), "250K");
    EXPECT_EQ(s.edCanTout->text(), "200");
    EXPECT_FALSE(s.cbCanWait->isChecked());
    s.edCanId->setText("CAN1");
    s.cbCanBaud->setEditText("999K");
    s.edCanTout->setText("$100");
    s.cbCanWait->setChecked(true);
  });
  EXPECT_EQ(sel.Can().getCardID(), "CAN1");
  EXPECT_EQ(sel.Can().getBaudRate(), TCanBaudRate::B_250K);
  EXPECT_EQ(sel.Can().getTimeOut(), 256);
  EXPECT_TRUE(sel.Can().getWaitTout());
  EXPECT_EQ(ui.btnCanSett->text(), "CAN1 250000bd");
  Edit(ui.btnCanSett, [&](QDialog&) { s.cbCanBaud->setEditText("125K"); });
  EXPECT_EQ(sel.Can().getBaudRate(), TCanBaudRate::B_125K);
  EXPECT_EQ(ui.btnCanSett->text(), "CAN1 125000bd");
}

TEST_F(SettingsDialog, ProfibusMasterAddressKeepsItsLowByte) {
  Edit(ui.btnPBSsett, [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "PBS Settings");
    EXPECT_EQ(VisiblePanel(), "Panel4");
    EXPECT_EQ(s.edPBSMasteraddr->text(), "0");
    EXPECT_EQ(s.cbPBSbaud->currentText(), "500K");
    EXPECT_EQ(s.edPBStout->text(), "100");
    s.edPBSMasteraddr->setText("300");
    s.cbPBSbaud->setEditText("none");
    s.edPBStout->setText("150");
  });
  EXPECT_EQ(sel.PBS().getMasteraddr(), 44);
  EXPECT_EQ(sel.PBS().getBaudRate(), TPbsBaudRate::B_0M5);
  EXPECT_EQ(sel.PBS().getTimeOut(), 150);
  // A bad time-out leaves the master address and the rate applied.
  Edit(ui.btnPBSsett, [&](QDialog&) {
    s.edPBSMasteraddr->setText("3");
    s.cbPBSbaud->setCurrentIndex(7);
    s.edPBStout->setText("");
  });
  EXPECT_EQ(w.messages.size(), 1);
  EXPECT_EQ(sel.PBS().getMasteraddr(), 3);
  EXPECT_EQ(sel.PBS().getBaudRate(), TPbsBaudRate::B_1M5);
  EXPECT_EQ(sel.PBS().getTimeOut(), 150);
}

TEST_F(SettingsDialog, InterBusCardNumber) {
  Edit(ui.btnIBSsett, [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "IBS Settings");
    EXPECT_EQ(VisiblePanel(), "Panel5");
    EXPECT_EQ(s.cbIbsCardno->currentText(), "1");
    s.cbIbsCardno->setCurrentIndex(2);
  });
  EXPECT_EQ(sel.IBS().getCardNo(), 3);
  EXPECT_EQ(ui.btnIBSsett->text(), "Card:3");
  EXPECT_EQ(sel.IBS().getTimeOut(), 55) << "not in the dialog";
}

// Pixels: the OK button shows its green tick, within an 18 x 18 glyph left of the caption.
TEST_F(SettingsDialog, OkButtonCarriesItsGlyph) {
  Edit(ui.BtnQbx7Sett, [&](QDialog&) {
    const QImage ok = s.OkBtn->grab().toImage();
    int n = 0;
    QRect box;
    int captionLeft = ok.width();
    for (int y = 0; y < ok.height(); ++y)
      for (int x = 0; x < ok.width(); ++x) {
        const QColor c = ok.pixelColor(x, y);
        if (c.green() > 100 && c.red() < 80 && c.blue() < 80) {
          ++n;
          box |= QRect(x, y, 1, 1);
        } else if (qGray(c.rgb()) < 60 && y > 6 && y < ok.height() - 6 && x > 4 && x < ok.width() - 4) {
          captionLeft = std::min(captionLeft, x);
        }
      }
    EXPECT_GT(n, 6) << "green pixels of the tick";
    EXPECT_LE(box.width(), 18);
    EXPECT_LE(box.height(), 18);
    EXPECT_LT(box.right(), captionLeft) << "the glyph stands left of the caption";
  });
}

// OK is no default button: while an edit has the focus it shows no outline and Enter in the edit
// leaves the dialog open; once OK has the focus it is the active button and Enter presses it.
TEST_F(SettingsDialog, EnterInAnEditKeepsTheDialogOpenEnterOnOkClosesIt) {
  auto* ok = static_cast<TZovuvGlyphButton*>(s.OkBtn);
  bool openAfterEnterInEdit = false, activeWithEdit = true, activeWithFocus = false;
  QColor cornerWithEdit, cornerWithFocus;
  const QColor outline = ok->palette().color(QPalette::Active, QPalette::WindowText);
  DemoWindow::OnNextDialog([&](QDialog& d) {
    d.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
    s.IpAddr->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(s.IpAddr->hasFocus());
    activeWithEdit = ok->IsActiveButton();
    cornerWithEdit = ok->grab().toImage().pixelColor(0, 0);
    s.IpAddr->setText("127.0.0.9");
    QTest::keyClick(s.IpAddr, Qt::Key_Return);
    openAfterEnterInEdit = d.isVisible();
    ok->setFocus();
    QApplication::processEvents();
    activeWithFocus = ok->IsActiveButton();
    cornerWithFocus = ok->grab().toImage().pixelColor(0, 0);
    QTest::keyClick(ok, Qt::Key_Return);
    if (d.isVisible()) d.close();  // Enter did not close it: the test must still end
  });
  int accepted = 0;
  QObject::connect(&w.settings, &QDialog::accepted, [&] { ++accepted; });
  ui.BtnIpSett->click();
  EXPECT_TRUE(openAfterEnterInEdit);
  EXPECT_FALSE(activeWithEdit);
  EXPECT_NE(cornerWithEdit, outline) << "no active frame while the edit has the focus";
  EXPECT_TRUE(activeWithFocus);
  EXPECT_EQ(cornerWithFocus, outline);
  EXPECT_EQ(accepted, 1) << "Enter on the focused OK closes the dialog with OK";
  EXPECT_EQ(sel.Ip().getIpAddress(), "127.0.0.9");
}

}  // namespace
}  // namespace zov::demo
