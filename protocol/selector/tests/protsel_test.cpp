// The selector with its real drivers: the offline driver, DIN 66019 II on a virtual serial line, QBX7
// on a virtual line, TCP on loopback and the stand-in CAN library.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "platform/tests/support/Pump.h"
#include "protocol/ansi/Ansi.h"
#include "protocol/common/Offline.h"
#include "protocol/common/tests/support/Records.h"
#include "protocol/ip/Ip.h"
#include "protocol/ip/tests/support/IpSim.h"
#include "protocol/pbs/Pbs.h"
#include "protocol/qbx7/Qbx7.h"
#include "protocol/selector/ProtSel.h"
#include "sim/ansi/SimulatedAnsiLine.h"
#include "sim/model/InverterModel.h"
#include "sim/ibs/IbsPcpDevice.h"
#include "sim/ibs/ibddi/IbsSim.h"
#include "sim/pbs/DpSlave.h"
#include "sim/pbs/papi/PapiSim.h"
#include "sim/qbx7/Qbx7Responder.h"

using namespace zov;
using namespace zov::testsupport;
namespace pf = zov::platform;

namespace {

constexpr uint8_t kAnsiCom = 4;  // COM5
constexpr uint8_t kQbx7Com = 5;  // COM6

struct SelFixture : ::testing::Test {
  std::unique_ptr<TProtSel> sel = std::make_unique<TProtSel>(nullptr);
  std::vector<TRecTel> answers;
  std::vector<pf::TComponent*> senders;

  void SetUp() override {
    sel->OnRspAvail = [this](pf::TComponent* sender, TRecTel tel) {
      senders.push_back(sender);
      answers.push_back(tel);
    };
  }
  bool waitAnswers(std::size_t n, uint32_t ms = 5000) {
    return pumpUntil([&] { return answers.size() >= n; }, ms);
  }
  // The DIN 66019 II driver on a simulated line at 115200 Bd.
  std::unique_ptr<sim::SimulatedAnsiLine> ansiLine() {
    auto line = std::make_unique<sim::SimulatedAnsiLine>(kAnsiCom, 115200);
    sel->Ansi().setComport(static_cast<TComPort>(kAnsiCom));
    sel->Ansi().setBaudrate(TBaudRate::B_115200);
    sel->Ansi().setTimeOut(500);
    return line;
  }
  tCustomZovProt& driver(TProt p) { return *sel->Driver(p); }
};

int32_t valueOf(sim::InverterModel& model, uint16_t address) {
  int32_t v = 0;
  EXPECT_EQ(model.readValue(address, -1, v), 0);
  return v;
}

TEST_F(SelFixture, NewSelectorServesEveryAddressOffline) {
  pf::VirtualTime vt;
  const std::vector<std::string> names{"fQbx7", "fAnsi", "fIbs", "fIp", "fCan", "fPbs", "fOffline"};
  for (const std::string& n : names) EXPECT_NE(sel->FindComponent(n), nullptr) << n;
  EXPECT_EQ(driver(TProt::prOffline).getTimeOut(), 10);
  for (TProt p : {TProt::prANSI, TProt::prQBX7, TProt::prIBS, TProt::prIP, TProt::prCAN, TProt::prPBS})
    EXPECT_FALSE(driver(p).getActiveState()) << static_cast<int>(p);
  EXPECT_TRUE(driver(TProt::prOffline).getActiveState());
  for (int a = 0; a <= 239; ++a) {
    ASSERT_EQ(sel->getInvProt(a), TProt::prOffline) << a;
    ASSERT_EQ(sel->getActInvProt(a), TProt::prOffline) << a;
  }
  EXPECT_EQ(sel->getRetryCnt(), 0);
  EXPECT_EQ(driver(TProt::prANSI).getRetryCnt(), 5);
  EXPECT_EQ(sel->getVersion(), "Protocol Selector\r\nVersion: 1.5\r\nDate: 13.12.2002");
  for (int i = 0; i < TProtSel::SlotCount; ++i) {
    EXPECT_EQ(sel->Slot(i).Prot, TProt::prOffline);
    EXPECT_EQ(sel->Slot(i).ReqId, 0);
  }

  const uint64_t start = pf::NowMicros();
  EXPECT_EQ(sel->SendRdReq(17, 0, valueRec(1)), 1);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_GE(pf::NowMicros() - start, 10'000u);
  EXPECT_EQ(senders[0], sel.get());
  EXPECT_EQ(answers[0].ReqId, 1);
  EXPECT_EQ(answers[0].Ack, ack::Offline);
  EXPECT_EQ(answers[0].InvAdr, 17);
  EXPECT_EQ(sel->Slot(0).ReqId, -1) << "the answered slot is free again";
}

TEST_F(SelFixture, RoutesToAnOpenLineAndFallsBackOfflineForOneThatFails) {
  auto ansi = ansiLine();
  pf::SetComPortPath(kQbx7Com, "vline:no-such-line");
  sel->Qbx7().setComport(static_cast<TComPort>(kQbx7Com));

  sel->setInvProt(1, TProt::prANSI);
  sel->setInvProt(9, TProt::prQBX7);
  EXPECT_EQ(sel->getInvProt(1), TProt::prANSI);
  EXPECT_EQ(sel->getActInvProt(1), TProt::prANSI);
  EXPECT_EQ(sel->getInvProt(9), TProt::prQBX7);
  EXPECT_EQ(sel->getActInvProt(9), TProt::prOffline);
  EXPECT_EQ(&sel->AssignedProt(9), sel->Driver(TProt::prOffline));

  // Asynchronous and blocking requests reach the inverter on the open line.
  EXPECT_EQ(sel->SendRdReq(1, 0, valueRec(1)), 1);
  EXPECT_EQ(sel->SendRdReq(9, 0, valueRec(1)), 2);
  ASSERT_TRUE(waitAnswers(2));
  for (const TRecTel& t : answers) {
    if (t.InvAdr == 1) {
      EXPECT_EQ(t.ReqId, 1);
      EXPECT_EQ(t.Ack, 0);
      EXPECT_EQ(t.ServRec.as<TSrvValueMask>().Data, valueOf(ansi->model(), 1));
    } else {
      EXPECT_EQ(t.ReqId, 2);
      EXPECT_EQ(t.Ack, ack::Offline);
    }
  }
  TRecTel tel{};
  EXPECT_EQ(sel->WaitWrReq(1, 0, valueRec(2, 1, 321), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(valueOf(ansi->model(), 2), 321);
  EXPECT_EQ(sel->WaitRdReq(9, 0, valueRec(1), tel), 0);
  EXPECT_EQ(tel.Ack, ack::Offline);
  EXPECT_EQ(answers.size(), 2u) << "blocking calls raise no event";

  // Assigning the same protocol again tries the failed line again, now that its port exists.
  auto line = pf::VirtualLine::Create();
  pf::SetComPortPath(kQbx7Com, line->path());
  sel->setInvProt(9, TProt::prQBX7);
  EXPECT_EQ(sel->getActInvProt(9), TProt::prQBX7);

  // Withdrawing the last address of a protocol closes its line; the others stay open.
  sel->setInvProt(1, TProt::prOffline);
  EXPECT_FALSE(driver(TProt::prANSI).getActiveState());
  EXPECT_TRUE(driver(TProt::prQBX7).getActiveState());
  sel->setInvProt(9, TProt::prOffline);
  EXPECT_FALSE(driver(TProt::prQBX7).getActiveState());
  pf::SetComPortPath(kQbx7Com, "");
}

TEST_F(SelFixture, AddressesOutsideTheTableAndUnknownProtocolsAreServedOffline) {
  auto ansi = ansiLine();
  sel->setInvProt(1, TProt::prANSI);
  struct Case {
    int32_t InvAdr;
    TProt assign;
  } cases[] = {{240, TProt::prANSI}, {-1, TProt::prANSI}, {100000, TProt::prANSI}, {5, static_cast<TProt>(7)},
               {6, static_cast<TProt>(255)}};
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.InvAdr);
    sel->setInvProt(c.InvAdr, c.assign);
    const bool inTable = c.InvAdr >= 0 && c.InvAdr <= 239;
    EXPECT_EQ(sel->getInvProt(c.InvAdr), inTable ? c.assign : TProt::prOffline);
    EXPECT_EQ(sel->getActInvProt(c.InvAdr), TProt::prOffline);
    const int32_t slot = sel->SendWrReq(c.InvAdr, 0, valueRec(1));
    ASSERT_GT(slot, 0);
    ASSERT_TRUE(waitAnswers(++expected));
    EXPECT_EQ(answers.back().ReqId, slot);
    EXPECT_EQ(answers.back().Ack, ack::Offline);
    EXPECT_EQ(answers.back().InvAdr, c.InvAdr);
  }
  EXPECT_TRUE(driver(TProt::prANSI).getActiveState()) << "an unknown protocol closes no line";
}

TEST_F(SelFixture, SlotsAreTakenInTurnAndAnAnswerWhoseSlotWasTakenOverKeepsItsDriverId) {
  auto ansi = ansiLine();
  sel->Ansi().setTimeOut(3000);
  sel->setInvProt(1, TProt::prANSI);
  ansi->responder().queueFault(sim::AnsiResponder::Fault::Silence);
  // Slot 1: a DIN 66019 II request that stays unanswered until its time-out.
  ASSERT_EQ(sel->SendRdReq(1, 0, valueRec(1)), 1);
  EXPECT_EQ(sel->Slot(0).Prot, TProt::prANSI);
  const int32_t ansiId = sel->Slot(0).ReqId;
  // Slots 2..64, then 1 again, on the offline driver, each answered before the next.
  for (int32_t want = 2; want <= 65; ++want) {
    const int32_t slot = sel->SendRdReq(50, 3, valueRec(1));
    ASSERT_EQ(slot, want > 64 ? 1 : want);
    ASSERT_TRUE(waitAnswers(answers.size() + 1));
    ASSERT_EQ(answers.back().InvAdr, 50);
    ASSERT_EQ(answers.back().ReqId, slot);
  }
  ASSERT_TRUE(waitAnswers(65, 6000));
  const TRecTel& late = answers.back();
  EXPECT_EQ(late.InvAdr, 1);
  EXPECT_EQ(late.Ack, rc::Timeout);
  EXPECT_EQ(late.ReqId, ansiId) << "no slot holds it any more: the driver's own id";
}

TEST_F(SelFixture, AnswerToARequestMadeOnTheDriverItselfKeepsItsId) {
  pf::VirtualTime vt;
  // The offline driver's next id is 2 after one request through the selector.
  ASSERT_EQ(sel->SendRdReq(3, 0, valueRec(1)), 1);
  ASSERT_TRUE(waitAnswers(1));
  const int32_t direct = driver(TProt::prOffline).SendRdReq(3, 0, valueRec(1));
  ASSERT_EQ(direct, 2);
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answers[1].ReqId, 2);
  EXPECT_EQ(senders[1], sel.get());
}

TEST_F(SelFixture, AnswersAreMatchedToTheFirstSlotHoldingTheirDriverAndId) {
  // Telegrams handed straight to the bindings the selector gave its drivers, in this order.
  struct Case {
    TProt from;
    int32_t driverId;
    int32_t delivered;
  } cases[] = {
      {TProt::prANSI, 0, 0},        // no slot holds the DIN 66019 II driver
      {TProt::prOffline, 0, 1},     // a new selector's slots all hold (offline, 0)
      {TProt::prOffline, 0, 2},     // slot 1 was freed by the first: the next one holds it
      {TProt::prOffline, -1, 1},    // a freed slot holds (offline, -1)
      {TProt::prOffline, 1000, 1000},
      {TProt::prIP, -7, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driverId);
    tCustomZovProt& drv = driver(c.from);
    TRecTel tel{};
    tel.ReqId = c.driverId;
    drv.getOnRspAvail()(&drv, tel);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().ReqId, c.delivered);
    EXPECT_EQ(senders.back(), sel.get());
  }
  EXPECT_EQ(sel->Slot(0).ReqId, -1);
  EXPECT_EQ(sel->Slot(1).ReqId, -1);
  EXPECT_EQ(sel->Slot(2).ReqId, 0);
}

TEST_F(SelFixture, RetryCountIsTakenWithinItsBounds) {
  struct Case {
    int32_t value;
    int32_t stored;
    int32_t drivers;
  } cases[] = {{7, 7, 7}, {0, 0, 1}, {49, 49, 49}, {50, 49, 49}, {-1, 49, 49}, {1000, 49, 49}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    sel->setRetryCnt(c.value);
    EXPECT_EQ(sel->getRetryCnt(), c.stored);
    for (TProt p : {TProt::prANSI, TProt::prQBX7, TProt::prIBS, TProt::prIP, TProt::prCAN, TProt::prPBS})
      EXPECT_EQ(driver(p).getRetryCnt(), c.drivers);
    EXPECT_EQ(driver(TProt::prOffline).getRetryCnt(), 5) << "the offline driver is left alone";
  }
}

TEST_F(SelFixture, InterBusAddressesAreServedThroughTheBoard) {
  pf::VirtualTime vt;  // the board is driven by the calls alone: its waits pass in virtual time
  pf::SetLibrarySearchDir(ZOV_IBDDI_DIR);
  ibssim::SimControl::Reset();
  ibssim::SimControl::SetClock(&pf::NowMicros);
  auto model = std::make_shared<sim::InverterModel>();
  sim::InverterModel::fillSample(*model);
  ibssim::SimControl::AttachDevice(1, std::make_shared<sim::IbsPcpDevice>(model));  // inverter 2
  sel->IBS().setCardNo(1);
  sel->setInvProt(2, TProt::prIBS);
  ASSERT_EQ(sel->getActInvProt(2), TProt::prIBS);
  const int32_t slot = sel->SendRdReq(2, 0, valueRec(1));
  ASSERT_EQ(slot, 1);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].ReqId, slot);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(answers[0].ServRec.as<TSrvValueMask>().Data, valueOf(*model, 1));
  TRecTel tel{};
  EXPECT_EQ(sel->WaitWrReq(2, 0, valueRec(2, 1, 77), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(valueOf(*model, 2), 77);
  sel->setInvProt(2, TProt::prOffline);
  EXPECT_FALSE(driver(TProt::prIBS).getActiveState());
  pf::SetLibrarySearchDir("");
}

TEST_F(SelFixture, ProfibusSlaveListIsRebuiltAndItsLineReopenedOnlyWhenTheAddressesChange) {
  pf::VirtualTime vt;  // the stand-in card runs in the calls alone: waits pass in virtual time
  pf::SetLibrarySearchDir(ZOV_PAPI_DIR);
  papi::SimControl::Reset();
  auto model = std::make_shared<sim::InverterModel>();
  sim::InverterModel::fillSample(*model);
  for (uint8_t station : {3, 7}) papi::SimControl::AttachSlave(std::make_shared<sim::DpSlave>(station, model));
  auto& pbs = static_cast<tPBS&>(driver(TProt::prPBS));
  const auto opens = [] { return papi::SimControl::CallCount("profi_get_versions"); };
  using List = std::vector<std::string>;

  struct Step {
    int32_t InvAdr;
    TProt prot;
    List slaves;
    bool reopened;
  } steps[] = {
      {3, TProt::prPBS, {"3"}, true},
      {7, TProt::prPBS, {"3", "7"}, true},
      {9, TProt::prANSI, {"3", "7"}, false},  // the list still matches: the line stays as it is
      {200, TProt::prPBS, {"3", "7"}, true},  // no Profibus station: never in the list
      {7, TProt::prPBS, {"3", "7"}, false},   // already Profibus and served by it: nothing happens
      {10, TProt::prANSI, {"3", "7"}, true},  // so every later configuration reopens the line
      {200, TProt::prOffline, {"3", "7"}, false},
      {3, TProt::prOffline, {"7"}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.InvAdr);
    const int before = opens();
    sel->setInvProt(s.InvAdr, s.prot);
    EXPECT_TRUE(pbs.getActiveState());
    EXPECT_EQ(pbs.getSlaveList(), s.slaves);
    EXPECT_EQ(opens() - before, s.reopened ? 1 : 0);
  }
  EXPECT_EQ(sel->getActInvProt(7), TProt::prPBS);
  TRecTel tel{};
  EXPECT_EQ(sel->WaitRdReq(7, 0, valueRec(1), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, valueOf(*model, 1));
  // An address above 124 routes to the open Profibus line, whose driver has no such slave.
  sel->setInvProt(130, TProt::prPBS);
  EXPECT_EQ(sel->getActInvProt(130), TProt::prPBS);
  const int32_t r = sel->WaitRdReq(130, 0, valueRec(1), tel);
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(r, 0) << "the blocking call itself ran: its answer is the time-out";

  sel->setInvProt(7, TProt::prOffline);
  sel->setInvProt(130, TProt::prOffline);
  EXPECT_FALSE(pbs.getActiveState()) << "no address uses Profibus";
  pf::SetLibrarySearchDir("");
}

TEST_F(SelFixture, RequestsFromAnInverterArePassedOnAndAnswered) {
  auto line = pf::VirtualLine::Create();
  pf::SetComPortPath(kQbx7Com, line->path());
  sim::InverterModel model;
  sim::InverterModel::fillSample(model);
  sim::Qbx7Responder inverter(model, sim::VirtualLineLink(*line, 38400));
  sel->Qbx7().setComport(static_cast<TComPort>(kQbx7Com));
  sel->Qbx7().setBaudrate(TBaudRate::B_38400);
  std::vector<TRecTel> requests;
  sel->OnReqAvail = [&](pf::TComponent* sender, TRecTel tel) {
    EXPECT_EQ(sender, sel.get());
    requests.push_back(tel);
  };
  sel->setInvProt(0, TProt::prQBX7);
  ASSERT_EQ(sel->getActInvProt(0), TProt::prQBX7);
  const int id = inverter.sendRequest(0, false, {0x00, 0x01, 0x01});
  ASSERT_TRUE(pumpUntil([&] { return !requests.empty(); }));
  const TRecTel r = requests[0];
  EXPECT_TRUE(r.IsRequest);
  EXPECT_TRUE(r.IsRead);
  EXPECT_EQ(r.ReqId, id) << "a request keeps the driver's id: it takes no slot";
  EXPECT_EQ(r.ServRec.as<TSrvValueMask>().Address, 0x0001);
  // Only the QBX7 driver answers requests from an inverter; the offline driver refuses.
  EXPECT_EQ(sel->SendRdRsp(r.InvAdr, r.ReqId, r.Service, 0, valueRec(1, 1, 1000)), 0);
  const auto answer = inverter.waitAnswer(id, std::chrono::milliseconds(2000));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->valid) << answer->problem;
  EXPECT_EQ(answer->body, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(sel->SendWrRsp(77, 1, 0, 0, valueRec(1)), rc::InvalidService);
  EXPECT_TRUE(answers.empty());
  pf::SetComPortPath(kQbx7Com, "");
}

TEST_F(SelFixture, AnswersRaisedWhileALineOpensAreDeliveredAndMayConfigureAgain) {
  auto ansi = ansiLine();
  // The Profibus start-up runs the message loop for some ticks of 55 ms inside setInvProt.
  pf::SetLibrarySearchDir(ZOV_PAPI_DIR);
  papi::SimControl::Reset();
  auto model = std::make_shared<sim::InverterModel>();
  sim::InverterModel::fillSample(*model);
  papi::SimControl::AttachSlave(std::make_shared<sim::DpSlave>(3, model));
  ASSERT_EQ(sel->SendRdReq(20, 0, valueRec(1)), 1);  // offline answers, due in 10 ms
  ASSERT_EQ(sel->SendRdReq(21, 0, valueRec(1)), 2);
  bool opening = false;
  int raisedWhileOpening = 0;
  sel->OnRspAvail = [&](pf::TComponent*, TRecTel tel) {
    answers.push_back(tel);
    raisedWhileOpening += opening;
    // A handler that calls the selector back while setInvProt runs ...
    if (tel.ReqId == 1) {
      EXPECT_EQ(sel->SendRdReq(22, 0, valueRec(1)), 3);
    }
    // ... and one that assigns another protocol meanwhile: its line opens in the same setInvProt.
    if (tel.ReqId == 2) sel->setInvProt(1, TProt::prANSI);
  };
  opening = true;
  sel->setInvProt(3, TProt::prPBS);
  opening = false;
  ASSERT_TRUE(waitAnswers(3));
  EXPECT_GE(raisedWhileOpening, 2) << "the start-up ran the message loop";
  EXPECT_EQ(sel->getActInvProt(3), TProt::prPBS);
  EXPECT_EQ(sel->getActInvProt(1), TProt::prANSI);
  EXPECT_EQ(static_cast<tPBS&>(driver(TProt::prPBS)).getSlaveList(), std::vector<std::string>{"3"});
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[static_cast<std::size_t>(i)].ReqId, i + 1);
    EXPECT_EQ(answers[static_cast<std::size_t>(i)].InvAdr, 20 + i);
  }
  TRecTel tel{};
  EXPECT_EQ(sel->WaitRdReq(1, 0, valueRec(1), tel), 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, valueOf(ansi->model(), 1));
  EXPECT_EQ(sel->WaitRdReq(3, 0, valueRec(1), tel), 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, valueOf(*model, 1));
  sel.reset();
  pf::SetLibrarySearchDir("");
}

TEST_F(SelFixture, AssigningTheSameProtocolWhileItsLineOpensAsksForNoFurtherPass) {
  // A TCP connect that neither succeeds nor fails: the opening waits ten times the time-out, 0.5 s,
  // running the message loop.
  IpInverters inverters;
  ASSERT_TRUE(inverters.server.startTcp("127.0.0.1", 0));
  inverters.server.setStallConnections(true);
  pumpFor(50);  // the server fills its accept queue
  sel->Ip().setIpAddress("127.0.0.1");
  sel->Ip().setIpPort(inverters.server.tcpPort());
  sel->Ip().setTimeOut(50);
  // A poll loop that asserts the address's protocol before every request; the offline driver answers
  // each about 10 ms later. It gives up after kGiveUp answers, so that the opening ends in any case.
  constexpr int kGiveUp = 150;
  int asserted = 0;
  sel->OnRspAvail = [&](pf::TComponent*, TRecTel) {
    if (asserted >= kGiveUp) return;
    ++asserted;
    sel->setInvProt(7, TProt::prIP);
    sel->SendRdReq(100, 0, valueRec(1));
  };
  sel->SendRdReq(100, 0, valueRec(1));
  sel->setInvProt(7, TProt::prIP);
  // One connect wait holds at most about 50 answers; each further pass would add another 50.
  EXPECT_GE(asserted, 1) << "the handler ran while the line opened";
  EXPECT_LT(asserted, kGiveUp) << "the assertions kept the opening going";
  EXPECT_EQ(sel->getInvProt(7), TProt::prIP);
  EXPECT_EQ(sel->getActInvProt(7), TProt::prOffline);
  // Outside a line update the same assignment still tries the line again.
  sel->OnRspAvail = nullptr;
  inverters.server.setStallConnections(false);
  pumpFor(50);
  sel->setInvProt(7, TProt::prIP);
  EXPECT_EQ(sel->getActInvProt(7), TProt::prIP);
  EXPECT_TRUE(pumpUntil([&] { return inverters.server.connectionsAccepted() == 1; }));
  sel.reset();
}

TEST_F(SelFixture, AnswersRaisedDuringABlockingCallAreDeliveredAndItsOwnIsNot) {
  auto ansi = ansiLine();
  sel->setInvProt(1, TProt::prANSI);
  ansi->responder().queueFault(sim::AnsiResponder::Fault::Slow, 1, 80);
  ASSERT_EQ(sel->SendRdReq(30, 0, valueRec(1)), 1);  // offline, due in 10 ms
  int raisedInWait = 0;
  bool waiting = false;
  sel->OnRspAvail = [&](pf::TComponent*, TRecTel tel) {
    answers.push_back(tel);
    raisedInWait += waiting;
    // The handler uses the selector while the blocking call is still inside the driver.
    if (tel.ReqId == 1) {
      EXPECT_EQ(sel->SendRdReq(31, 0, valueRec(1)), 2);
      TRecTel other{};
      EXPECT_EQ(sel->WaitRdReq(1, 0, valueRec(1), other), rc::NotReady) << "the driver's wait is running";
    }
  };
  TRecTel tel{};
  waiting = true;
  const int32_t r = sel->WaitRdReq(1, 0, valueRec(1), tel);
  waiting = false;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, valueOf(ansi->model(), 1));
  EXPECT_GE(raisedInWait, 1);
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answers.size(), 2u) << "the blocking call's own answer raises nothing";
  EXPECT_EQ(answers[0].ReqId, 1);
  EXPECT_EQ(answers[1].ReqId, 2);
  EXPECT_EQ(answers[1].InvAdr, 31);
}

TEST_F(SelFixture, DestroyingTheSelectorWithRequestsPendingRaisesNothing) {
  auto ansi = ansiLine();
  sel->setInvProt(1, TProt::prANSI);
  ansi->responder().queueFault(sim::AnsiResponder::Fault::Slow, 1, 50);
  ASSERT_GT(sel->SendRdReq(1, 0, valueRec(1)), 0);
  ASSERT_GT(sel->SendRdReq(2, 0, valueRec(1)), 0);  // offline, due in 10 ms
  pf::Sleep(20);
  // Closing the DIN 66019 II line waits for its request in the message loop, where the offline
  // answer falls due too: neither reaches the handler of a selector being destroyed.
  sel.reset();
  pumpFor(100);
  EXPECT_TRUE(answers.empty());
}

}  // namespace
