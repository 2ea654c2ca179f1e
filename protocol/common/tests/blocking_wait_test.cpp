#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "protocol/common/BlockingWait.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

constexpr uint32_t WM_ANSWER = pf::WM_USER + 100;

// A driver with one pending request whose inverter answers from a script, 5 ms after each send.
class ScriptedDriver : public BlockingWait {
 public:
  std::deque<int32_t> script;  // Ack of each answer; empty: answer 0
  int sends = 0;
  bool open = true;
  int32_t sendResult = 1;
  std::function<void()> onAnswer;  // the driver's "event" for asynchronous answers

  ScriptedDriver() : wnd_([this](pf::TMessage& m) { wndProc(m); }) {}

  int32_t Wait(int32_t retryCnt) { return DoWaitRequests(false, 1, 0, TServRec{}, retryCnt); }
  int32_t WaitFor(int32_t InvAdr, int32_t Service, const TServRec& rec, TRecTel& tel) {
    return WaitForCaller(false, InvAdr, Service, rec, 5, tel);
  }
  int32_t SendAsync() { return waitSend(false, 1, 0, TServRec{}); }
  int32_t ack() const { return FTel.Ack; }
  bool waitMode() const { return FWaitMode; }

 protected:
  bool waitLineOpen() override { return open; }
  int32_t waitSend(bool, int32_t, int32_t Service, const TServRec&) override {
    if (sendResult < 0) return sendResult;
    if (FCurService != NoRequest) return rc::NotReady;
    ++sends;
    FCurService = Service;
    FTel.Ack = rc::NoDataYet;
    pf::SetTimer(wnd_.handle(), 1, 5);
    return 1;
  }
  void waitEvaluate() override {
    if (!answered_) return;
    answered_ = false;
    FTel.Ack = answerAck_;
    FCurService = NoRequest;
  }

 private:
  void wndProc(pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(wnd_.handle(), 1);
    answerAck_ = 0;
    if (!script.empty()) {
      answerAck_ = script.front();
      script.pop_front();
    }
    answered_ = true;
    if (!FWaitMode) {  // an asynchronous answer is evaluated and raised at once
      waitEvaluate();
      if (onAnswer) onAnswer();
    }
  }

  bool answered_ = false;
  int32_t answerAck_ = 0;
  pf::MessageWindow wnd_;
};

struct WaitFixture : ::testing::Test {
  pf::VirtualTime vt;
  ScriptedDriver drv;
};

TEST_F(WaitFixture, PassingFaultsAreRetriedUpToRetryCnt) {
  drv.script = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(drv.Wait(5), 0);
  EXPECT_EQ(drv.sends, 5);
  EXPECT_EQ(drv.ack(), 1);
  EXPECT_FALSE(drv.waitMode());
}

TEST_F(WaitFixture, RetryCntOneSendsOnce) {
  drv.script = {-10};
  EXPECT_EQ(drv.Wait(1), 0);
  EXPECT_EQ(drv.sends, 1);
  EXPECT_EQ(drv.ack(), -10);
}

TEST_F(WaitFixture, WhichAnswersAreRetried) {
  struct Case {
    int32_t ack;
    bool retried;
  };
  const Case cases[] = {{-300, true}, {1, true},  {-7, true},  {-8, true},  {-9, true}, {-10, true},
                        {-11, true},  {0, false}, {2, false},  {5, false},  {7, false}, {15, false},
                        {-1, false},  {-2, false}, {-104, false}, {16, false}};
  for (const Case& c : cases) {
    ScriptedDriver d;
    d.script = {c.ack, 0};
    EXPECT_EQ(d.Wait(3), 0) << c.ack;
    EXPECT_EQ(d.sends, c.retried ? 2 : 1) << c.ack;
    EXPECT_EQ(d.ack(), c.retried ? 0 : c.ack) << c.ack;
  }
}

TEST_F(WaitFixture, BusyStartsANewSeries) {
  drv.script = {6, 0};
  EXPECT_EQ(drv.Wait(5), 0);
  EXPECT_EQ(drv.sends, 2);
  EXPECT_EQ(drv.ack(), 0);
}

TEST_F(WaitFixture, BusySeriesAreBounded) {
  drv.script.assign(100, 6);
  EXPECT_EQ(drv.Wait(5), 0);
  EXPECT_EQ(drv.sends, BlockingWait::MaxBusySeries);
  EXPECT_EQ(drv.ack(), 6);
}

TEST_F(WaitFixture, AFreshSeriesRestartsTheAttemptCount) {
  drv.script = {1, 1, 6, 1, 1, 0};  // two faults, busy, two faults, success: RetryCnt 3 suffices
  EXPECT_EQ(drv.Wait(3), 0);
  EXPECT_EQ(drv.sends, 6);
  EXPECT_EQ(drv.ack(), 0);
}

TEST_F(WaitFixture, AFailingSendEndsTheWaitWithItsCode) {
  drv.sendResult = rc::OpenOrSendFailed;
  EXPECT_EQ(drv.Wait(5), rc::OpenOrSendFailed);
  EXPECT_FALSE(drv.waitMode());
}

TEST_F(WaitFixture, AClosedLineGives100) {
  drv.open = false;
  EXPECT_EQ(drv.Wait(5), rc::ChannelClosed);
  EXPECT_EQ(drv.sends, 0);
}

TEST_F(WaitFixture, APendingAsynchronousRequestEndsFirstWithItsEvent) {
  int events = 0;
  drv.onAnswer = [&] {
    ++events;
    EXPECT_EQ(drv.sends, 1);  // raised before the blocking request is sent
  };
  drv.script = {0, 3};
  ASSERT_EQ(drv.SendAsync(), 1);
  EXPECT_EQ(drv.Wait(5), 0);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(drv.sends, 2);
  EXPECT_EQ(drv.ack(), 3);
}

// A handler that runs inside the wait destroys the driver: the wait returns -4 without touching the
// driver again, and the caller gets its request back with that code.
TEST(BlockingWaitDestroyed, ReturnsWithoutTouchingTheDriver) {
  pf::VirtualTime vt;
  struct Case {
    const char* what;
    bool asyncPending;  // an asynchronous request is pending when the wait begins
  };
  for (const Case c : {Case{"while an attempt waits for its answer", false},
                       Case{"while a pending asynchronous request ends", true}}) {
    SCOPED_TRACE(c.what);
    auto drv = std::make_unique<ScriptedDriver>();
    if (c.asyncPending) {
      ASSERT_EQ(drv->SendAsync(), 1);
    }
    pf::MessageWindow other([&](pf::TMessage& m) {
      if (m.Msg != pf::WM_TIMER) return;
      pf::KillTimer(other.handle(), 1);
      drv.reset();
    });
    pf::SetTimer(other.handle(), 1, 2);  // before the answer, 5 ms after the send
    TServRec rec;
    rec.modify<TSrvParamWord>([](TSrvParamWord& p) { p.Address = 0x0123; });
    TRecTel tel{};
    ScriptedDriver* raw = drv.get();
    EXPECT_EQ(raw->WaitFor(7, -1, rec, tel), rc::NotOpen);
    EXPECT_FALSE(drv);
    EXPECT_EQ(tel.Ack, rc::NotOpen);
    EXPECT_EQ(tel.InvAdr, 7);
    EXPECT_EQ(tel.Service, -1);
    EXPECT_TRUE(tel.IsRead);
    EXPECT_EQ(tel.ServRec, rec);
  }
}

TEST_F(WaitFixture, ABlockingCallFromInsideTheWaitGives101) {
  int32_t inner = 0;
  pf::MessageWindow other([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(other.handle(), 1);
    inner = drv.Wait(5);  // an event of another part of the program, raised inside the wait
  });
  pf::SetTimer(other.handle(), 1, 2);  // fires while the first attempt waits for its answer
  drv.script = {0};
  EXPECT_EQ(drv.Wait(5), 0);
  EXPECT_EQ(inner, rc::NotReady);
  EXPECT_EQ(drv.sends, 1);
}

}  // namespace
