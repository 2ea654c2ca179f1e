// TAnsi against the simulated inverter on the virtual serial line. The far end is the sim's own
// reading of the telegram format, so every answer checked here went through two coders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/serial/ComPortMap.h"
#include "protocol/ansi/Ansi.h"
#include "protocol/common/tests/support/DestroyedInWait.h"
#include "protocol/common/tests/support/Records.h"
#include "protocol/common/tests/support/SlowPassHook.h"
#include "sim/ansi/SimulatedAnsiLine.h"

using namespace zov;
using namespace zov::sim;
namespace pf = zov::platform;
using Fault = AnsiResponder::Fault;

namespace {

constexpr uint8_t kCom = 3;  // COM4

struct AnsiFixture : ::testing::Test {
  std::unique_ptr<SimulatedAnsiLine> sim;
  TAnsi drv{nullptr};
  std::vector<TRecTel> answers;

  void open(bool modem = false, TBaudRate baud = TBaudRate::B_115200) {
    sim.reset();  // its destructor unmaps the COM port
    sim = std::make_unique<SimulatedAnsiLine>(kCom, static_cast<uint32_t>(baudrates[static_cast<int>(baud)]), modem);
    drv.setComport(static_cast<TComPort>(kCom));
    drv.setBaudrate(baud);
    drv.setTimeOut(200);
    drv.setOnRspAvail([this](pf::TComponent* sender, TRecTel tel) {
      EXPECT_EQ(sender, &drv);
      answers.push_back(tel);
    });
  }
  void TearDown() override {
    drv.CloseLine();
    sim.reset();
  }
  // Runs the loop until n answers arrived (bounded generously).
  void runUntil(std::size_t n, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (answers.size() < n && std::chrono::steady_clock::now() < end)
      pf::loop::HandleMessage(pf::NowMicros() + 10'000);
  }
  TRecTel read(int32_t service, const TServRec& rec, int32_t inv = 1, int32_t* result = nullptr) {
    TRecTel tel;
    const int32_t r = drv.WaitRdReq(inv, service, rec, tel);
    if (result) {
      *result = r;
    } else {
      EXPECT_EQ(r, 0);
    }
    return tel;
  }
  TRecTel write(int32_t service, const TServRec& rec, int32_t inv = 1) {
    TRecTel tel;
    EXPECT_EQ(drv.WaitWrReq(inv, service, rec, tel), 0);
    return tel;
  }
  template <class L, class F>
  static TServRec rec(F f) {
    TServRec r;
    r.modify<L>(f);
    return r;
  }
};

TEST_F(AnsiFixture, ReadsAndWritesTheMainServices) {
  open();
  ASSERT_EQ(drv.OpenLine(), 0);
  InverterModel& m = sim->model();

  auto t = read(0, rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 2; }));
  EXPECT_EQ(t.Ack, 0);
  EXPECT_EQ(t.ServRec.as<TSrvValueMask>().Data, 1501);  // set 1 of the sample

  t = write(0, rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 0b1001; l.Data = 2999; }));
  EXPECT_EQ(t.Ack, 0);
  int32_t v0 = 0, v3 = 0;
  ASSERT_EQ(m.readValue(1, 0, v0), 0);
  ASSERT_EQ(m.readValue(1, 3, v3), 0);
  EXPECT_EQ(v0, 2999);
  EXPECT_EQ(v3, 2999);

  t = write(0, rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 1; l.Data = 3001; }));
  EXPECT_EQ(t.Ack, ack::InvalidData);  // above the limit: refused by the inverter

  t = read(2, rec<TSrvLimits>([](auto& l) { l.Address = 1; }));
  EXPECT_EQ(t.ServRec.as<TSrvLimits>().LowLimit, 0);
  EXPECT_EQ(t.ServRec.as<TSrvLimits>().HighLimit, 3000);

  t = read(5, rec<TSrvScaling>([](auto& l) { l.Address = 1; }));
  EXPECT_EQ(t.ServRec.as<TSrvScaling>().Offset, -2);

  t = read(6, rec<TSrvName>([](auto& l) { l.Address = 4; l.Language = 0; }));
  EXPECT_EQ(t.ServRec.as<TSrvName>().ParamName.str(), "A parameter with a long ");  // cut to 24
  EXPECT_EQ(t.ServRec.as<TSrvName>().ParamName.Len, 24);

  t = read(9, rec<TSrvText>([](auto& l) { l.TextIndex = 1; l.SubIndex = 1; l.Language = 1; }));
  EXPECT_EQ(t.ServRec.as<TSrvText>().Text.str(), "Laeuft");
  t = read(8, rec<TSrvSegText>([](auto& l) { l.TextIndex = 1; l.SubIndex = 2; }));
  EXPECT_EQ(t.ServRec.as<TSrvSegText>().SegCode.str(), "Err  ");
  t = read(12, rec<TSrvTextDef>([](auto& l) { l.TextIndex = 1; l.Language = 0; }));
  EXPECT_EQ(t.ServRec.as<TSrvTextDef>().CntSub, 3);
  EXPECT_EQ(t.ServRec.as<TSrvTextDef>().Text.str(), "Drive state");

  t = write(-1, rec<TSrvParamWord>([](auto& l) { l.Address = 0x2000; l.Data = -7; }));
  EXPECT_EQ(t.Ack, 0);
  t = read(-1, rec<TSrvParamWord>([](auto& l) { l.Address = 0x2000; }));
  EXPECT_EQ(t.ServRec.as<TSrvParamWord>().Data, -7);

  write(16, rec<TSrvPd32>([](auto& l) { l.PD1 = 123456; l.PD2 = -1; }));
  EXPECT_EQ(m.pdIn()[0], 123456);
  m.setPdStatus(3);
  t = write(48, rec<TSrvPd32>([](auto& l) { l.PD1 = 5; l.PD2 = 6; }));
  EXPECT_EQ(t.Ack, 3);  // the status digit
  EXPECT_EQ(t.ServRec.as<TSrvPd32>().PDStatus, 3);
  EXPECT_EQ(t.ServRec.as<TSrvPd32>().PD2, 6);

  // A group write is sent and completes without any answer.
  t = write(0, rec<TSrvValueMask>([](auto& l) { l.Address = 2; l.SetMask = 1; l.Data = 77; }), 250);
  EXPECT_EQ(t.Ack, 0);
  int32_t ramp = 0;
  for (int i = 0; i < 100 && ramp != 77; ++i) {
    pf::Sleep(5);
    m.readValue(2, 0, ramp);
  }
  EXPECT_EQ(ramp, 77);
}

TEST_F(AnsiFixture, AsynchronousRequestsIdsAndStationSelection) {
  open();
  drv.setRtsDelay(-5000);  // counts as none: the hold-off must still end
  EXPECT_EQ(drv.SendRdReq(1, 0, TServRec{}), rc::ChannelClosed);
  ASSERT_EQ(drv.OpenLine(), 0);
  EXPECT_EQ(drv.OpenLine(), rc::AlreadyOpen);
  const TServRec speed = rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 1; });
  EXPECT_EQ(drv.SendRdReq(1, 0, speed), 2);  // the first id after opening
  EXPECT_EQ(drv.SendRdReq(1, 0, speed), rc::NotReady);
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].ReqId, 2);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(answers[0].ServRec.as<TSrvValueMask>().Data, 1500);

  EXPECT_EQ(drv.SendRdReq(1, 0, speed), 3);
  runUntil(2);
  sim->model().refuseNext(ack::InvalidParamAddress);
  EXPECT_EQ(drv.SendRdReq(1, 0, speed), 4);
  runUntil(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].Ack, ack::InvalidParamAddress);
  EXPECT_EQ(drv.SendRdReq(1, 0, speed), 5);
  runUntil(4);
  EXPECT_EQ(drv.SendRdReq(1, 2, TServRec{}), 6);  // unknown parameter 0: refused by the inverter
  runUntil(5);
  EXPECT_EQ(drv.SendRdReq(1, 14, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv.SendRdReq(240, 0, speed), rc::InvalidAddress);
  EXPECT_EQ(drv.SendWrReq(256, 0, speed), rc::InvalidAddress);
  EXPECT_EQ(drv.SendRdReq(1, 0, speed), 8);  // the refused service still took id 7

  runUntil(6);
  const auto seen = sim->responder().seen();
  ASSERT_EQ(seen.size(), 6u);
  // Selection on the first request, not after a success, again after a refusal.
  const std::vector<bool> selection = {true, false, false, true, false, true};
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].selection, selection[i]) << i;
  EXPECT_EQ(answers[4].Ack, ack::InvalidParamAddress);
}

TEST_F(AnsiFixture, PassingFaultsAreRetriedUpToRetryCnt) {
  struct Case {
    Fault fault;
    uint32_t param;
    int32_t finalAck;  // after RetryCnt attempts, each faulty
  };
  const std::vector<Case> cases = {
      {Fault::BadBcc, 0, rc::BlockCheckError},
      {Fault::Invalid, 0, rc::InvalidTelegram},
      {Fault::Silence, 0, rc::Timeout},
      {Fault::Garbage, 0, rc::Timeout},
      {Fault::WrongId, 0, rc::Timeout},
      {Fault::Refuse, 1, ack::DeviceNotReady},
      {Fault::LineError, pf::CE_RXPARITY, rc::Timeout},  // blocking: the attempt goes on, then times out
  };
  open();
  drv.setTimeOut(200);
  drv.setRetryCnt(3);
  ASSERT_EQ(drv.OpenLine(), 0);
  const TServRec speed = rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 1; });
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // Two faults, then the right answer: the third attempt succeeds.
    sim->responder().queueFault(c.fault, 2, c.param);
    auto before = sim->responder().requestCount();
    auto t = read(0, speed);
    EXPECT_EQ(t.Ack, 0);
    EXPECT_EQ(t.ServRec.as<TSrvValueMask>().Data, 1500);
    EXPECT_EQ(sim->responder().requestCount() - before, 3u);
    // Three faults: the attempts are used up.
    sim->responder().queueFault(c.fault, 3, c.param);
    before = sim->responder().requestCount();
    t = read(0, speed);
    EXPECT_EQ(t.Ack, c.finalAck);
    EXPECT_EQ(sim->responder().requestCount() - before, 3u);
  }
}

TEST_F(AnsiFixture, BusyStartsNewSeriesABoundedNumberOfTimes) {
  open();
  drv.setRetryCnt(2);
  ASSERT_EQ(drv.OpenLine(), 0);
  const TServRec speed = rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 1; });
  sim->responder().queueFault(Fault::Busy, 4);
  auto t = read(0, speed);
  EXPECT_EQ(t.Ack, 0);
  EXPECT_EQ(sim->responder().requestCount(), 5u);

  sim->responder().queueFault(Fault::Busy, 100);
  t = read(0, speed);
  EXPECT_EQ(t.Ack, ack::Busy);
  EXPECT_EQ(sim->responder().requestCount(), 5u + BlockingWait::MaxBusySeries);
}

TEST_F(AnsiFixture, AsynchronousFaultsComplete) {
  struct Case {
    Fault fault;
    uint32_t param;
    int32_t ack;
  };
  const std::vector<Case> cases = {
      {Fault::LineError, pf::CE_RXPARITY, rc::ParityError},
      {Fault::LineError, pf::CE_FRAME, rc::FramingError},
      {Fault::BadBcc, 0, rc::BlockCheckError},
      {Fault::Silence, 0, rc::Timeout},
      {Fault::Slow, 400, rc::Timeout},
      {Fault::Slow, 20, 0},
  };
  open();
  drv.setTimeOut(150);
  ASSERT_EQ(drv.OpenLine(), 0);
  const TServRec speed = rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 1; });
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    sim->responder().queueFault(c.fault, 1, c.param);
    answers.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GT(drv.SendRdReq(1, 0, speed), 0);
    runUntil(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Ack, c.ack);
    if (c.ack == rc::Timeout) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    }
    if (c.fault == Fault::Slow) pf::Sleep(c.param);  // let a late answer go by
  }
}

TEST_F(AnsiFixture, DirectLineTurnsRtsAroundAndSendSlowKeepsTheTelegram) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "SendSlow" : "one write");
    open(false, TBaudRate::B_9600);
    drv.setSendslow(slow);
    drv.setRtsDelay(20000);  // a hold-off long enough to see from the far end
    ASSERT_EQ(drv.OpenLine(), 0);
    sim->server().setEcho(true);  // a two-wire line: the driver must drop its own echo
    sim->server().clearLog();
    auto t = read(0, rec<TSrvValueMask>([](auto& l) { l.Address = 1; l.SetMask = 1; }));
    EXPECT_EQ(t.Ack, 0);
    EXPECT_EQ(t.ServRec.as<TSrvValueMask>().Data, 1500);
    const auto arrivals = sim->server().arrivals();
    const auto seen = sim->responder().seen();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(arrivals.size(), seen[0].raw.size());
    for (const auto& a : arrivals) EXPECT_FALSE(a.rts) << "RTS was on while the telegram came in";
    for (std::size_t i = 0; i < arrivals.size(); ++i) EXPECT_EQ(arrivals[i].byte, seen[0].raw[i]);
    bool rtsBackOn = false;
    for (int i = 0; i < 100 && !rtsBackOn; ++i) {
      rtsBackOn = sim->line().rts();
      if (!rtsBackOn) pf::Sleep(2);
    }
    EXPECT_TRUE(rtsBackOn);
    drv.CloseLine();
  }
}

TEST_F(AnsiFixture, ModemDialogue) {
  struct Case {
    AnsiModem::DialResult result;
    int32_t open;
  };
  for (const Case& c : {Case{AnsiModem::DialResult::Connect, 0}, Case{AnsiModem::DialResult::NoCarrier, -2},
                        Case{AnsiModem::DialResult::Busy, -2}, Case{AnsiModem::DialResult::Error, -2}}) {
    SCOPED_TRACE(static_cast<int>(c.result));
    open(true);
    drv.setModemCMD("  ATDT0815\t ");
    EXPECT_EQ(drv.getModemCMD(), "ATDT0815");
    sim->modem()->setDialResult(c.result);
    sim->modem()->setConnectText("connect 115200");  // any letter case counts
    EXPECT_EQ(drv.OpenLine(), c.open);
    EXPECT_EQ(drv.getActiveState(), c.open == 0);
    EXPECT_EQ(sim->modem()->lastDial(), "T0815");
    if (c.open == 0) {
      EXPECT_TRUE(sim->line().rts());
      EXPECT_TRUE(sim->line().dtr());
      drv.setModemCMD("ATDT999");  // ignored while open
      EXPECT_EQ(drv.getModemCMD(), "ATDT0815");
      auto t = read(3, rec<TSrvDefault>([](auto& l) { l.Address = 1; }));
      EXPECT_EQ(t.ServRec.as<TSrvDefault>().DefaultValue, 1500);
      EXPECT_EQ(drv.CloseLine(), 0);
      for (int i = 0; i < 100 && sim->modem()->connected(); ++i) pf::Sleep(2);
      EXPECT_FALSE(sim->modem()->connected());  // DTR off hung up
    } else {
      EXPECT_FALSE(sim->line().dtr());
    }
    drv.setModemCMD("");
    sim.reset();
  }
}

TEST_F(AnsiFixture, ModemThatNeverAnswersFailsAfterAboutOneSecond) {
  open(true);
  drv.setModemCMD("ATD1");
  sim->modem()->setSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(drv.getActiveState());
}

TEST_F(AnsiFixture, CloseWithAPendingRequestRaisesItsAnswerFirst) {
  open();
  ASSERT_EQ(drv.OpenLine(), 0);
  sim->responder().queueFault(Fault::Slow, 1, 50);
  ASSERT_EQ(drv.SendRdReq(1, 3, rec<TSrvDefault>([](auto& l) { l.Address = 1; })), 2);
  EXPECT_EQ(drv.CloseLine(), 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(drv.CloseLine(), rc::NotOpen);
  EXPECT_EQ(drv.getMcontrol(), 0);
}

// Timers on a window of their own stand in for another driver's event handler that runs inside the
// blocking wait's message loop.
struct Interloper {
  std::function<void()> action;
  pf::MessageWindow wnd{[this](pf::TMessage& m) {
    if (m.Msg == pf::WM_TIMER) {
      pf::KillTimer(wnd.handle(), 1);
      action();
    }
  }};
  void in(uint32_t ms) { pf::SetTimer(wnd.handle(), 1, ms); }
};

TEST_F(AnsiFixture, NoRequestFromAnEventHandlerDisturbsTheBlockingOne) {
  open();
  drv.setTimeOut(2000);  // the slow answer must not time out on a loaded machine: one request only
  ASSERT_EQ(drv.OpenLine(), 0);
  int32_t sendResult = 0;
  TRecTel nested;
  int32_t nestedResult = 0;
  Interloper other;
  other.action = [&] {
    sendResult = drv.SendRdReq(1, 0, TServRec{});
    nestedResult = drv.WaitRdReq(1, 0, TServRec{}, nested);
  };
  other.in(10);
  sim->responder().queueFault(Fault::Slow, 1, 80);
  auto t = read(3, rec<TSrvDefault>([](auto& l) { l.Address = 1; }));
  EXPECT_EQ(sendResult, rc::NotReady);
  EXPECT_EQ(nestedResult, rc::NotReady);
  EXPECT_EQ(t.Ack, 0);
  EXPECT_EQ(t.ServRec.as<TSrvDefault>().DefaultValue, 1500);
  EXPECT_EQ(sim->responder().requestCount(), 1u);
}

TEST_F(AnsiFixture, CloseFromAnEventHandlerEndsTheBlockingRequestWithANegativeResult) {
  open();
  drv.setTimeOut(150);
  ASSERT_EQ(drv.OpenLine(), 0);
  Interloper other;
  int32_t closeResult = 1;
  other.action = [&] { closeResult = drv.CloseLine(); };
  other.in(10);
  sim->responder().queueFault(Fault::Silence, 10);
  int32_t result = 0;
  auto t = read(3, rec<TSrvDefault>([](auto& l) { l.Address = 1; }), 1, &result);
  EXPECT_EQ(closeResult, 0);
  EXPECT_LT(result, 0);
  EXPECT_LT(t.Ack, 0);
  EXPECT_NE(t.Ack, rc::NoDataYet);
  EXPECT_FALSE(drv.getActiveState());
}

// A handler inside a blocking call destroys the driver, 100 ms into the call, against an inverter
// that never answers. The call returns -4 without touching the driver, the caller's telegram is its
// own request with Ack -4, and the call ends once the handler has returned: the destruction does not
// wait out the time-out of a request whose answer nobody takes.
struct AnsiDestroyedInWait : ::testing::TestWithParam<bool> {};  // true: a blocking write

TEST_P(AnsiDestroyedInWait, ReturnsMinus4WithTheCallersRequestSoonAfterTheHandler) {
  const bool write = GetParam();
  SimulatedAnsiLine sim(kCom, 115200);
  sim.responder().queueFault(Fault::Silence, 100);
  auto drv = std::make_unique<TAnsi>(nullptr);
  drv->setComport(static_cast<TComPort>(kCom));
  drv->setBaudrate(TBaudRate::B_115200);
  drv->setTimeOut(5000);  // a call that ends only at its time-out fails the bound below
  ASSERT_EQ(drv->OpenLine(), 0);
  const TRecTel request = testsupport::destroyedRequest(write, 1, write ? 0 : 3, testsupport::valueRec(0x0123, 1, 77));
  const auto call = testsupport::destroyInsideWait(drv, request);
  EXPECT_TRUE(testsupport::gaveItsRequestBack(call, request, std::chrono::seconds(2)));
  EXPECT_EQ(sim.responder().requestCount(), 1u) << "the request went out once";
}

INSTANTIATE_TEST_SUITE_P(ReadAndWrite, AnsiDestroyedInWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Write" : "Read"; });

TEST_F(AnsiFixture, NoTimerMeansNothingIsSent) {
  open();
  ASSERT_EQ(drv.OpenLine(), 0);
  pf::testing::FailTimers(1);
  EXPECT_EQ(drv.SendRdReq(1, 0, TServRec{}), rc::SystemError);
  pf::Sleep(30);
  EXPECT_EQ(sim->responder().requestCount(), 0u);
  EXPECT_EQ(drv.SendRdReq(1, 3, rec<TSrvDefault>([](auto& l) { l.Address = 1; })), 3);  // nothing left pending
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, 0);
}

TEST_F(AnsiFixture, ATimeOutOfZeroOrLessStillEnds) {
  open();
  ASSERT_EQ(drv.OpenLine(), 0);
  drv.setRetryCnt(1);
  sim->responder().queueFault(Fault::Silence, 100);
  for (int32_t timeout : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(timeout);
    drv.setTimeOut(timeout);
    const auto start = std::chrono::steady_clock::now();
    int32_t result = 1;
    auto t = read(3, rec<TSrvDefault>([](auto& l) { l.Address = 1; }), 1, &result);
    EXPECT_EQ(result, 0);
    // -1 when the short time-out fell due before the port had written the whole telegram.
    EXPECT_TRUE(t.Ack == rc::Timeout || t.Ack == rc::TxTimeout) << t.Ack;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST_F(AnsiFixture, NewDriverDefaultsAndVersion) {
  EXPECT_EQ(drv.getBaudrate(), TBaudRate::B_38400);
  EXPECT_EQ(drv.getComport(), TComPort::Com1);
  EXPECT_EQ(drv.getTimeOut(), 100);
  EXPECT_FALSE(drv.getSendslow());
  EXPECT_EQ(drv.getRtsDelay(), 0);
  EXPECT_EQ(drv.getModemCMD(), "");
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_EQ(drv.getProtType(), TProt::prANSI);
  EXPECT_EQ(drv.CloseLine(), rc::NotOpen);
  EXPECT_EQ(drv.getMcontrol(), 0);
  EXPECT_EQ(drv.getVersion(), "DIN 66019 II Driver\r\nVersion: 2.3\r\nDate: 20.03.2003");
  EXPECT_EQ(drv.SendRdRsp(1, 1, 0, 0, TServRec{}), rc::InvalidService);
}

TEST_F(AnsiFixture, ABlockingGroupWriteEndsOnlyOnceItsTelegramHasLeft) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "SendSlow" : "one write");
    open(false, TBaudRate::B_9600);
    drv.setSendslow(slow);
    ASSERT_EQ(drv.OpenLine(), 0);
    const int32_t value = slow ? 55 : 66;
    auto t = write(0, rec<TSrvValueMask>([&](auto& l) { l.Address = 2; l.SetMask = 1; l.Data = value; }), 250);
    EXPECT_EQ(t.Ack, 0);
    // RTS comes back on after the last byte: still off means the telegram was still going out.
    EXPECT_TRUE(sim->line().rts()) << "the group write ended before its telegram had left";
    // The request sent right after it must not cut the group telegram off.
    t = read(3, rec<TSrvDefault>([](auto& l) { l.Address = 1; }));
    EXPECT_EQ(t.Ack, 0);
    EXPECT_EQ(t.ServRec.as<TSrvDefault>().DefaultValue, 1500);
    int32_t ramp = 0;
    ASSERT_EQ(sim->model().readValue(2, 0, ramp), 0);
    EXPECT_EQ(ramp, value) << "the group telegram never reached the inverter";
    drv.CloseLine();
  }
}

// A request that timed out while its telegram was still going out, followed at once by a request
// from the answer handler: the new telegram goes out whole, with RTS off, after the old one.
TEST_F(AnsiFixture, ARequestAfterATimeOutMidTelegramWaitsForTheOldTelegram) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "SendSlow" : "one write");
    open(false, TBaudRate::B_1200);
    drv.setSendslow(slow);
    ASSERT_EQ(drv.OpenLine(), 0);
    drv.setTimeOut(10);  // due long before the telegram's 100 ms on the line
    int32_t second = 0;
    drv.setOnRspAvail([&](pf::TComponent*, TRecTel tel) {
      answers.push_back(tel);
      if (answers.size() != 1) return;
      drv.setTimeOut(2000);
      second = drv.SendRdReq(1, 3, rec<TSrvDefault>([](auto& l) { l.Address = 1; }));
    });
    sim->server().clearLog();
    ASSERT_GT(drv.SendRdReq(1, 3, rec<TSrvDefault>([](auto& l) { l.Address = 4; })), 0);
    runUntil(2, 8000);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].Ack == rc::TxTimeout || answers[0].Ack == rc::Timeout) << answers[0].Ack;
    EXPECT_GT(second, 0);
    EXPECT_EQ(answers[1].Ack, 0);
    EXPECT_EQ(answers[1].ServRec.as<TSrvDefault>().DefaultValue, 1500);
    const auto arrivals = sim->server().arrivals();
    for (std::size_t i = 0; i < arrivals.size(); ++i) EXPECT_FALSE(arrivals[i].rts) << "RTS on at byte " << i;
    const auto seen = sim->responder().seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].raw.size(), seen[0].raw.size()) << "a byte of the second telegram was lost";
    drv.CloseLine();
    answers.clear();
  }
}

// A host whose own events take a while in every pass of a blocking wait: the answer's bytes come
// in while the hook runs, and their wake-up must still end the wait's sleep. A lost one shows as a
// read that sleeps out its whole time-out although the answer came within milliseconds.
TEST_F(AnsiFixture, ABlockingReadEndsWithItsAnswerAlsoWhileAPassHookRuns) {
  open(false, TBaudRate::B_9600);
  constexpr int32_t kTimeOut = 1500;
  drv.setTimeOut(kTimeOut);
  ASSERT_EQ(drv.OpenLine(), 0);
  const testsupport::SlowPassHook hook(std::chrono::microseconds(1500));
  int slow = 0;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto t = read(3, rec<TSrvDefault>([](auto& l) { l.Address = 1; }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(t.Ack, 0);
    EXPECT_EQ(t.ServRec.as<TSrvDefault>().DefaultValue, 1500);
    if (took >= std::chrono::milliseconds(kTimeOut / 2)) ++slow;
  }
  EXPECT_EQ(slow, 0) << "blocking reads that slept although their answer had come";
}

TEST_F(AnsiFixture, OpenLineWhileACloseIsUnderWayGivesMinus4AndChangesNothing) {
  open();
  ASSERT_EQ(drv.OpenLine(), 0);
  sim->responder().queueFault(Fault::Slow, 1, 80);
  ASSERT_EQ(drv.SendRdReq(1, 3, rec<TSrvDefault>([](auto& l) { l.Address = 1; })), 2);
  Interloper other;
  int32_t reopened = 1;
  other.action = [&] { reopened = drv.OpenLine(); };
  other.in(10);
  EXPECT_EQ(drv.CloseLine(), 0);
  EXPECT_EQ(reopened, rc::NotOpen);
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_EQ(drv.SendRdReq(1, 3, rec<TSrvDefault>([](auto& l) { l.Address = 1; })), rc::ChannelClosed);
  ASSERT_EQ(drv.OpenLine(), 0);  // and afterwards it opens as ever
  EXPECT_EQ(read(3, rec<TSrvDefault>([](auto& l) { l.Address = 1; })).Ack, 0);
}

// Without "OK" the dialogue gives up after 101 polls of 10 ms; on the test clock they are exact.
TEST(AnsiModemDialogue, WithoutOkItEndsAfter101Polls) {
  auto line = pf::VirtualLine::Create();  // nobody answers at the far end
  line->setFarSettings({115200, 7, pf::Parity::Even, 1});
  pf::SetComPortPath(kCom, line->path());
  {
    TAnsi drv(nullptr);
    drv.setComport(static_cast<TComPort>(kCom));
    drv.setBaudrate(TBaudRate::B_115200);
    drv.setModemCMD("ATD1");
    pf::VirtualTime virtualTime;
    const uint64_t start = pf::NowMicros();
    EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed);
    EXPECT_EQ(pf::NowMicros() - start, 101u * 10'000u);
  }
  pf::SetComPortPath(kCom, "");
}

// A pseudo-terminal hands the whole answer over at once, so what stands behind "OK" is already
// queued when "OK" is read: noise fills the receive buffer up to the end of the "OK" line.
TEST(AnsiModemDialogue, WhatIsQueuedBehindOkIsDropped) {
  int master = -1, slave = -1;
  std::array<char, 128> name{};
  ASSERT_EQ(openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  pf::SetComPortPath(kCom, name.data());
  const auto readUntil = [&](const std::string& what) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::array<char, 64> buf{};
      const ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) got.append(buf.data(), static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got.find(what) != std::string::npos;
  };
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  bool sawAt = false, sawDial = false;
  std::thread modem([&] {
    sawAt = readUntil("AT\r\n");
    const std::string answer = std::string(ansi::RxBufSize - 4, 'x') + "OK\r\n" + "NO CARRIER\r\n";
    (void)::write(master, answer.data(), answer.size());
    sawDial = readUntil("ATD1\r\n");
    const std::string connect = "CONNECT 9600\r\n";
    (void)::write(master, connect.data(), connect.size());
  });
  {
    TAnsi drv(nullptr);
    drv.setComport(static_cast<TComPort>(kCom));
    drv.setBaudrate(TBaudRate::B_115200);
    drv.setModemCMD("ATD1");
    EXPECT_EQ(drv.OpenLine(), 0) << "the text behind OK was read as the answer to the dial";
    modem.join();
    EXPECT_TRUE(sawAt);
    EXPECT_TRUE(sawDial);
  }
  pf::SetComPortPath(kCom, "");
  close(master);
  close(slave);
}

}  // namespace
