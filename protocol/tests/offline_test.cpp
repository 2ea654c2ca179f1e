/*
 * Checks that tOffline answers a read request through the callback set with setOnRspAvail only
 * after its time-out has passed on pf::NowMicros, with Ack 16 and the request's address, service
 * and the first request id.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "protocol/Offline.h"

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
  void runUntil(std::size_t n) {
    // Pumps at most 1000 loop messages, so a driver that never answers fails on the size check
    // instead of hanging.
    for (int i = 0; i < 1000 && answers.size() < n; ++i) pf::loop::HandleMessage();
  }
};

TEST_F(OfflineFixture, AnswersAfterItsTimeOutWithAck16) {
  ASSERT_EQ(drv.OpenLine(), 0);
  drv.setTimeOut(10);
  const uint64_t start = pf::NowMicros();
  EXPECT_EQ(drv.SendRdReq(7, 3, TServRec{}), 1);
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_GE(pf::NowMicros() - start, 10'000u);
  EXPECT_EQ(answers[0].Ack, 16);
  EXPECT_TRUE(answers[0].IsRead);
  EXPECT_EQ(answers[0].InvAdr, 7);
  EXPECT_EQ(answers[0].Service, 3);
  EXPECT_EQ(answers[0].ReqId, 1);
}

}  // namespace
