/*
 * Implements the demo's main window. It has six line groups with open, close, info and settings
 * buttons, an inverter list with each address's protocols, a service composer that sends read or
 * write requests, and a monitor that logs sent and received telegrams. The selector is loaded from
 * a stored description, with its answer event bound to the monitor. Every handler runs through
 * Guarded, which drops events once the window is closing and routes exceptions to the application
 * handler. Actions that change a line or a protocol refresh the inverter list and the group
 * buttons afterwards.
 */
#include "demo/Tarnwick.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QScrollBar>
#include <QTime>

#include "demo/BusyCursor.h"
#include "demo/FormLook.h"
#include "demo/IntegerText.h"
#include "demo/MonitorText.h"
#include "demo/Settings.h"
#include "platform/ComponentText.h"
#include "platform/MessageLoop.h"
#include "protocol/selector/ProtSel.h"
#include "ui_TProtSettings.h"
#include "ui_TfrmTarnwick.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this global helper.
static void InitFormResources() { Q_INIT_RESOURCE(forms); }

namespace zov::demo {

namespace {

// A table entry by index, or "?" for an index outside the table.
template <class Table>
QString TableText(const Table& table, std::size_t index) {
  // A property value past the table's end shows "?" instead of reading outside it; for example,
  // index 3 in a three-entry table gives "?".
  if (index >= table.size()) return "?";
  if constexpr (std::is_integral_v<typename Table::value_type>)
    return QString::number(table[index]);
  else
    return QString::fromLatin1(table[index].data(), static_cast<int>(table[index].size()));
}

// Latin-1 maps each byte to one character, so any byte string converts without failing.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<int>(s.size())); }

}  // namespace

// One protocol group: its property object, its four buttons and its name in messages.
struct TfrmTarnwick::TLineGroup {
  TTOProp* prop = nullptr;
  QPushButton *sett = nullptr, *open = nullptr, *close = nullptr, *info = nullptr;
  const char* name = "";
  // Builds the settings button's caption from the property's current values each time
  // UpdateProtButtons runs.
  std::function<QString()> caption;
};

// FGroups is a fixed array of six, allocated once, so the pointers that the button lambdas keep
// into it stay valid.
TfrmTarnwick::TfrmTarnwick(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmTarnwick>()), FGroups(std::make_unique<TLineGroup[]>(6)) {
  ui->setupUi(this);
  setObjectName("frmTarnwick");
  SetFormFont(*this);
  FitCaptions(*this);
  InitFormResources();

  // The selector from its stored description, with its answer event bound to the monitor.
  ProtSel1 = std::make_unique<TProtSel>(nullptr);
  // The description comes from the forms resource registered just above. If it is missing or fails
  // to read, the constructor throws and the window is not built.
  QFile stored(":/forms/ProtSel1.txt");
  if (!stored.open(QIODevice::ReadOnly)) throw std::runtime_error("the stored description of ProtSel1 is missing");
  const QByteArray text = stored.readAll();
  platform::TEventHandlers handlers;
  handlers.Add<tOnRsp>("ProtSel1RspAvail",
                       [this](platform::TComponent* s, TRecTel t) { Guarded([&] { ProtSel1RspAvail(s, t); }); });
  // handlers binds the name "ProtSel1RspAvail" in the description to a callback that reaches
  // ProtSel1RspAvail through Guarded.
  const auto r = platform::ReadComponent(*ProtSel1, std::string_view(text.constData(), text.size()), &handlers);
  if (!r) throw std::runtime_error("ProtSel1: " + r.Message);

  TProtSel& sel = *ProtSel1;
  // The COM number is the port value plus one, so port 0 reads "COM1"; the baud text comes from
  // the baudrates table.
  auto serialCaption = [](TSerialProp& p) {
    return [&p] {
      return "COM" + QString::number(static_cast<int>(p.getComport()) + 1) + " " +
             TableText(baudrates, static_cast<std::size_t>(p.getBaudrate())) + " Bd";
    };
  };
  // In the order in which UpdateProtButtons refreshes them.
  FGroups[0] = {&sel.Qbx7(), ui->BtnQbx7Sett, ui->btnQbx7Open, ui->btnQbx7Close, ui->BtnQbx7Info,
                "QBX7", serialCaption(sel.Qbx7())};
  FGroups[1] = {&sel.Ansi(), ui->BtnAnsiSett, ui->btnAnsiOpen, ui->btnAnsiClose, ui->BtnAnsiInfo,
                "DIN66019II", serialCaption(sel.Ansi())};
  FGroups[2] = {&sel.IBS(), ui->btnIBSsett, ui->btnIBSOpen, ui->btnIBSClose, ui->BtnIBSInfo, "IBS",
                [&sel] { return "Card:" + QString::number(sel.IBS().getCardNo()); }};
  FGroups[3] = {&sel.Ip(), ui->BtnIpSett, ui->BtnIPOpen, ui->BtnIPClose, ui->BtnIpInfo, "IP", [&sel] {
                  return (sel.Ip().getUDP() ? "UDP " : "TCP ") + Latin1(sel.Ip().getIpAddress());
                }};
  FGroups[4] = {&sel.Can(), ui->btnCanSett, ui->btnCanOpen, ui->btnCanClose, ui->BtnCanInfo, "CAN",
                [&sel] {
                  return Latin1(sel.Can().getCardID()) + " " +
                         TableText(CanBdrates, static_cast<std::size_t>(sel.Can().getBaudRate())) + "bd";
                }};
  FGroups[5] = {&sel.PBS(), ui->btnPBSsett, ui->btnPBSOpen, ui->btnPBSclose, ui->BtnPbsInfo, "PBS",
                [&sel] { return TableText(PbsBaudText, static_cast<std::size_t>(sel.PBS().getBaudRate())) + " bd"; }};

  auto on = [this](QPushButton* b, void (TfrmTarnwick::*f)()) { connect(b, &QPushButton::clicked, this, handler(f)); };
  on(ui->btnChgInv, &TfrmTarnwick::btnChgInvClick);
  for (int i = 0; i < 6; ++i) {
    TLineGroup* g = &FGroups[i];
    // Each group's open, close and info buttons call the member with that group, so one handler
    // serves all six lines.
    auto onGroup = [this, g](QPushButton* b, void (TfrmTarnwick::*f)(TLineGroup&)) {
      connect(b, &QPushButton::clicked, this, [this, g, f] { Guarded([this, g, f] { (this->*f)(*g); }); });
    };
    onGroup(g->open, &TfrmTarnwick::OpenClick);
    onGroup(g->close, &TfrmTarnwick::CloseClick);
    onGroup(g->info, &TfrmTarnwick::InfoClick);
  }
  on(ui->BtnQbx7Sett, &TfrmTarnwick::BtnQbx7SettClick);
  on(ui->BtnAnsiSett, &TfrmTarnwick::BtnAnsiSettClick);
  on(ui->BtnIpSett, &TfrmTarnwick::BtnIpSettClick);
  on(ui->btnCanSett, &TfrmTarnwick::btnCanSettClick);
  on(ui->btnPBSsett, &TfrmTarnwick::btnPBSsettClick);
  on(ui->btnIBSsett, &TfrmTarnwick::btnIBSsettClick);
  on(ui->btnComunicate, &TfrmTarnwick::btnComunicateClick);
  connect(ui->speService, qOverload<int>(&QSpinBox::valueChanged), this, handler(&TfrmTarnwick::speServiceChange));
  connect(ui->meMonitor, &QPlainTextEdit::textChanged, this, handler(&TfrmTarnwick::meMonitorChange));
  ui->lvInverter->header()->setSectionsClickable(false);
  ui->lvInverter->setColumnWidth(0, 50);
  ui->lvInverter->setColumnWidth(1, 84);
  ui->lvInverter->setColumnWidth(2, 84);

  // Runs only after all signals are connected, so setting the service spin in FormCreate already
  // lays out the composer fields.
  FormCreate();
}

TfrmTarnwick::~TfrmTarnwick() {
  // Closing the lines may run the message loop, and Qt's events with it: no handler runs any more,
  // and the selector goes before the widgets it writes to.
  FClosing = true;
  if (ProtSel1) ProtSel1->OnRspAvail = nullptr;
  ProtSel1.reset();
}

// An exception of any type goes to the application's handler instead of leaving the Qt slot.
void TfrmTarnwick::Guarded(const std::function<void()>& f) {
  if (FClosing) return;
  try {
    f();
  } catch (...) {
    platform::Application::HandleException(std::current_exception());
  }
}

// Once a close has been accepted no message is shown; if MessageSink is set it takes every message
// instead of a box.
void TfrmTarnwick::Message(TMsgKind kind, const QString& text) {
  if (FClosed) return;
  if (MessageSink) return MessageSink(kind, text);
  if (kind == TMsgKind::Error)
    QMessageBox::critical(this, windowTitle(), text);
  else
    QMessageBox::information(this, windowTitle(), text);
}

// ---------------------------------------------------------------- main window

void TfrmTarnwick::FormCreate() {
  ui->EdAddress->setText("$2000");
  ui->edData1->setText("0");
  ui->rbRead->setChecked(true);
  ui->rbWrite->setChecked(false);
  ui->chbWait->setChecked(false);
  ui->cobProt->setCurrentIndex(0);
  ui->speInvAdr->setValue(1);
  ui->speComInvAdr->setValue(1);
  ui->speService->setValue(-1);  // runs speServiceChange
  UpdateProtButtons();
  UpdateInverterList();
}

void TfrmTarnwick::closeEvent(QCloseEvent* event) {
  bool CanClose = true;
  // If FormCloseQuery throws, Guarded swallows it and CanClose stays true, so the window still
  // closes.
  Guarded([&] { FormCloseQuery(CanClose); });
  // FClosed is set only when the close is accepted; from then on Message stays silent.
  FClosed = CanClose;
  if (CanClose)
    event->accept();
  else
    event->ignore();
}

// CanClose is left true, so closing is never refused.
void TfrmTarnwick::FormCloseQuery(bool& /*CanClose*/) {
  // CAN and Profibus close with the selector, after this.
  ProtSel1->Qbx7().closeLine();
  ProtSel1->Ansi().closeLine();
  ProtSel1->IBS().closeLine();
  ProtSel1->Ip().closeLine();
}

// Any value not listed, prOffline included, reads "Offline".
QString TfrmTarnwick::ProtName(TProt Prot) {
  switch (Prot) {
    case TProt::prANSI: return "DIN66019II";
    case TProt::prQBX7: return "QBX7";
    case TProt::prIBS: return "IBS";
    case TProt::prIP: return "IP";
    case TProt::prCAN: return "CAN";
    case TProt::prPBS: return "PBS";
    default: return "Offline";
  }
}

// The protocol box lists QBX7 first, so item 1 is prANSI. An index outside 0..5, such as -1 for no
// selection, gives prOffline.
TProt TfrmTarnwick::ProtOfItem(int itemIndex) {
  static constexpr TProt items[] = {TProt::prQBX7, TProt::prANSI, TProt::prIBS,
                                    TProt::prIP,   TProt::prCAN,  TProt::prPBS};
  return itemIndex >= 0 && itemIndex < 6 ? items[itemIndex] : TProt::prOffline;
}

// A line's settings can change only while it is closed; open and close follow its active state,
// and info is always available.
void TfrmTarnwick::UpdateProtButtons() {
  for (int i = 0; i < 6; ++i) {
    TLineGroup& g = FGroups[i];
    g.sett->setText(g.caption());
    const bool active = g.prop->getActive();
    g.open->setEnabled(!active);
    g.close->setEnabled(active);
    g.sett->setEnabled(!active);
    g.info->setEnabled(true);
  }
}

// Repainting is off while the list is rebuilt. Only addresses 0..InverterCount-1 with a protocol
// other than offline are listed; column 2 comes from getActInvProt.
void TfrmTarnwick::UpdateInverterList() {
  auto* list = ui->lvInverter;
  list->setUpdatesEnabled(false);
  list->clear();
  for (int32_t adr = 0; adr < InverterCount; ++adr) {
    const TProt prot = ProtSel1->getInvProt(adr);
    if (prot == TProt::prOffline) continue;
    auto* item = new QTreeWidgetItem(list);  // owned by the list
    item->setText(0, QString::number(adr));
    item->setText(1, ProtName(prot));
    item->setText(2, ProtName(ProtSel1->getActInvProt(adr)));
  }
  list->setUpdatesEnabled(true);
}

// The busy cursor covers only the selector call, so the refresh after it runs with the normal
// cursor.
void TfrmTarnwick::btnChgInvClick() {
  const TProt prot = ProtOfItem(ui->cobProt->currentIndex());
  {
    BusyCursor busy;
    ProtSel1->setInvProt(ui->speInvAdr->value(), prot);
  }
  UpdateInverterList();
  UpdateProtButtons();
}

void TfrmTarnwick::OpenClick(TLineGroup& g) {
  {
    BusyCursor busy;
    // A non-zero result from openline counts as failure; the message box opens while the busy
    // cursor is still shown.
    if (g.prop->openline() != 0) Message(TMsgKind::Error, QString("Cannot open protocol : ") + g.name);
  }
  UpdateInverterList();
  UpdateProtButtons();
}

void TfrmTarnwick::CloseClick(TLineGroup& g) {
  g.prop->closeLine();
  UpdateInverterList();
  UpdateProtButtons();
}

void TfrmTarnwick::InfoClick(TLineGroup& g) { Message(TMsgKind::Info, Latin1(g.prop->getversion())); }

// ---------------------------------------------------------------- settings

void TfrmTarnwick::RunSettings(int panel, const char* caption, const std::function<void()>& fill,
                               const std::function<void()>& writeBack) {
  // Without a settings dialog the button does nothing.
  if (!ProtSettings) return;
  ProtSettings->ShowPanel(panel);
  fill();
  ProtSettings->setWindowTitle(caption);
  ProtSettings->exec();  // closing with the close box applies the values as OK does
  writeBack();
  UpdateProtButtons();
}

void TfrmTarnwick::SerialSettings(TProt prot, const char* caption) {
  // QBX7 and ANSI share TSerialProp's interface; the cast gives both branches of the conditional
  // the same type.
  auto& p = prot == TProt::prQBX7 ? ProtSel1->Qbx7() : static_cast<TSerialProp&>(ProtSel1->Ansi());
  auto& s = *ProtSettings->ui;
  RunSettings(
      0, caption,
      [&] {
        s.cobCom->setCurrentIndex(static_cast<int>(p.getComport()));
        s.cobBaud->setCurrentIndex(static_cast<int>(p.getBaudrate()));
        s.speTimeOut->setValue(p.getTimeOut());
        s.cBsendSingle->setChecked(p.getSendSlow());
      },
      [&] {
        // A baud box with no selection is set to entry 0 first, so a rate inside the table is
        // always written.
        if (s.cobBaud->currentIndex() < 0) s.cobBaud->setCurrentIndex(0);
        p.setBaudrate(static_cast<TBaudRate>(s.cobBaud->currentIndex()));
        const int com = s.cobCom->currentIndex();
        // Only ports 0..8 are written; any other index keeps the current port.
        if (com >= 0 && com <= 8) p.setComport(static_cast<TComPort>(com));
        p.setTimeOut(s.speTimeOut->value());
        p.setSendSlow(s.cBsendSingle->isChecked());
      });
}

void TfrmTarnwick::BtnQbx7SettClick() { SerialSettings(TProt::prQBX7, "QBX7 Settings"); }
void TfrmTarnwick::BtnAnsiSettClick() { SerialSettings(TProt::prANSI, "DIN66019II Settings"); }

void TfrmTarnwick::BtnIpSettClick() {
  auto& p = ProtSel1->Ip();
  auto& s = *ProtSettings->ui;
  RunSettings(
      1, "IP Settings",
      [&] {
        s.IpAddr->setText(Latin1(p.getIpAddress()));
        s.IpPort->setText(QString::number(p.getIpPort()));
        (p.getUDP() ? s.ButUDP : s.ButTCP)->setChecked(true);
        s.SpeIpTout->setValue(p.getTimeOut());
      },
      [&] {
        p.setIpAddress(s.IpAddr->text().toLatin1().toStdString());
        p.setIpPort(StrToInt(s.IpPort->text().toStdString()));
        p.setTimeOut(s.SpeIpTout->value());
        p.setUDP(s.ButUDP->isChecked());
      });
}

namespace {
// The index of the entry the editable baud box's text names; -1 when it names none.
int EnteredBaud(const QComboBox& box) { return box.findText(box.currentText(), Qt::MatchFixedString); }
}  // namespace

void TfrmTarnwick::btnCanSettClick() {
  auto& p = ProtSel1->Can();
  auto& s = *ProtSettings->ui;
  RunSettings(
      2, "CAN Settings",
      [&] {
        s.edCanId->setText(Latin1(p.getCardID()));
        s.cbCanBaud->setCurrentIndex(static_cast<int>(p.getBaudRate()));
        s.edCanTout->setText(QString::number(p.getTimeOut()));
        s.cbCanWait->setChecked(p.getWaitTout());
      },
      [&] {
        p.setCardId(s.edCanId->text().toLatin1().toStdString());
        // A text that names no entry keeps the current rate: no index outside the table is written.
        if (const int baud = EnteredBaud(*s.cbCanBaud); baud >= 0) p.setBaudRate(static_cast<TCanBaudRate>(baud));
        p.setTimeOut(StrToInt(s.edCanTout->text().toStdString()));
        p.setWaitTout(s.cbCanWait->isChecked());
      });
}

void TfrmTarnwick::btnPBSsettClick() {
  auto& p = ProtSel1->PBS();
  auto& s = *ProtSettings->ui;
  RunSettings(
      3, "PBS Settings",
      [&] {
        s.edPBSMasteraddr->setText(QString::number(p.getMasteraddr()));
        s.cbPBSbaud->setCurrentIndex(static_cast<int>(p.getBaudRate()));
        s.edPBStout->setText(QString::number(p.getTimeOut()));
      },
      [&] {
        // The master address keeps its low 8 bits, so "300" becomes 44.
        p.setMasterAddr(static_cast<uint8_t>(StrToInt(s.edPBSMasteraddr->text().toStdString())));
        if (const int baud = EnteredBaud(*s.cbPBSbaud); baud >= 0) p.setBaudRate(static_cast<TPbsBaudRate>(baud));
        p.setTimeOut(StrToInt(s.edPBStout->text().toStdString()));
      });
}

// Card box item i stands for card number i+1, so card 1 is item 0.
void TfrmTarnwick::btnIBSsettClick() {
  auto& p = ProtSel1->IBS();
  auto& s = *ProtSettings->ui;
  RunSettings(
      4, "IBS Settings", [&] { s.cbIbsCardno->setCurrentIndex(p.getCardNo() - 1); },
      [&] { p.setCardNo(s.cbIbsCardno->currentIndex() + 1); });
}

// ---------------------------------------------------------------- service composer

void TfrmTarnwick::speServiceChange() {
  const int service = ui->speService->value();
  // The jump sets the spin again, which re-enters this handler with a used number; the fields are
  // laid out on that second call.
  if (const auto to = ServiceComposer::SkipTo(service)) {
    ui->speService->setValue(*to);  // runs this handler again
    return;
  }
  auto& u = *ui;
  QWidget* all[] = {u.labAddress, u.labData1, u.labData2, u.labServ13Fkt, u.EdAddress, u.edData1, u.EdData2,
                    u.cbServ13Fkt, u.labPD1,  u.labPD2,   u.labPD3,       u.labPD4,    u.edPD1,   u.edPD2,
                    u.edPD3,       u.edPD4};
  // Everything is hidden first; a number that Fields does not know leaves all fields hidden.
  for (QWidget* w : all) w->hide();
  const auto f = ServiceComposer::Fields(service);
  if (!f) return;
  auto field = [](QLabel* label, QWidget* edit, const char* caption) {
    // An empty caption skips both the label and its edit.
    if (!*caption) return;
    label->setText(caption);
    label->adjustSize();
    label->show();
    edit->show();
  };
  field(u.labAddress, u.EdAddress, f->labAddress);
  field(u.labData1, u.edData1, f->labData1);
  field(u.labData2, u.EdData2, f->labData2);
  // EdData2 is overwritten only when the service gives a preset; otherwise it keeps the operator's
  // text.
  if (f->EdData2Text) u.EdData2->setText(f->EdData2Text);
  if (f->Serv13Fkt) {
    u.labServ13Fkt->show();
    u.cbServ13Fkt->show();
    // The function list starts again at its first item each time service 13 is chosen.
    u.cbServ13Fkt->setCurrentIndex(0);
  }
  QLabel* pdLabels[] = {u.labPD1, u.labPD2, u.labPD3, u.labPD4};
  QLineEdit* pdEdits[] = {u.edPD1, u.edPD2, u.edPD3, u.edPD4};
  // PDCount is at most 4 in Fields, matching the four label and edit pairs.
  for (int i = 0; i < f->PDCount; ++i) {
    pdLabels[i]->show();
    pdEdits[i]->show();
  }
}

bool TfrmTarnwick::FillServRec(int32_t Service, TServRec& ServRec) {
  // Every entry text is copied, hidden ones included; the composer reads only those the service
  // uses.
  TServiceEntries e;
  e.EdAddress = ui->EdAddress->text().toStdString();
  e.edData1 = ui->edData1->text().toStdString();
  e.EdData2 = ui->EdData2->text().toStdString();
  e.Serv13Fkt = ui->cbServ13Fkt->currentIndex();
  e.edPD = {ui->edPD1->text().toStdString(), ui->edPD2->text().toStdString(), ui->edPD3->text().toStdString(),
            ui->edPD4->text().toStdString()};
  return ServiceComposer::FillServRec(Service, e, ServRec);
}

void TfrmTarnwick::btnComunicateClick() {
  const int32_t inv = ui->speComInvAdr->value();
  const int32_t service = ui->speService->value();
  const bool isRead = ui->rbRead->isChecked();
  // The record starts all zero, so fields the service leaves alone go out as zero.
  TServRec rec{};
  if (!FillServRec(service, rec)) {
    Message(TMsgKind::Error, ServiceComposer::NotImplemented);
    return;
  }
  auto failed = [&](int32_t code) {
    Message(TMsgKind::Error, QString("Error starting service:\n") + Latin1(ErrorText(code)));
  };
  // When waiting, the request is logged before the blocking call with handle 0, which prints "Wait
  // service", and the answer is logged when the call returns. Otherwise the request is logged only
  // after a successful send, with the returned handle as InvId.
  if (ui->chbWait->isChecked()) {
    AddLine(" ");
    ShowTransmittedTel(isRead, inv, service, 0, rec);
    TRecTel tel{};
    const int32_t r = isRead ? ProtSel1->WaitRdReq(inv, service, rec, tel) : ProtSel1->WaitWrReq(inv, service, rec, tel);
    // A negative result is an error code, shown through ErrorText.
    if (r < 0)
      failed(r);
    else
      ShowReceivedTel(tel);
  } else {
    const int32_t r = isRead ? ProtSel1->SendRdReq(inv, service, rec) : ProtSel1->SendWrReq(inv, service, rec);
    if (r < 0) return failed(r);
    AddLine(" ");
    ShowTransmittedTel(isRead, inv, service, r, rec);
  }
}

// ---------------------------------------------------------------- request monitor

std::string TfrmTarnwick::ErrorText(int32_t Code) const { return MonitorText::ErrorText(Code); }

std::string TfrmTarnwick::HexOrDecText(int32_t Value) const {
  return MonitorText::HexOrDecText(Value, ui->cbHexDisplay->isChecked());
}

void TfrmTarnwick::AddLine(const std::string& line) {
  // The memo starts with one empty line; every line goes below the last one.
  QTextCursor c(ui->meMonitor->document());
  c.movePosition(QTextCursor::End);
  c.insertBlock();
  c.insertText(Latin1(line));
  // Each new line scrolls the monitor to the bottom.
  ui->meMonitor->verticalScrollBar()->setValue(ui->meMonitor->verticalScrollBar()->maximum());
}

namespace {
// Time with milliseconds, for example "14:03:07:042".
std::string TimeStamp() { return QTime::currentTime().toString("hh:mm:ss:zzz").toStdString(); }
}  // namespace

void TfrmTarnwick::ProtSel1RspAvail(platform::TComponent*, TRecTel ReceivedTel) {
  const TRecTel tel = ReceivedTel;
  AddLine(" ");
  ShowReceivedTel(tel);
}

void TfrmTarnwick::ShowTransmittedTel(bool IsRead, int32_t Inv, int32_t Service, int32_t Handle,
                                      const TServRec& ServRec) {
  AddLine("Transmitted: " + TimeStamp());
  // A handle of zero or below prints "Wait service" instead of a request id.
  AddLine(std::string("Request") + (IsRead ? " / Read" : " / Write") +
          (Handle <= 0 ? std::string(" / InvId: Wait service") : " / InvId: " + std::to_string(Handle)) +
          " / Inverter: " + std::to_string(Inv) + " / Service: " + std::to_string(Service));
  ShowReqData(Service, ServRec);
}

void TfrmTarnwick::ShowReceivedTel(const TRecTel& Tel) {
  AddLine("Received: " + TimeStamp());
  AddLine(std::string(Tel.IsRequest ? "Request" : "Response") + (Tel.IsRead ? " / Read" : " / Write") +
          " / InvId: " + std::to_string(Tel.ReqId) + " / Inverter: " + std::to_string(Tel.InvAdr) +
          " / Service: " + std::to_string(Tel.Service) + " / Ack: " + ErrorText(Tel.Ack));
  // Data lines are shown only when Ack is 0, or for services 48 and above whatever the Ack.
  if (Tel.Ack == 0 || Tel.Service >= 48) {
    if (Tel.IsRequest)
      ShowReqData(Tel.Service, Tel.ServRec);
    else
      ShowRspData(Tel.Service, Tel.ServRec);
  }
}

void TfrmTarnwick::ShowReqData(int32_t Service, const TServRec& ServRec) {
  if (auto line = MonitorText::ShowReqData(Service, ServRec, ui->cbHexDisplay->isChecked())) AddLine(*line);
}

void TfrmTarnwick::ShowRspData(int32_t Service, const TServRec& ServRec) {
  if (auto line = MonitorText::ShowRspData(Service, ServRec, ui->cbHexDisplay->isChecked())) AddLine(*line);
}

// Lines are removed from the top, inside one edit block, until MonitorMaxLines remain; with two
// lines too many, the two oldest go. NextBlock with KeepAnchor selects the first line together
// with its line break.
void TfrmTarnwick::meMonitorChange() {
  auto* doc = ui->meMonitor->document();
  if (doc->blockCount() <= MonitorMaxLines) return;
  QTextCursor c(doc);
  c.beginEditBlock();
  while (doc->blockCount() > MonitorMaxLines) {
    c.movePosition(QTextCursor::Start);
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
  c.endEditBlock();
}

}  // namespace zov::demo
