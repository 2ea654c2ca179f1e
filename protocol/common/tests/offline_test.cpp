/*
 * Tests tOffline, a driver that answers each of its own requests with Ack 16 once its time-out has
 * passed, through OnRspAvail, while the message loop runs. The fixture stores each answer and
 * checks the sender, and runFor runs the loop until the clock has moved on by the given
 * milliseconds. The tests cover: ids cycling through 1..15, refusing an id whose timer still runs,
 * a failed timer start, open and close states, blocking calls that answer at once, handler
 * lifetime, and the RetryCnt limits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "protocol/common/Offline.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

struct OfflineFixture : ::testing::Test {
  pf::VirtualTime vt;
  tOffline drv{nullptr};
  std::vector<TRecTel> answers;

  void SetUp() override {
    drv.setOnRspAvail([this](pf::TComponent* sender, TRecTel tel) {
      EXPECT_EQ(sender, &drv);
      answers.push_back(tel);
    });
  }
  // Each HandleMessage gets the end time as its limit, and the loop repeats until NowMicros
  // reaches it; runFor(9) with a 10 ms time-out therefore ends before any answer is due.
  void runFor(uint64_t ms) {
    const uint64_t end = pf::NowMicros() + ms * 1000;
    while (pf::NowMicros() < end) pf::loop::HandleMessage(end);
  }
  // Fills every byte, so a test can tell a record copied from the request from a cleared one.
  static TServRec recWith(uint8_t fill) {
    TServRec r;
    r.Bytes.fill(fill);
    return r;
  }
};

TEST_F(OfflineFixture, AnswersAfterItsTimeOutWithAck16) {
  ASSERT_EQ(drv.OpenLine(), 0);
  drv.setTimeOut(10);
  const uint64_t start = pf::NowMicros();
  EXPECT_EQ(drv.SendRdReq(7, 3, recWith(0x55)), 1);
  EXPECT_EQ(drv.SendWrReq(8, 48, recWith(0x55)), 2);
  // At 9 ms neither answer is due; two more milliseconds pass the 10 ms time-out, and both arrive.
  runFor(9);
  EXPECT_TRUE(answers.empty());
  runFor(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_GE(pf::NowMicros() - start, 10'000u);
  const TRecTel& a = answers[0];
  EXPECT_EQ(a.Ack, 16);
  EXPECT_TRUE(a.IsRead);
  EXPECT_FALSE(a.IsRequest);
  EXPECT_EQ(a.InvAdr, 7);
  EXPECT_EQ(a.Service, 3);
  EXPECT_EQ(a.ReqId, 1);
  EXPECT_EQ(a.ServRec, TServRec{});  // not assembled from the request: cleared
  EXPECT_FALSE(answers[1].IsRead);
  EXPECT_EQ(answers[1].ReqId, 2);
  EXPECT_EQ(drv.pendingCount(), 0u);
}

// Each request is answered before the next is sent, so ids run 1..15 and then 1, 2 again, which i
// % 15 + 1 reproduces for i = 0..16.
TEST_F(OfflineFixture, IdsRunFrom1To15AndStartAgain) {
  drv.OpenLine();
  drv.setTimeOut(10);
  std::vector<int32_t> ids;
  for (int i = 0; i < 17; ++i) {
    ids.push_back(drv.SendRdReq(1, 0, TServRec{}));
    runFor(10);
  }
  std::vector<int32_t> expected;
  for (int i = 0; i < 17; ++i) expected.push_back(i % 15 + 1);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(answers.size(), 17u);
}

// With a 1000 ms time-out, all 15 ids are pending at once and the sixteenth request gets NotReady.
// Once every answer has come, id 1 is free again.
TEST_F(OfflineFixture, ASixteenthPendingRequestIsRefusedNotLost) {
  drv.OpenLine();
  drv.setTimeOut(1000);
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(drv.SendRdReq(i, 0, TServRec{}), i);
  // Its id would be 1 again, whose timer is still running.
  EXPECT_EQ(drv.SendRdReq(16, 0, TServRec{}), rc::NotReady);
  runFor(1000);
  ASSERT_EQ(answers.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(answers[i].InvAdr, i + 1);
  EXPECT_EQ(drv.SendRdReq(16, 0, TServRec{}), 1);
}

TEST_F(OfflineFixture, ATimerThatCannotStartRefusesTheRequest) {
  drv.OpenLine();
  // One timer start fails: the request gets SystemError and leaves nothing pending, and the next
  // request still gets id 1.
  zov::platform::testing::FailTimers(1);
  EXPECT_EQ(drv.SendRdReq(1, 0, TServRec{}), rc::SystemError);
  EXPECT_EQ(drv.pendingCount(), 0u);
  EXPECT_EQ(drv.SendRdReq(1, 0, TServRec{}), 1);  // the id was not used up
}

// Before the line opens, requests get ChannelClosed and CloseLine gets NotOpen, and a second
// OpenLine gets AlreadyOpen. A request sent before CloseLine is still answered within the 50 ms
// default time-out, while new ones are refused.
TEST_F(OfflineFixture, CloseLineKeepsPendingRequestsAndRefusesNewOnes) {
  EXPECT_EQ(drv.SendRdReq(1, 0, TServRec{}), rc::ChannelClosed);
  EXPECT_EQ(drv.CloseLine(), rc::NotOpen);
  ASSERT_EQ(drv.OpenLine(), 0);
  EXPECT_EQ(drv.OpenLine(), rc::AlreadyOpen);
  drv.SendRdReq(1, 0, TServRec{});
  EXPECT_EQ(drv.CloseLine(), 0);
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_EQ(drv.SendWrReq(1, 0, TServRec{}), rc::ChannelClosed);
  runFor(60);
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(drv.CloseLine(), rc::NotOpen);
}

// When closed, the blocking call returns ChannelClosed and puts it in Ack too. When open, it
// answers without the clock moving: ReqId -1, the given address and service, Ack 16, and the
// caller's record left as it was. No event is raised.
TEST_F(OfflineFixture, BlockingRequestAnswersAtOnceAndLeavesTheRecordAlone) {
  TRecTel tel{};
  tel.ServRec = recWith(0xA5);
  EXPECT_EQ(drv.WaitRdReq(3, 2, TServRec{}, tel), rc::ChannelClosed);
  EXPECT_EQ(tel.Ack, rc::ChannelClosed);
  drv.OpenLine();
  const uint64_t before = pf::NowMicros();
  EXPECT_EQ(drv.WaitWrReq(4, 17, TServRec{}, tel), 0);
  EXPECT_EQ(pf::NowMicros(), before);  // nothing waited
  EXPECT_EQ(tel.ReqId, -1);
  EXPECT_EQ(tel.InvAdr, 4);
  EXPECT_EQ(tel.Service, 17);
  EXPECT_EQ(tel.Ack, 16);
  EXPECT_FALSE(tel.IsRead);
  EXPECT_EQ(tel.ServRec, recWith(0xA5));
  runFor(100);
  EXPECT_TRUE(answers.empty());
}

// Without a handler the answer is dropped and nothing stays pending. A driver destroyed with a
// request pending never calls its handler afterwards.
TEST_F(OfflineFixture, AnswersWithoutAHandlerAreDroppedAndNoneOutliveTheDriver) {
  auto d = std::make_unique<tOffline>(nullptr);
  d->OpenLine();
  d->SendRdReq(1, 0, TServRec{});
  runFor(60);
  EXPECT_EQ(d->pendingCount(), 0u);
  int calls = 0;
  d->setOnRspAvail([&](pf::TComponent*, TRecTel) { ++calls; });
  d->SendRdReq(1, 0, TServRec{});
  d.reset();  // pending request dropped without answer
  runFor(100);
  EXPECT_EQ(calls, 0);
}

// The handler removes itself while it runs, so the second request's answer is not delivered and
// only id 1 is recorded.
TEST_F(OfflineFixture, AHandlerMayClearItsOwnEvent) {
  drv.OpenLine();
  std::vector<int32_t> ids;
  drv.setOnRspAvail([&ids, this](pf::TComponent*, TRecTel tel) {
    drv.setOnRspAvail(nullptr);  // destroys the stored callable while it runs
    ids.push_back(tel.ReqId);    // the captures must still be there
  });
  drv.SendRdReq(1, 0, TServRec{});
  drv.SendRdReq(1, 0, TServRec{});
  runFor(60);
  EXPECT_EQ(ids, std::vector<int32_t>{1});
}

// Defaults: time-out 50 and a closed line. A request handler is not kept, and both response sends
// get InvalidService.
TEST_F(OfflineFixture, ContractValues) {
  EXPECT_EQ(drv.getVersion(), "Offline Driver\r\nVersion: 1.10\r\nDate: 01.01.2000");
  EXPECT_EQ(drv.getProtType(), TProt::prOffline);
  EXPECT_EQ(drv.getTimeOut(), 50);
  EXPECT_FALSE(drv.getActiveState());
  drv.setOnReqAvail([](pf::TComponent*, TRecTel) {});
  EXPECT_FALSE(drv.getOnReqAvail());
  EXPECT_EQ(drv.SendRdRsp(1, 1, 0, 0, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv.SendWrRsp(1, 1, 0, 0, TServRec{}), rc::InvalidService);
}

TEST(RetryCnt, IsKeptWithin1To50) {
  tOffline drv(nullptr);
  EXPECT_EQ(drv.getRetryCnt(), 5);
  // Pairs of set value and read value: values below 1 read as 1, values above 50 read as 50, and
  // values in between are kept.
  const std::pair<int32_t, int32_t> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {50, 50}, {51, 50}, {1000, 50}, {7, 7}};
  for (auto [in, out] : cases) {
    drv.setRetryCnt(in);
    EXPECT_EQ(drv.getRetryCnt(), out) << in;
  }
}

}  // namespace
