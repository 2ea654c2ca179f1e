// The selector's property objects on the selector's own drivers: what each writer stores and what
// it passes on with the line closed and open, the line operations, and a stored selector read back
// through the writers and written out again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ComponentText.h"
#include "platform/DynamicLibrary.h"
#include "platform/PropertyTable.h"
#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "platform/tests/support/Pump.h"
#include "protocol/common/tests/support/Records.h"
#include "protocol/ibs/Ibs.h"
#include "protocol/pbs/Pbs.h"
#include "protocol/ip/tests/support/IpSim.h"
#include "protocol/selector/ProtSel.h"
#include "sim/ansi/SimulatedAnsiLine.h"
#include "sim/can/CanOpenNode.h"
#include "sim/can/nican/NiCanSim.h"

using namespace zov;
using namespace zov::testsupport;
namespace pf = zov::platform;

namespace {

constexpr uint8_t kAnsiCom = 6;  // COM7
constexpr uint8_t kQbx7Com = 7;  // COM8

// A selector whose four lines can be opened against simulated peers.
struct PropFixture : ::testing::Test {
  // The ANSI line is a simulated peer at 9600 baud, the Qbx7 line a virtual line that SetUp maps
  // onto kQbx7Com, the IP peer a loopback server, and CAN a simulated card with a CANopen node on
  // CAN0.
  sim::SimulatedAnsiLine ansiLine{kAnsiCom, 9600};
  std::unique_ptr<pf::VirtualLine> qbx7Line = pf::VirtualLine::Create();
  IpInverters ip;
  std::unique_ptr<TProtSel> sel;

  void SetUp() override {
    pf::SetComPortPath(kQbx7Com, qbx7Line->path());
    // The server must be listening before makeSelector, which copies its port into the Ip
    // settings.
    ASSERT_TRUE(ip.server.startTcp("127.0.0.1", 0));
    nican::SimControl::Reset();
    pf::SetLibrarySearchDir(ZOV_NICAN_DIR);
    auto model = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*model);
    nican::SimControl::AttachNode("CAN0", std::make_shared<sim::CanOpenNode>(4, model));
    makeSelector();
  }
  // The old selector is destroyed first, so its drivers are gone before a new one is configured
  // for the same COM ports and server.
  void makeSelector() {
    sel.reset();
    sel = std::make_unique<TProtSel>(nullptr);
    sel->Ansi().setComport(static_cast<TComPort>(kAnsiCom));
    sel->Qbx7().setComport(static_cast<TComPort>(kQbx7Com));
    sel->Ip().setIpAddress("127.0.0.1");
    sel->Ip().setIpPort(ip.server.tcpPort());
  }
  // The selector goes before the port map and library directory it used are cleared.
  void TearDown() override {
    sel.reset();
    pf::SetComPortPath(kQbx7Com, "");
    pf::SetLibrarySearchDir("");
  }
  // The four property objects whose lines the simulated peers can open; IBS and PBS are left out.
  std::vector<TTOProp*> lines() { return {&sel->Ansi(), &sel->Qbx7(), &sel->Ip(), &sel->Can()}; }
};

TEST_F(PropFixture, NewPropertyObjectsHoldTheirDriversSettings) {
  TProtSel fresh(nullptr);
  // Each case pairs the property object's name with the driver's own spelling of the same setting,
  // which differs for ModemCmd, BaudRate and CardID.
  struct Case {
    pf::TPersistent* prop;
    const char* propName;
    pf::TPersistent* drv;
    const char* drvName;
  } cases[] = {
      {&fresh.Ansi(), "TimeOut", fresh.Driver(TProt::prANSI), "TimeOut"},
      {&fresh.Ansi(), "Baudrate", fresh.Driver(TProt::prANSI), "Baudrate"},
      {&fresh.Ansi(), "Comport", fresh.Driver(TProt::prANSI), "Comport"},
      {&fresh.Ansi(), "ModemCmd", fresh.Driver(TProt::prANSI), "ModemCMD"},
      {&fresh.Qbx7(), "TimeOut", fresh.Driver(TProt::prQBX7), "TimeOut"},
      {&fresh.Qbx7(), "Baudrate", fresh.Driver(TProt::prQBX7), "Baudrate"},
      {&fresh.Qbx7(), "SendSlow", fresh.Driver(TProt::prQBX7), "SendSlow"},
      {&fresh.Ip(), "TimeOut", fresh.Driver(TProt::prIP), "TimeOut"},
      {&fresh.Ip(), "IpAddress", fresh.Driver(TProt::prIP), "IpAddress"},
      {&fresh.Ip(), "IpPort", fresh.Driver(TProt::prIP), "IpPort"},
      {&fresh.Ip(), "UDP", fresh.Driver(TProt::prIP), "UDP"},
      {&fresh.Can(), "TimeOut", fresh.Driver(TProt::prCAN), "TimeOut"},
      {&fresh.Can(), "BaudRate", fresh.Driver(TProt::prCAN), "Baudrate"},
      {&fresh.Can(), "CardID", fresh.Driver(TProt::prCAN), "CardId"},
      {&fresh.Can(), "WaitTout", fresh.Driver(TProt::prCAN), "WaitTout"},
      {&fresh.IBS(), "TimeOut", fresh.Driver(TProt::prIBS), "TimeOut"},
      {&fresh.IBS(), "CardNo", fresh.Driver(TProt::prIBS), "CardNo"},
      {&fresh.PBS(), "TimeOut", fresh.Driver(TProt::prPBS), "TimeOut"},
      {&fresh.PBS(), "BaudRate", fresh.Driver(TProt::prPBS), "Baudrate"},
      {&fresh.PBS(), "Masteraddr", fresh.Driver(TProt::prPBS), "Masteraddr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prop->ClassName()) + "." + c.propName);
    // Equal values show the property object starts from its driver's settings, not from its own
    // zero defaults.
    EXPECT_EQ(pf::GetPropValue(*c.prop, c.propName), pf::GetPropValue(*c.drv, c.drvName));
  }
  EXPECT_EQ(fresh.Ip().getIpPort(), 8000) << "a setting that is not zero by default";
  // RTSDelay is not copied; it is 0 on both sides.
  EXPECT_EQ(fresh.Ansi().getRTSDelay(), 0);
}

// Each writer stores the value; the driver then holds `closed` or `open` depending on its line.
struct WriterCase {
  const char* object;  // Ansi, Qbx7, Ip, Can
  const char* prop;
  // Written through the property table and read back unchanged from the property object in every
  // case.
  pf::TPropValue value;
  const char* drvProp;
  // When false, the driver keeps its earlier value while the line is open.
  bool passedWhileOpen;  // the driver takes it while its line is open
};

TEST_F(PropFixture, WritersStoreAndPassOnByTheirLinesRules) {
  // Any name other than the first three falls through to Can.
  const auto obj = [this](std::string_view name) -> TTOProp& {
    if (name == "Ansi") return sel->Ansi();
    if (name == "Qbx7") return sel->Qbx7();
    if (name == "Ip") return sel->Ip();
    return sel->Can();
  };
  const auto drv = [this](TTOProp& p) -> pf::TPersistent& { return *p.Driver(); };
  using V = pf::TPropValue;
  const std::vector<WriterCase> cases = {
      {"Ansi", "TimeOut", V{int64_t{777}}, "TimeOut", true},
      {"Ansi", "Baudrate", V{int64_t{4}}, "Baudrate", false},  // B_19200
      {"Ansi", "Comport", V{int64_t{8}}, "Comport", false},    // Com9
      {"Ansi", "SendSlow", V{true}, "SendSlow", true},
      {"Ansi", "RTSDelay", V{int64_t{300}}, "RTSDelay", true},
      {"Ansi", "ModemCmd", V{std::string("ATD0815")}, "ModemCMD", false},  // the driver takes it closed only
      {"Qbx7", "TimeOut", V{int64_t{900}}, "TimeOut", true},
      {"Qbx7", "Baudrate", V{int64_t{7}}, "Baudrate", false},
      {"Qbx7", "SendSlow", V{true}, "SendSlow", true},
      {"Ip", "TimeOut", V{int64_t{1500}}, "TimeOut", true},
      {"Ip", "IpPort", V{int64_t{4321}}, "IpPort", false},
      {"Ip", "UDP", V{true}, "UDP", false},
      {"Ip", "IpAddress", V{std::string("127.0.0.9")}, "IpAddress", false},
      {"Can", "TimeOut", V{int64_t{250}}, "TimeOut", true},
      {"Can", "BaudRate", V{int64_t{12}}, "Baudrate", false},  // B_500K
      {"Can", "CardID", V{std::string("CAN7")}, "CardId", false},
      {"Can", "WaitTout", V{true}, "WaitTout", false},
  };
  // Open runs first, then closed; makeSelector gives each pass new drivers, so values written in
  // the open pass do not carry into the closed one.
  for (bool open : {true, false}) {
    // Fresh settings that the lines open with, and every line open or closed.
    makeSelector();
    // A fresh selector's lines are closed, so in the closed pass closeLine returns NotOpen and the
    // lines need no other step.
    for (TTOProp* p : lines()) ASSERT_EQ(open ? p->openline() : p->closeLine(), open ? 0 : rc::NotOpen) << p->ClassName();
    for (const WriterCase& c : cases) {
      SCOPED_TRACE(std::string(c.object) + "." + c.prop + (open ? " open" : " closed"));
      TTOProp& p = obj(c.object);
      const pf::TPropValue before = pf::GetPropValue(drv(p), c.drvProp);
      // A value equal to the driver's current one could not tell a passed write from one that was
      // dropped.
      ASSERT_NE(before, c.value) << "the case must change the value";
      pf::SetPropValue(p, c.prop, c.value);
      EXPECT_EQ(pf::GetPropValue(p, c.prop), c.value);
      // Example: Ansi.Baudrate with the line open leaves the driver at before; with the line
      // closed the driver reads 4, as the property object does.
      EXPECT_EQ(pf::GetPropValue(drv(p), c.drvProp), (!open || c.passedWhileOpen) ? c.value : before);
    }
  }
}

TEST_F(PropFixture, InterBusAndProfibusSettingsReachTheirDriversByTheirRules) {
  auto& ibs = static_cast<tIbs&>(*sel->IBS().Driver());
  auto& pbs = static_cast<tPBS&>(*sel->PBS().Driver());
  const int32_t ibsTimeOut = ibs.getTimeOut();
  sel->IBS().setTimeOut(ibsTimeOut + 100);
  EXPECT_EQ(sel->IBS().getTimeOut(), ibsTimeOut + 100);
  EXPECT_EQ(ibs.getTimeOut(), ibsTimeOut) << "the InterBus driver keeps its own";
  struct Case {
    int32_t written;
    int32_t driver;
  } cards[] = {{3, 3}, {12, 3}, {0, 3}, {8, 8}};
  for (const Case& c : cards) {
    sel->IBS().setCardNo(c.written);
    EXPECT_EQ(sel->IBS().getCardNo(), c.written);
    EXPECT_EQ(ibs.getCardNo(), c.driver) << c.written;
  }
  // Profibus settings reach the driver at once, with no line opened.
  sel->PBS().setTimeOut(900);
  sel->PBS().setBaudRate(TPbsBaudRate::B_45K45);
  sel->PBS().setMasterAddr(3);
  EXPECT_EQ(pbs.getTimeOut(), 900);
  EXPECT_EQ(pbs.getBaudRate(), TPbsBaudRate::B_45K45);
  EXPECT_EQ(pbs.getMasterAddr(), 3);
  EXPECT_EQ(sel->PBS().getBaudRate(), TPbsBaudRate::B_45K45);
  EXPECT_EQ(sel->PBS().getMasteraddr(), 3);
}

// The closed-line rule keeps no backlog: a rate written while open lives only in the property
// object, so close and reopen leave the driver at its old rate, and only a write made while closed
// reaches it.
TEST_F(PropFixture, SerialLineSettingsWrittenWhileOpenAreNotPassedLater) {
  TAnsiProp& a = sel->Ansi();
  auto& drv = static_cast<TAnsi&>(*a.Driver());
  ASSERT_EQ(a.openline(), 0);
  const TBaudRate old = drv.getBaudrate();
  a.setBaudrate(TBaudRate::B_19200);
  EXPECT_EQ(a.getBaudrate(), TBaudRate::B_19200);
  EXPECT_EQ(a.closeLine(), 0);
  EXPECT_EQ(a.openline(), 0);
  EXPECT_EQ(drv.getBaudrate(), old) << "the value was never passed";
  EXPECT_EQ(a.closeLine(), 0);
  a.setBaudrate(TBaudRate::B_19200);
  EXPECT_EQ(drv.getBaudrate(), TBaudRate::B_19200);
}

TEST_F(PropFixture, ModemCommandIsStoredTrimmedAndPassedAsWritten) {
  struct Case {
    std::string written;
    std::string stored;
  } cases[] = {{"  ATD123  ", "ATD123"}, {"\t\r\nATDT 0815 \x01", "ATDT 0815"}, {"   ", ""}, {"ATD", "ATD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    sel->Ansi().setModemCMD(c.written);
    EXPECT_EQ(sel->Ansi().getModemCmd(), c.stored);
    EXPECT_EQ(static_cast<TAnsi*>(sel->Ansi().Driver())->getModemCMD(), c.stored) << "the driver trims it itself";
  }
}

TEST_F(PropFixture, LineOperationsReportTheLinesState) {
  // Each line goes through close-before-open, open, reopen and close, checking the codes TTOProp
  // documents and that getversion mirrors the driver's non-empty text.
  for (TTOProp* p : lines()) {
    SCOPED_TRACE(p->ClassName());
    EXPECT_FALSE(p->getActive());
    EXPECT_EQ(p->closeLine(), rc::NotOpen);
    EXPECT_EQ(p->openline(), 0);
    EXPECT_TRUE(p->getActive());
    EXPECT_EQ(p->openline(), rc::AlreadyOpen);
    EXPECT_EQ(p->getversion(), p->Driver()->getVersion());
    EXPECT_FALSE(p->getversion().empty());
    EXPECT_EQ(p->closeLine(), 0);
    EXPECT_FALSE(p->getActive());
  }
  // A line that cannot open returns the driver's code.
  pf::SetComPortPath(kQbx7Com, "vline:absent");
  // The port is remapped to a line that does not exist, so the driver's own failure code comes
  // back through openline unchanged.
  EXPECT_EQ(sel->Qbx7().openline(), rc::OpenOrSendFailed);
  EXPECT_FALSE(sel->Qbx7().getActive());

  // Without a driver: -105, False and an empty text; writers only store.
  TSerialProp unbound(nullptr);
  EXPECT_EQ(unbound.openline(), rc::SystemError);
  EXPECT_EQ(unbound.closeLine(), rc::SystemError);
  EXPECT_FALSE(unbound.getActive());
  EXPECT_EQ(unbound.getversion(), "");
  // With no driver, the FDriver and FSerial checks skip forwarding and the writers only store.
  unbound.setTimeOut(5);
  unbound.setBaudrate(TBaudRate::B_2400);
  unbound.setSendSlow(true);
  EXPECT_EQ(unbound.getTimeOut(), 5);
  EXPECT_EQ(unbound.getBaudrate(), TBaudRate::B_2400);
  EXPECT_TRUE(unbound.getSendSlow());
}

// closeLine on a property object closes the driver's line without the selector; getActInvProt then
// reports offline until setInvProt configures the lines again and reopens every line some address
// uses.
TEST_F(PropFixture, LineClosedThroughItsPropertyObjectStaysClosedUntilTheNextAssignment) {
  sel->setInvProt(1, TProt::prANSI);
  ASSERT_EQ(sel->getActInvProt(1), TProt::prANSI);
  EXPECT_EQ(sel->Ansi().closeLine(), 0);
  EXPECT_EQ(sel->getActInvProt(1), TProt::prOffline);
  sel->setInvProt(2, TProt::prQBX7);
  EXPECT_EQ(sel->getActInvProt(1), TProt::prANSI) << "the next configuration opens it again";
}

TEST(StoredSelector, IsReadBackThroughTheWritersAndWrittenOutAgain) {
  // ReadComponent parses this text, sets each nested value through the property objects' writers
  // and binds OnRspAvail to the handler registered under the name given.
  const std::string stored =
      "object ProtSel1: TProtSel\n"
      "  Ansi = {\n"
      "    TimeOut = 120\n"
      "    Baudrate = B_19200\n"
      "    Comport = Com3\n"
      "    SendSlow = True\n"
      "    RTSDelay = 40\n"
      "    ModemCmd = 'ATD4711'\n"
      "  }\n"
      "  Qbx7 = {\n"
      "    TimeOut = 20000\n"
      "    Baudrate = B_57600\n"
      "    Comport = Com2\n"
      "    SendSlow = False\n"
      "    RTSDelay = 0\n"
      "  }\n"
      "  IBS = {\n"
      "    TimeOut = 300\n"
      "    CardNo = 2\n"
      "  }\n"
      "  Ip = {\n"
      "    TimeOut = 700\n"
      "    IpAddress = '192.0.2.5'\n"
      "    IpPort = 8001\n"
      "    UDP = True\n"
      "  }\n"
      "  Can = {\n"
      "    TimeOut = 400\n"
      "    CardID = 'CAN1'\n"
      "    BaudRate = B_250K\n"
      "    WaitTout = True\n"
      "  }\n"
      "  PBS = {\n"
      "    TimeOut = 500\n"
      "    BaudRate = B_1M5\n"
      "    Masteraddr = 2\n"
      "  }\n"
      "  RetryCnt = 3\n"
      "  OnRspAvail = ProtSel1RspAvail\n"
      "end\n";
  // The selector's lines are closed while it is read, so settings restricted to a closed line,
  // such as Baudrate and Comport, reach the drivers.
  TProtSel sel(nullptr);
  pf::TEventHandlers handlers;
  int answered = 0;
  handlers.Add<tOnRsp>("ProtSel1RspAvail", [&](pf::TComponent*, TRecTel) { ++answered; });
  const pf::TStoreResult r = pf::ReadComponent(sel, stored, &handlers);
  ASSERT_TRUE(r) << r.Message;
  EXPECT_EQ(sel.getName(), "ProtSel1");

  // The nested values reached the drivers through the property objects' writers.
  auto& ansi = static_cast<TAnsi&>(*sel.Driver(TProt::prANSI));
  EXPECT_EQ(ansi.getTimeOut(), 120);
  EXPECT_EQ(ansi.getBaudrate(), TBaudRate::B_19200);
  EXPECT_EQ(ansi.getComport(), TComPort::Com3);
  EXPECT_TRUE(ansi.getSendslow());
  EXPECT_EQ(ansi.getRtsDelay(), 40);
  EXPECT_EQ(ansi.getModemCMD(), "ATD4711");
  EXPECT_EQ(sel.Qbx7().getTimeOut(), 20000) << "stored as written";
  EXPECT_EQ(sel.Driver(TProt::prQBX7)->getTimeOut(), 10000) << "limited by the driver";
  auto& ip = static_cast<TIp&>(*sel.Driver(TProt::prIP));
  EXPECT_EQ(ip.getIpAddress(), "192.0.2.5");
  EXPECT_EQ(ip.getIpPort(), 8001);
  EXPECT_TRUE(ip.getUDP());
  auto& can = static_cast<TCan&>(*sel.Driver(TProt::prCAN));
  EXPECT_EQ(can.getCardId(), "CAN1");
  EXPECT_EQ(can.getBaudRate(), TCanBaudRate::B_250K);
  EXPECT_TRUE(can.getWaitTout());
  // RetryCnt 3 lies in 0..49, so the selector stores it and gives it to every driver, which the
  // ANSI driver shows.
  EXPECT_EQ(sel.getRetryCnt(), 3);
  EXPECT_EQ(ansi.getRetryCnt(), 3);
  EXPECT_EQ(sel.IBS().getCardNo(), 2);
  EXPECT_EQ(sel.PBS().getMasteraddr(), 2);

  // The bound handler is the selector's answer event.
  ASSERT_GT(sel.SendRdReq(1, 0, valueRec(1)), 0);
  ASSERT_TRUE(pumpUntil([&] { return answered == 1; }));

  // Writing out must give the same text byte for byte, including the nested objects' order, the
  // stored TimeOut 20000 rather than the driver's 10000, and the handler's name.
  EXPECT_EQ(pf::WriteComponent(sel), stored);
}

}  // namespace
