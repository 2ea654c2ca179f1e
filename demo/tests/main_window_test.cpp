// The main window against simulated inverters: its start state, protocol assignment, the line
// groups, requests sent through the composer's controls and the lines the monitor shows for them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QApplication>
#include <QImage>
#include <QKeySequence>
#include <QTest>
#include <QTimer>

#include "controls/CorGlBtn.h"
#include "demo/InProcessInverters.h"
#include "platform/serial/ComPortMap.h"
#include "protocol/selector/ProtSel.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/ansi/SimulatedAnsiLine.h"
#include "sim/ip/IpInverterServer.h"
#include "sim/model/InverterModel.h"
#include "sim/can/nican/NiCanSim.h"
#include "support/DemoWindow.h"
#include "ui_TfrmTarnwick.h"

namespace zov::demo {
namespace {

using testing::DemoWindow;

class MainWindow : public ::testing::Test {
 protected:
  // COM1 and COM2 as the stored values have them: DIN 66019 II inverter 1, a QBX7 inverter.
  sim::SimulatedAnsiLine ansi{0, 9600};
  InProcessInverters inverters;
  std::unique_ptr<DemoWindow> w;
  Ui::TfrmTarnwick* ui = nullptr;

  void SetUp() override {
    testing::TestApp();
    inverters.ServeQbx7(1, 38400);
    w = std::make_unique<DemoWindow>();
    ui = w->form.ui.get();
  }
  void TearDown() override { w.reset(); }

  QStringList ListRows() const {
    QStringList rows;
    for (int i = 0; i < ui->lvInverter->topLevelItemCount(); ++i) {
      const auto* it = ui->lvInverter->topLevelItem(i);
      rows << it->text(0) + "," + it->text(1) + "," + it->text(2);
    }
    return rows;
  }

  void Compose(int service, int inv, bool read, bool wait) {
    ui->speService->setValue(service);
    ui->speComInvAdr->setValue(inv);
    (read ? ui->rbRead : ui->rbWrite)->setChecked(true);
    ui->chbWait->setChecked(wait);
  }

  // The monitor's lines after the first n.
  QStringList LinesAfter(int n) const { return w->MonitorLines().mid(n); }
};

TEST_F(MainWindow, StartsWithTheStoredSettings) {
  EXPECT_EQ(w->form.windowTitle(), "ZOV Protocol Demo");
  EXPECT_TRUE(ListRows().isEmpty());
  EXPECT_EQ(ui->BtnQbx7Sett->text(), "COM2 38400 Bd");
  EXPECT_EQ(ui->BtnAnsiSett->text(), "COM1 9600 Bd");
  EXPECT_EQ(ui->btnIBSsett->text(), "Card:1");
  EXPECT_EQ(ui->BtnIpSett->text(), "TCP 000.000.000.000");
  EXPECT_EQ(ui->btnCanSett->text(), "CAN0 250000bd");
  EXPECT_EQ(ui->btnPBSsett->text(), "500K bd");
  for (QPushButton* open : {ui->btnQbx7Open, ui->btnAnsiOpen, ui->BtnIPOpen, ui->btnIBSOpen, ui->btnCanOpen,
                            ui->btnPBSOpen})
    EXPECT_TRUE(open->isEnabled()) << open->objectName().toStdString();
  for (QPushButton* close : {ui->btnQbx7Close, ui->btnAnsiClose, ui->BtnIPClose, ui->btnIBSClose,
                             ui->btnCanClose, ui->btnPBSclose})
    EXPECT_FALSE(close->isEnabled()) << close->objectName().toStdString();
  EXPECT_EQ(ui->EdAddress->text(), "$2000");
  EXPECT_TRUE(ui->rbRead->isChecked());
  EXPECT_FALSE(ui->chbWait->isChecked());
  EXPECT_EQ(ui->speInvAdr->value(), 1);
  EXPECT_EQ(ui->speComInvAdr->value(), 1);
  // Service -1: address and data only.
  EXPECT_EQ(ui->speService->value(), -1);
  EXPECT_FALSE(ui->EdAddress->isHidden());
  EXPECT_FALSE(ui->edData1->isHidden());
  EXPECT_TRUE(ui->EdData2->isHidden());
  EXPECT_TRUE(ui->cbServ13Fkt->isHidden());
  EXPECT_TRUE(ui->edPD1->isHidden());
  EXPECT_EQ(w->form.ProtSel1->getRetryCnt(), 5);
  EXPECT_EQ(w->form.ProtSel1->IBS().getTimeOut(), 55);
}

TEST_F(MainWindow, AssigningOpensClosingKeepsTheRowsOfflineRemovesThem) {
  w->Assign(1, TProt::prQBX7);
  EXPECT_EQ(ListRows(), QStringList{"1,QBX7,QBX7"});
  EXPECT_FALSE(ui->btnQbx7Open->isEnabled());
  EXPECT_TRUE(ui->btnQbx7Close->isEnabled());
  EXPECT_FALSE(ui->BtnQbx7Sett->isEnabled());
  w->Assign(2, TProt::prANSI);
  EXPECT_EQ(ListRows(), (QStringList{"1,QBX7,QBX7", "2,DIN66019II,DIN66019II"}));
  // Closing a line that addresses still use keeps their rows, now served offline.
  ui->btnQbx7Close->click();
  EXPECT_EQ(ListRows(), (QStringList{"1,QBX7,Offline", "2,DIN66019II,DIN66019II"}));
  EXPECT_TRUE(ui->btnQbx7Open->isEnabled());
  EXPECT_TRUE(ui->BtnQbx7Sett->isEnabled());
  // Open through the group's button.
  ui->btnQbx7Open->click();
  EXPECT_EQ(ListRows().first(), "1,QBX7,QBX7");
  w->Assign(1, TProt::prOffline);
  EXPECT_EQ(ListRows(), QStringList{"2,DIN66019II,DIN66019II"});
  EXPECT_FALSE(w->form.ProtSel1->Qbx7().getActive()) << "the last address gone closes the line";
  EXPECT_TRUE(w->messages.isEmpty()) << w->messages.join("|").toStdString();
}

TEST_F(MainWindow, AnOpenThatFailsSaysSoAndRestoresTheCursor) {
  platform::SetComPortPath(4, "/nonexistent/tty");  // COM5
  w->form.ProtSel1->Ansi().setComport(TComPort::Com5);
  ui->btnAnsiOpen->click();
  EXPECT_EQ(w->messages, QStringList{"E:Cannot open protocol : DIN66019II"});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(ui->btnAnsiOpen->isEnabled());
  // Assigning a protocol whose line cannot open says nothing: the row shows it served offline.
  w->Assign(5, TProt::prANSI);
  EXPECT_EQ(ListRows(), QStringList{"5,DIN66019II,Offline"});
  EXPECT_EQ(w->messages.size(), 1);
  platform::SetComPortPath(4, "");
  // The info button of a closed line still shows the driver's version text.
  w->messages.clear();
  ui->BtnAnsiInfo->click();
  ASSERT_EQ(w->messages.size(), 1);
  EXPECT_TRUE(w->messages[0].contains("Version: ")) << w->messages[0].toStdString();
  EXPECT_TRUE(w->messages[0].contains("Date: "));
}

TEST_F(MainWindow, AsynchronousRequestAndItsAnswerInTheMonitor) {
  w->Assign(1, TProt::prQBX7);
  Compose(-1, 1, true, false);
  ui->EdAddress->setText("$2000");
  ui->edData1->setText("0");
  const int n = w->MonitorLines().size();
  ui->btnComunicate->click();
  ASSERT_TRUE(DemoWindow::RunUntil([&] { return LinesAfter(n).size() >= 8; }));
  const QStringList lines = LinesAfter(n);
  ASSERT_EQ(lines.size(), 8) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(lines[1], "Transmitted: ");
  EXPECT_EQ(lines[2], "Request / Read / InvId: 1 / Inverter: 1 / Service: -1");
  EXPECT_EQ(lines[3], "Address: 2000hex / Data: 0");
  EXPECT_EQ(lines[4], " ");
  EXPECT_EQ(lines[5], "Received: ");
  EXPECT_EQ(lines[6], "Response / Read / InvId: 1 / Inverter: 1 / Service: -1 / Ack: 0 OK");
  EXPECT_EQ(lines[7], "Data: 5") << "the sample inverter's parameter 2000h";
  // The selector's slot numbers count on: the next request is handle 2.
  ui->btnComunicate->click();
  ASSERT_TRUE(DemoWindow::RunUntil([&] { return LinesAfter(n).size() >= 16; }));
  EXPECT_EQ(LinesAfter(n)[10], "Request / Read / InvId: 2 / Inverter: 1 / Service: -1");
  EXPECT_EQ(LinesAfter(n)[14], "Response / Read / InvId: 2 / Inverter: 1 / Service: -1 / Ack: 0 OK");
}

TEST_F(MainWindow, BlockingRequestsWriteTheirAnswerAtOnce) {
  w->Assign(1, TProt::prQBX7);
  Compose(0, 1, true, true);
  ui->EdAddress->setText("1");
  const int n = w->MonitorLines().size();
  ui->btnComunicate->click();  // returns with the answer written
  const QStringList lines = LinesAfter(n);
  ASSERT_EQ(lines.size(), 7) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(lines[2], "Request / Read / InvId: Wait service / Inverter: 1 / Service: 0");
  EXPECT_EQ(lines[3], "Address: 0001hex / Setmask: 01hex / Data: 0");
  EXPECT_EQ(lines[4], "Received: ") << "no blank line before a blocking answer";
  EXPECT_TRUE(lines[5].startsWith("Response / Read / InvId: ")) << lines[5].toStdString();
  EXPECT_TRUE(lines[5].endsWith(" / Inverter: 1 / Service: 0 / Ack: 0 OK")) << lines[5].toStdString();
  EXPECT_EQ(lines[6], "Data: 1500");
  // The same with hexadecimal display.
  ui->cbHexDisplay->setChecked(true);
  ui->btnComunicate->click();
  EXPECT_EQ(w->MonitorLines().last(), "Data: 5DCh");
}

TEST_F(MainWindow, BlockingReadOfAnAddressOnNoProtocol) {
  Compose(-1, 7, true, true);
  const int n = w->MonitorLines().size();
  ui->btnComunicate->click();
  const QStringList lines = LinesAfter(n);
  ASSERT_EQ(lines.size(), 6) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[2], "Request / Read / InvId: Wait service / Inverter: 7 / Service: -1");
  EXPECT_EQ(lines[5], "Response / Read / InvId: -1 / Inverter: 7 / Service: -1 / Ack: 16 (offline)");
}

TEST_F(MainWindow, BadEntriesSendNothing) {
  // A service 13 list longer than the record, and an entry that is no number: a message, and
  // nothing is sent or written to the monitor.
  w->Assign(1, TProt::prQBX7);
  Compose(13, 1, true, false);
  ui->EdData2->setText("1," + QString("1,").repeated(66) + "1");  // 67 data bytes
  const int n = w->MonitorLines().size();
  ui->btnComunicate->click();
  ASSERT_EQ(w->messages.size(), 1);
  EXPECT_TRUE(w->messages[0].startsWith("X:")) << w->messages[0].toStdString();
  EXPECT_EQ(w->MonitorLines().size(), n) << "nothing sent, nothing written";
  w->messages.clear();
  ui->EdData2->setText("1,,2");  // an empty item is no number
  ui->btnComunicate->click();
  ASSERT_EQ(w->messages.size(), 1);
  EXPECT_TRUE(w->messages[0].contains("is not a valid integer value")) << w->messages[0].toStdString();
  EXPECT_EQ(w->MonitorLines().size(), n);
}

TEST_F(MainWindow, RefusedRequestsShowTheirCode) {
  // The DIN 66019 II driver has no fieldbus function (service 13): the selector passes on -104.
  w->Assign(1, TProt::prANSI);
  Compose(13, 1, true, false);
  const int n = w->MonitorLines().size();
  ui->btnComunicate->click();
  EXPECT_EQ(w->messages, QStringList{"E:Error starting service:\n-104 invalid service"});
  EXPECT_EQ(w->MonitorLines().size(), n) << "an asynchronous request that failed leaves the monitor";
  // Blocking: the transmitted block stays, no answer follows.
  w->messages.clear();
  ui->chbWait->setChecked(true);
  ui->btnComunicate->click();
  EXPECT_EQ(w->messages, QStringList{"E:Error starting service:\n-104 invalid service"});
  const QStringList lines = LinesAfter(n);
  ASSERT_EQ(lines.size(), 4) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[2], "Request / Read / InvId: Wait service / Inverter: 1 / Service: 13");
  EXPECT_EQ(lines[3], "Index: 8192 / Subindex: 0 / Len: 1 / Data: 00h,");
}

TEST_F(MainWindow, ServiceSpinSkipsUnusedNumbersAndShowsTheirFields) {
  ui->speService->setValue(13);
  EXPECT_FALSE(ui->cbServ13Fkt->isHidden());
  EXPECT_EQ(ui->EdData2->text(), "1,0,0,0,0");
  EXPECT_EQ(ui->labData2->text(), "DLen,D[0],D[n]:");
  ui->cbServ13Fkt->setCurrentIndex(3);
  ui->speService->stepUp();
  EXPECT_EQ(ui->speService->value(), 16);
  EXPECT_FALSE(ui->edPD1->isHidden());
  EXPECT_FALSE(ui->edPD2->isHidden());
  EXPECT_TRUE(ui->edPD3->isHidden());
  EXPECT_TRUE(ui->EdAddress->isHidden());
  ui->EdData2->setText("x");
  ui->speService->stepDown();
  EXPECT_EQ(ui->speService->value(), 13);
  EXPECT_EQ(ui->EdData2->text(), "1,0,0,0,0");
  EXPECT_EQ(ui->cbServ13Fkt->currentIndex(), 0);
  // Typed in: "2" is service 2, then "25" moves on to 32; "40" to 48.
  ui->speService->selectAll();
  QTest::keyClicks(ui->speService, "25");
  EXPECT_EQ(ui->speService->value(), 32);
  ui->speService->selectAll();
  QTest::keyClicks(ui->speService, "40");
  EXPECT_EQ(ui->speService->value(), 48);
  ui->speService->setValue(18);
  for (QWidget* wd : {static_cast<QWidget*>(ui->EdAddress), static_cast<QWidget*>(ui->edData1),
                      static_cast<QWidget*>(ui->EdData2), static_cast<QWidget*>(ui->edPD1)})
    EXPECT_TRUE(wd->isHidden()) << wd->objectName().toStdString();
}

TEST_F(MainWindow, ReceivedBlocksByAckAndKind) {
  struct Case {
    int32_t service, ack;
    bool isRequest;
    QStringList expected;  // after "Received: "
  } cases[] = {
      // A refusal writes no data line...
      {2, 6, false, {"Response / Write / InvId: 7 / Inverter: 3 / Service: 2 / Ack: 6 inverter busy"}},
      // ...except for services 48 and above.
      {48, -10, false, {"Response / Write / InvId: 7 / Inverter: 3 / Service: 48 / Ack: -10 timeout", "PD1: 5 / PD2: 0"}},
      {0, 15, false, {"Response / Write / InvId: 7 / Inverter: 3 / Service: 0 / Ack: code15"}},
      // A request that an inverter sent shows the request layout.
      {0, 0, true, {"Request / Write / InvId: 7 / Inverter: 3 / Service: 0 / Ack: 0 OK",
                    "Address: 0005hex / Setmask: 00hex / Data: 0"}},
      {0, 0, false, {"Response / Write / InvId: 7 / Inverter: 3 / Service: 0 / Ack: 0 OK", "Data: 0"}},
      {33, 0, false, {"Response / Write / InvId: 7 / Inverter: 3 / Service: 33 / Ack: 0 OK"}},
  };
  for (const auto& c : cases) {
    TRecTel tel{};
    tel.ReqId = 7;
    tel.InvAdr = 3;
    tel.Service = c.service;
    tel.Ack = c.ack;
    tel.IsRequest = c.isRequest;
    tel.ServRec.Bytes[0] = 5;
    const int n = w->MonitorLines().size();
    w->form.ShowReceivedTel(tel);
    EXPECT_EQ(LinesAfter(n), QStringList{"Received: "} + c.expected) << c.service << " / " << c.ack;
  }
}

TEST_F(MainWindow, MonitorKeepsTheLast200Lines) {
  TRecTel tel{};
  tel.Service = 32;  // header lines only
  for (int i = 0; i < 120; ++i) {
    tel.ReqId = i;
    w->form.ShowReceivedTel(tel);  // two lines each
  }
  const QStringList lines = w->MonitorLines();
  ASSERT_EQ(lines.size(), TfrmTarnwick::MonitorMaxLines);
  EXPECT_EQ(lines.last(), "Response / Write / InvId: 119 / Inverter: 0 / Service: 32 / Ack: 0 OK");
  EXPECT_EQ(lines.first(), "Received: ") << "the oldest lines went first";
  EXPECT_EQ(lines[1], "Response / Write / InvId: 20 / Inverter: 0 / Service: 32 / Ack: 0 OK");
}

TEST_F(MainWindow, ABlockingWaitKeepsTheWindowRepainting) {
  // Inverter 9 is on the DIN 66019 II line, where nobody answers it: every attempt runs into the
  // time-out, RetryCnt times.
  w->Assign(9, TProt::prANSI);
  ASSERT_EQ(w->form.ProtSel1->getActInvProt(9), TProt::prANSI);
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  ui->meMonitor->viewport()->installEventFilter(&counter);
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, [&] { ui->meMonitor->viewport()->update(); });
  repaint.start(10);
  Compose(0, 9, true, true);
  const int paints0 = counter.paints;
  QElapsedTimer t;
  t.start();
  ui->btnComunicate->click();
  const qint64 waited = t.elapsed();
  const int paints = counter.paints - paints0;
  EXPECT_GE(waited, 400) << "five attempts of 100 ms";
  EXPECT_GE(paints, waited / 100) << "repainted " << paints << " times in " << waited << " ms";
  EXPECT_TRUE(w->MonitorLines().last().endsWith(" / Inverter: 9 / Service: 0 / Ack: -10 timeout"))
      << w->MonitorLines().last().toStdString();
}

TEST_F(MainWindow, AnswersOfOtherRequestsArriveDuringABlockingWait) {
  // Inverter 3 over TCP, whose socket Qt's loop watches for the library; inverter 9 on the
  // DIN 66019 II line, where nobody answers, for a blocking wait of several time-outs.
  sim::InverterModel model;
  sim::InverterModel::fillSample(model);
  sim::IpInverterServer server([&](int) {
    auto r = std::make_unique<sim::AnsiResponder>();
    r->serve(3, model);
    return r;
  });
  ASSERT_TRUE(server.startTcp("127.0.0.1", 0));
  w->form.ProtSel1->Ip().setIpAddress("127.0.0.1");
  w->form.ProtSel1->Ip().setIpPort(server.tcpPort());
  w->Assign(3, TProt::prIP);
  w->Assign(9, TProt::prANSI);
  ASSERT_EQ(w->form.ProtSel1->getActInvProt(3), TProt::prIP);
  const int n = w->MonitorLines().size();
  // Asynchronous through the socket, answered from Qt's loop.
  Compose(0, 3, true, false);
  ui->EdAddress->setText("1");
  ui->btnComunicate->click();
  ASSERT_TRUE(DemoWindow::RunUntil([&] { return LinesAfter(n).size() >= 8; }));
  EXPECT_EQ(LinesAfter(n)[6], "Response / Read / InvId: 1 / Inverter: 3 / Service: 0 / Ack: 0 OK");
  // The next asynchronous request is answered while the blocking one waits: its block stands
  // between the blocking request's transmitted and received blocks.
  ui->btnComunicate->click();
  Compose(0, 9, true, true);
  ui->btnComunicate->click();
  const QStringList lines = LinesAfter(n + 8);
  ASSERT_EQ(lines.size(), 4 + 4 + 4 + 2) << lines.join("\n").toStdString();
  EXPECT_EQ(lines[2], "Request / Read / InvId: 2 / Inverter: 3 / Service: 0");
  EXPECT_EQ(lines[6], "Request / Read / InvId: Wait service / Inverter: 9 / Service: 0");
  EXPECT_EQ(lines[10], "Response / Read / InvId: 2 / Inverter: 3 / Service: 0 / Ack: 0 OK");
  EXPECT_EQ(lines[11], "Data: 1500");
  EXPECT_TRUE(lines[13].endsWith(" / Inverter: 9 / Service: 0 / Ack: -10 timeout")) << lines[13].toStdString();
}

TEST_F(MainWindow, ClosingTheWindowClosesEveryLine) {
  inverters.ServeCan("CAN0", 4);
  w->Assign(4, TProt::prCAN);
  w->Assign(1, TProt::prQBX7);
  ASSERT_EQ(w->form.ProtSel1->getActInvProt(4), TProt::prCAN);
  ASSERT_GT(nican::SimControl::OpenObjectCount(), 0);
  w->form.close();
  EXPECT_FALSE(w->form.ProtSel1->Qbx7().getActive()) << "the close query closes QBX7";
  EXPECT_TRUE(w->form.ProtSel1->Can().getActive()) << "CAN closes with the selector";
  w.reset();
  EXPECT_EQ(nican::SimControl::OpenObjectCount(), 0);
}

// Enter presses the focused button of the main window, as Space does; Enter in an edit sends nothing,
// since no button of the window is a default one.
TEST_F(MainWindow, EnterPressesTheFocusedButton) {
  w->form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w->form));
  const int lines = w->MonitorLines().size();
  ui->EdAddress->setFocus();
  QTest::keyClick(ui->EdAddress, Qt::Key_Return);
  EXPECT_EQ(w->MonitorLines().size(), lines);
  for (const auto& [key, mods] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
                                 std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)},
                                 std::pair{Qt::Key_Space, Qt::KeyboardModifiers(Qt::NoModifier)}}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    w->messages.clear();
    ui->BtnAnsiInfo->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(ui->BtnAnsiInfo->hasFocus());
    EXPECT_TRUE(static_cast<TZovuvGlyphButton*>(ui->BtnAnsiInfo)->IsActiveButton());
    QTest::keyClick(ui->BtnAnsiInfo, key, mods);
    ASSERT_EQ(w->messages.size(), 1);
    EXPECT_TRUE(w->messages[0].startsWith("I:")) << w->messages[0].toStdString();
  }
}

// Closing the window while a blocking request waits for an inverter that never answers: the close
// query closes the line and the wait ends, but nothing shows a message over the closed window.
TEST_F(MainWindow, ClosedDuringABlockingWaitShowsNoMessage) {
  w->Assign(9, TProt::prANSI);  // nobody answers inverter 9 on the DIN 66019 II line
  ASSERT_EQ(w->form.ProtSel1->getActInvProt(9), TProt::prANSI);
  Compose(0, 9, true, true);
  bool closedInsideTheWait = false;
  QTimer::singleShot(50, &w->form, [&] {
    closedInsideTheWait = !w->MonitorLines().filter("InvId: Wait service").isEmpty();
    w->form.close();
  });
  ui->btnComunicate->click();
  EXPECT_TRUE(closedInsideTheWait);
  EXPECT_FALSE(w->form.isVisible());
  EXPECT_FALSE(w->form.ProtSel1->Ansi().getActive());
  EXPECT_TRUE(w->messages.isEmpty()) << w->messages.join("|").toStdString();
}

// Pixels: the Send button carries its glyph, and a disabled button's caption is drawn lighter.
TEST_F(MainWindow, ButtonsAsPainted) {
  w->Assign(1, TProt::prQBX7);
  const QImage send = ui->btnComunicate->grab().toImage();
  int green = 0;
  for (int y = 0; y < send.height(); ++y)
    for (int x = 0; x < send.width() / 3; ++x) {
      const QColor c = send.pixelColor(x, y);
      green += c.green() > 100 && c.red() < 80 && c.blue() < 80;
    }
  EXPECT_GT(green, 10) << "the retry glyph's green arrows left of the caption";
  auto darkest = [](QWidget* b) {
    const QImage img = b->grab().toImage();
    int best = 255;
    for (int y = 4; y < img.height() - 4; ++y)
      for (int x = 4; x < img.width() - 4; ++x) best = std::min(best, qGray(img.pixel(x, y)));
    return best;
  };
  EXPECT_LT(darkest(ui->btnQbx7Close), 60) << "enabled caption";
  EXPECT_GT(darkest(ui->btnQbx7Open), 90) << "disabled caption";
}

}  // namespace
}  // namespace zov::demo
