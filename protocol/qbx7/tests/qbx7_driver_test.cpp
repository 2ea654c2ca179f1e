// tQbx7 against the simulated inverter on a virtual serial line.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "protocol/qbx7/Qbx7.h"
#include "sim/model/InverterModel.h"
#include "sim/qbx7/Qbx7Responder.h"
#include "protocol/common/tests/support/DestroyedInWait.h"
#include "protocol/common/tests/support/ExceptionCounter.h"
#include "protocol/common/tests/support/Hex.h"

namespace zov {
namespace {

namespace pf = zov::platform;
using namespace std::chrono_literals;
using sim::Qbx7Responder;
using Fault = Qbx7Responder::Fault;

// Runs the calling thread's loop until pred holds or the limit passes.
template <class Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  const uint64_t end = pf::NowMicros() + static_cast<uint64_t>(limit.count()) * 1000;
  while (!pred()) {
    if (pf::NowMicros() >= end) return false;
    pf::loop::HandleMessage(std::min<uint64_t>(end, pf::NowMicros() + 5000));
  }
  return true;
}

// The steady clock as the virtual line stamps its bytes.
uint64_t lineMicros() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Every byte that has reached the far end, with its arrival time.
std::vector<pf::VirtualLine::ReceivedByte> takeArrived(pf::VirtualLine& line) {
  std::vector<pf::VirtualLine::ReceivedByte> all;
  std::array<pf::VirtualLine::ReceivedByte, 256> chunk{};
  while (const std::size_t n = line.readDetailed(chunk, 0ms)) all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  return all;
}

TServRec paramRec(uint16_t address) {
  TServRec r;
  r.modify<TSrvValueMask>([&](auto& l) { l.Address = address; });
  return r;
}

struct Qbx7Line : ::testing::Test {
  std::unique_ptr<pf::VirtualLine> line = pf::VirtualLine::Create();
  sim::InverterModel model;
  std::unique_ptr<Qbx7Responder> inverter;
  std::unique_ptr<tQbx7> drv = std::make_unique<tQbx7>(nullptr);
  std::vector<TRecTel> answers;
  std::vector<TRecTel> requests;

  void SetUp() override {
    sim::InverterModel::fillSample(model);
    pf::SetComPortPath(2, line->path());
    drv->setComport(TComPort::Com3);
    drv->setBaudrate(TBaudRate::B_115200);
    drv->setTimeOut(1000);  // answers come within milliseconds; the margin is for a loaded machine
    drv->setOnRspAvail([this](pf::TComponent*, TRecTel t) { answers.push_back(t); });
    drv->setOnReqAvail([this](pf::TComponent*, TRecTel t) { requests.push_back(t); });
    inverter = std::make_unique<Qbx7Responder>(model, sim::VirtualLineLink(*line, 115200));
    ASSERT_EQ(drv->OpenLine(), rc::Ok);
  }
  void TearDown() override {
    drv.reset();
    inverter.reset();
    pf::SetComPortPath(2, "");
  }
  // Opens the line again at another rate, with the inverter at that rate too.
  void reopenAt(TBaudRate baud) {
    ASSERT_EQ(drv->CloseLine(), rc::Ok);
    inverter.reset();
    drv->setBaudrate(baud);
    inverter = std::make_unique<Qbx7Responder>(model, sim::VirtualLineLink(*line, static_cast<uint32_t>(
                                                                                     baudrates[static_cast<int>(baud)])));
    ASSERT_EQ(drv->OpenLine(), rc::Ok);
  }
  bool waitAnswers(std::size_t n, std::chrono::milliseconds limit = 3000ms) {
    return pumpUntil([&] { return answers.size() >= n; }, limit);
  }
  const TRecTel* answerFor(int32_t id) const {
    for (const auto& a : answers)
      if (a.ReqId == id) return &a;
    return nullptr;
  }
};

TEST_F(Qbx7Line, SeveralPendingAnsweredOutOfOrder) {
  inverter->holdAnswers(3, /*reverse=*/true);
  const int32_t a = drv->SendRdReq(11, 0, paramRec(1));
  TServRec name;
  name.modify<TSrvName>([](auto& l) { l.Address = 1; l.Language = 1; });
  const int32_t b = drv->SendRdReq(22, 6, name);
  const int32_t c = drv->SendRdReq(33, 2, paramRec(1));
  EXPECT_EQ(drv->pendingCount(), 3u);
  ASSERT_TRUE(waitAnswers(3));
  ASSERT_EQ(answers[0].ReqId, c);  // the inverter answered the last one first
  const TRecTel* ra = answerFor(a);
  const TRecTel* rb = answerFor(b);
  const TRecTel* rc_ = answerFor(c);
  ASSERT_TRUE(ra && rb && rc_);
  EXPECT_EQ(ra->InvAdr, 11);
  EXPECT_EQ(ra->Ack, 0);
  EXPECT_EQ(ra->ServRec.as<TSrvValueMask>().Data, 1500);
  EXPECT_EQ(rb->InvAdr, 22);
  EXPECT_EQ(rb->Service, 6);
  EXPECT_EQ(rb->ServRec.as<TSrvName>().ParamName.str(), "Drehzahlsollwert");
  EXPECT_EQ(rc_->InvAdr, 33);
  EXPECT_EQ(rc_->ServRec.as<TSrvLimits>().HighLimit, 3000);
  EXPECT_EQ(drv->pendingCount(), 0u);
}

TEST_F(Qbx7Line, RequestIdsRunOneToFifteenAndSkipPendingOnes) {
  for (int i = 1; i <= 16; ++i) {
    const int32_t id = drv->SendRdReq(1, 0, paramRec(1));
    EXPECT_EQ(id, i == 16 ? 1 : i);
    ASSERT_TRUE(waitAnswers(static_cast<std::size_t>(i)));
  }
  ASSERT_TRUE(inverter->waitReceived(16, 1000ms));
  const auto seen = inverter->received();
  EXPECT_EQ(seen[0].telegram[0], 0x10);   // id 1 in the high nibble
  EXPECT_EQ(seen[14].telegram[0], 0xF0);
  EXPECT_EQ(seen[15].telegram[0], 0x10);

  drv->setNextReqId(0);
  drv->setNextReqId(16);
  EXPECT_EQ(drv->getNextReqId(), 2);
  drv->setNextReqId(15);
  EXPECT_EQ(drv->SendRdReq(1, 0, paramRec(1)), 15);
  EXPECT_EQ(drv->SendRdReq(1, 0, paramRec(1)), 1);
  ASSERT_TRUE(waitAnswers(18));

  // An id still pending is not handed out again: its request would lose its timer and its answer.
  answers.clear();
  inverter->queueFault({Fault::Silence});
  drv->setNextReqId(5);
  EXPECT_EQ(drv->SendRdReq(1, 0, paramRec(1)), 5);
  drv->setNextReqId(5);
  EXPECT_EQ(drv->SendRdReq(1, 0, paramRec(1)), 6);
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answerFor(6)->Ack, 0);
  EXPECT_EQ(answerFor(5)->Ack, rc::Timeout);
}

TEST_F(Qbx7Line, AllFifteenIdsPendingRefusesTheSixteenth) {
  for (int i = 0; i < 15; ++i) inverter->queueFault({Fault::Silence});
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(drv->SendRdReq(1, 0, paramRec(1)), i);
  EXPECT_EQ(drv->SendRdReq(1, 0, paramRec(1)), rc::NotReady);
  ASSERT_TRUE(waitAnswers(15));
  for (const auto& a : answers) EXPECT_EQ(a.Ack, rc::Timeout);
}

struct RetryCase {
  const char* name;
  std::vector<Qbx7Responder::FaultSpec> faults;
  std::size_t attempts;
  int32_t ack;
};

TEST_F(Qbx7Line, BlockingWaitRetriesPassingFaultsOnly) {
  const Qbx7Responder::FaultSpec busy{Fault::Status, ack::Busy};
  const RetryCase cases[] = {
      {"busy every time", {busy, busy, busy, busy, busy}, 5, ack::Busy},
      {"read only ends at once", {{Fault::Status, ack::ReadOnly}}, 1, ack::ReadOnly},
      {"time-out, then success", {{Fault::Silence}}, 2, ack::Success},
      {"not ready, then success", {{Fault::Status, ack::DeviceNotReady}}, 2, ack::Success},
      {"check error and 15, then success", {{Fault::Status, ack::BlockCheck}, {Fault::Status, 15}}, 3, ack::Success},
      {"invalid parameter address ends at once", {{Fault::Status, ack::InvalidParamAddress}}, 1, 13},
      {"status above 15 is retried", {{Fault::Status, 200}}, 2, ack::Success},
  };
  drv->setTimeOut(200);
  drv->setRetryCnt(5);
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = inverter->received().size();
    for (const auto& f : c.faults) inverter->queueFault(f);
    TRecTel tel{};
    EXPECT_EQ(drv->WaitRdReq(7, 0, paramRec(1), tel), rc::Ok);
    EXPECT_EQ(tel.Ack, c.ack);
    EXPECT_EQ(tel.InvAdr, 7);
    EXPECT_EQ(inverter->received().size() - before, c.attempts);
    if (c.ack == 0) {
      EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
    }
  }
  EXPECT_TRUE(answers.empty());  // blocking answers raise no event
}

TEST_F(Qbx7Line, BlockingWaitInsideAnotherIsRefused) {
  TRecTel inner{};
  int32_t innerResult = 0;
  drv->setOnRspAvail([&](pf::TComponent*, TRecTel) { innerResult = drv->WaitRdReq(1, 0, paramRec(1), inner); });
  inverter->setAnswerDelay(20ms);
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(2)), 0);
  TRecTel outer{};
  EXPECT_EQ(drv->WaitRdReq(1, 0, paramRec(1), outer), rc::Ok);
  EXPECT_EQ(outer.Ack, 0);
  ASSERT_TRUE(pumpUntil([&] { return innerResult != 0; }));
  EXPECT_EQ(innerResult, rc::NotReady);
  EXPECT_EQ(inner.Ack, rc::NotReady);
}

TEST_F(Qbx7Line, TimerThatCannotStartRefusesTheRequest) {
  pf::testing::FailTimers(1);
  EXPECT_EQ(drv->SendRdReq(1, 0, paramRec(1)), rc::SystemError);
  EXPECT_EQ(drv->getNextReqId(), 1);
  pf::testing::FailTimers(1);
  TRecTel tel{};
  EXPECT_EQ(drv->WaitRdReq(1, 0, paramRec(1), tel), rc::SystemError);  // no endless wait
  EXPECT_EQ(tel.Ack, rc::SystemError);
  EXPECT_FALSE(inverter->waitReceived(1, 100ms));  // nothing went out
}

TEST_F(Qbx7Line, CloseWithRequestsPendingEndsThemWithTimeout) {
  inverter->queueFault({Fault::Silence});
  inverter->queueFault({Fault::Silence});
  ASSERT_EQ(drv->SendRdReq(5, 0, paramRec(1)), 1);
  ASSERT_EQ(drv->SendRdReq(6, 3, paramRec(1)), 2);
  ASSERT_TRUE(inverter->waitReceived(2, 1000ms));
  EXPECT_EQ(drv->CloseLine(), rc::Ok);
  EXPECT_EQ(drv->CloseLine(), rc::NotOpen);
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answers[0].Ack, rc::Timeout);
  EXPECT_EQ(answers[0].InvAdr, 5);
  EXPECT_EQ(answers[1].Ack, rc::Timeout);
  EXPECT_EQ(answers[1].InvAdr, 6);
  EXPECT_EQ(answers[1].Service, 3);
  EXPECT_EQ(drv->SendRdReq(1, 0, paramRec(1)), rc::ChannelClosed);
}

TEST_F(Qbx7Line, RequestFromTheInverterAndTheApplicationsAnswer) {
  int32_t sendResult = 1;
  drv->setOnReqAvail([&](pf::TComponent* sender, TRecTel t) {
    EXPECT_EQ(sender, drv.get());
    requests.push_back(t);
    TServRec rec;
    rec.modify<TSrvValueMask>([](auto& l) { l.Data = 1000; });
    sendResult = drv->SendRdRsp(0, t.ReqId, t.Service, 0, rec);
  });
  const int id = inverter->sendRequest(0, false, {0x12, 0x34, 0x01});
  ASSERT_TRUE(pumpUntil([&] { return !requests.empty(); }));
  const TRecTel& r = requests[0];
  EXPECT_TRUE(r.IsRequest);
  EXPECT_TRUE(r.IsRead);
  EXPECT_EQ(r.InvAdr, 0);
  EXPECT_EQ(r.ReqId, id);
  EXPECT_EQ(r.ServRec.as<TSrvValueMask>().Address, 0x1234);
  EXPECT_EQ(r.ServRec.as<TSrvValueMask>().SetMask, 1);
  EXPECT_EQ(sendResult, rc::Ok);
  const auto answer = inverter->waitAnswer(id, 1000ms);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->valid) << answer->problem;
  EXPECT_EQ(answer->status, 0);
  EXPECT_EQ(answer->body, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8}));
  const auto seen = inverter->received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(testsupport::toHex(seen[0].telegram.data(), seen[0].telegram.size()), "01 80 00 00 03 E8 00 6A");
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(drv->pendingCount(), 0u);
}

TEST_F(Qbx7Line, AnswersToTheInverterRefuseBadIdsAndServices) {
  TServRec rec;
  EXPECT_EQ(drv->SendWrRsp(0, 3, 20, 0, rec), rc::Ok);  // the 4-byte status answer
  EXPECT_EQ(drv->SendWrRsp(0, 3, 34, 0, rec), rc::InvalidService);
  EXPECT_EQ(drv->SendRdRsp(0, 3, 13, 0, rec), rc::InvalidService);
  EXPECT_EQ(drv->SendRdRsp(0, 0, 0, 0, rec), rc::InvalidTelegram);
  EXPECT_EQ(drv->SendRdRsp(0, 16, 0, 0, rec), rc::InvalidTelegram);
  ASSERT_TRUE(inverter->waitReceived(1, 1000ms));
  const auto seen = inverter->received();
  EXPECT_EQ(testsupport::toHex(seen[0].telegram.data(), seen[0].telegram.size()), "03 D4 00 D7");
  EXPECT_FALSE(inverter->waitReceived(2, 100ms));
}

TEST_F(Qbx7Line, RtsIsOffWhileSendingAndOnAfter) {
  // A hold-off of 20 ms after the last byte: the far end sees RTS off while the telegram arrives
  // even when it looks late.
  ASSERT_EQ(drv->CloseLine(), rc::Ok);
  drv->setRtsDelay(20000);
  ASSERT_EQ(drv->OpenLine(), rc::Ok);
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "one byte at a time" : "whole telegram");
    drv->setSendslow(slow);
    const std::size_t before = answers.size();
    ASSERT_GT(drv->SendWrReq(1, 0, [] { TServRec r; r.modify<TSrvValueMask>([](auto& l) { l.Address = 2; l.Data = 77; }); return r; }()), 0);
    ASSERT_TRUE(waitAnswers(before + 1));
    EXPECT_EQ(answers.back().Ack, 0);
    const auto seen = inverter->received();
    EXPECT_FALSE(seen.back().rtsAtFirstByte);
    EXPECT_EQ(seen.back().telegram.size(), 10u);
    EXPECT_TRUE(pumpUntil([&] { return line->rts(); }, 1000ms));
  }
  int32_t v = 0;
  EXPECT_EQ(model.readValue(2, -1, v), 0);
  EXPECT_EQ(v, 77);
}

TEST_F(Qbx7Line, SlowSendsQueueBehindEachOther) {
  drv->setSendslow(true);
  drv->setTimeOut(3000);  // the last one waits for three others: leave room on a loaded machine
  for (int i = 0; i < 4; ++i) ASSERT_GT(drv->SendRdReq(i, 0, paramRec(1)), 0);
  ASSERT_TRUE(waitAnswers(4));
  for (const auto& a : answers) EXPECT_EQ(a.Ack, 0);
  EXPECT_TRUE(inverter->problems().empty());
}

struct BrokenAnswer {
  const char* name;
  Qbx7Responder::FaultSpec fault;
};

TEST_F(Qbx7Line, BrokenAnswersAreDroppedAndTheRequestTimesOut) {
  const BrokenAnswer cases[] = {
      {"bad check byte", {Fault::BadCheck}},
      {"a byte too many", {Fault::LongerByOne}},
      {"a byte missing", {Fault::ShorterByOne}},
      {"split over more than 200 ms", {Fault::Split, 0, 0, 260ms}},
      {"line error mid-telegram", {Fault::LineError}},
      {"silence", {Fault::Silence}},
  };
  drv->setTimeOut(500);
  for (const BrokenAnswer& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    inverter->queueFault(c.fault);
    const int32_t id = drv->SendRdReq(9, 0, paramRec(1));
    ASSERT_TRUE(waitAnswers(1));
    EXPECT_EQ(answers[0].ReqId, id);
    EXPECT_EQ(answers[0].Ack, rc::Timeout);
    EXPECT_EQ(answers[0].InvAdr, 9);
    pumpUntil([] { return false; }, 300ms);  // let a late half of a split answer go by
    // The line is usable again at once.
    answers.clear();
    ASSERT_GT(drv->SendRdReq(9, 0, paramRec(1)), 0);
    ASSERT_TRUE(waitAnswers(1));
    EXPECT_EQ(answers[0].Ack, 0);
  }
}

TEST_F(Qbx7Line, TwoAnswersBackToBackAndAPauseBeforeTheLengthByte) {
  inverter->holdAnswers(2, /*reverse=*/false);
  TServRec title;
  title.modify<TSrvTextDef>([](auto& l) { l.TextIndex = 1; l.DefIndex = 2; l.Language = 0; });
  TServRec entry;
  entry.modify<TSrvText>([](auto& l) { l.TextIndex = 1; l.DefIndex = 2; l.SubIndex = 1; l.Language = 1; });
  const int32_t a = drv->SendRdReq(1, 12, title);
  const int32_t b = drv->SendRdReq(2, 9, entry);
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answerFor(a)->ServRec.as<TSrvTextDef>().Text.str(), "Drive state");
  EXPECT_EQ(answerFor(a)->ServRec.as<TSrvTextDef>().CntSub, 3);
  EXPECT_EQ(answerFor(b)->ServRec.as<TSrvText>().Text.str(), "Laeuft");

  // The length byte of a counted string (position 7) arrives 50 ms after the first bytes: the bytes
  // already gathered are kept.
  answers.clear();
  inverter->queueFault({Fault::Split, 0, 5, 50ms});
  const int32_t c = drv->SendRdReq(3, 12, title);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].ReqId, c);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(answers[0].ServRec.as<TSrvTextDef>().Text.str(), "Drive state");
}

TEST_F(Qbx7Line, ServiceMinus1TravelsAsService1) {
  TServRec rec;
  rec.modify<TSrvParamWord>([](auto& l) { l.Address = 0x2000; });
  ASSERT_GT(drv->SendRdReq(42, -1, rec), 0);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].Service, -1);
  EXPECT_EQ(answers[0].InvAdr, 42);
  EXPECT_EQ(answers[0].ServRec.as<TSrvParamWord>().Data, 5);
  const auto seen = inverter->received();
  EXPECT_EQ(testsupport::toHex(seen[0].telegram.data(), seen[0].telegram.size()), "10 01 20 00 01 30");
  EXPECT_EQ(drv->SendRdReq(1, 13, rec), rc::InvalidService);
  EXPECT_EQ(drv->getNextReqId(), 2);
}

TEST_F(Qbx7Line, ReopenedLineStartsWithNothingReceived) {
  // Half an answer on the line, then the line is closed and opened again.
  inverter->queueFault({Fault::Split, 0, 4, 400ms});
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);
  ASSERT_TRUE(inverter->waitReceived(1, 1000ms));
  pumpUntil([] { return false; }, 20ms);
  ASSERT_EQ(drv->CloseLine(), rc::Ok);
  ASSERT_EQ(drv->OpenLine(), rc::Ok);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].Ack, rc::Timeout);
  pumpUntil([] { return false; }, 500ms);
  answers.clear();
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(answers[0].ServRec.as<TSrvValueMask>().Data, 1500);
}

TEST(Qbx7Settings, WritersAndVersion) {
  tQbx7 drv(nullptr);
  EXPECT_EQ(drv.getVersion(), "QBX7 Driver\r\nVersion: 1.7\r\nDate: 20.03.2003");
  EXPECT_EQ(drv.getProtType(), TProt::prQBX7);
  EXPECT_EQ(drv.getTimeOut(), 100);
  EXPECT_EQ(drv.getBaudrate(), TBaudRate::B_38400);
  EXPECT_TRUE(drv.getMaster());
  EXPECT_EQ(drv.getRetryCnt(), 5);
  drv.setTimeOut(5);
  EXPECT_EQ(drv.getTimeOut(), 10);
  drv.setTimeOut(20000);
  EXPECT_EQ(drv.getTimeOut(), 10000);
  EXPECT_EQ(drv.getMcontrol(), 0);
  TRecTel tel{};
  EXPECT_EQ(drv.WaitRdReq(1, 0, paramRec(1), tel), rc::ChannelClosed);
  EXPECT_EQ(tel.Ack, rc::ChannelClosed);
  EXPECT_EQ(drv.SendRdRsp(0, 1, 0, 0, {}), rc::ChannelClosed);
  EXPECT_EQ(drv.CloseLine(), rc::NotOpen);
}

TEST_F(Qbx7Line, LineSettingsKeepWhileOpenAndModemLines) {
  drv->setBaudrate(TBaudRate::B_9600);
  drv->setComport(TComPort::Com1);
  drv->setMaster(false);
  EXPECT_EQ(drv->getBaudrate(), TBaudRate::B_115200);
  EXPECT_EQ(drv->getComport(), TComPort::Com3);
  EXPECT_TRUE(drv->getMaster());
  EXPECT_EQ(drv->OpenLine(), rc::AlreadyOpen);
  const auto near = line->nearSettings();
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->baud, 115200u);
  EXPECT_EQ(near->dataBits, 8);
  EXPECT_EQ(near->parity, pf::Parity::Even);
  drv->setMcontrol(1);
  EXPECT_TRUE(line->dtr());
  drv->setMcontrol(0);
  EXPECT_FALSE(line->dtr());
  line->setDSR(true);
  EXPECT_EQ(drv->getMcontrol() & pf::MS_DSR_ON, static_cast<int32_t>(pf::MS_DSR_ON));
}

TEST_F(Qbx7Line, AsSlaveTheIdsSwapNibbles) {
  drv->CloseLine();
  drv->setMaster(false);
  ASSERT_FALSE(drv->getMaster());
  ASSERT_EQ(drv->OpenLine(), rc::Ok);
  inverter = std::make_unique<Qbx7Responder>(model, sim::VirtualLineLink(*line, 115200), /*pcIsMaster=*/false);
  ASSERT_EQ(drv->SendRdReq(4, 0, paramRec(1)), 1);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(inverter->received()[0].telegram[0], 0x01);
  const int id = inverter->sendRequest(3, false, {0x00, 0x01});
  ASSERT_TRUE(pumpUntil([&] { return !requests.empty(); }));
  EXPECT_EQ(requests[0].ReqId, id);
  TServRec rec;
  rec.modify<TSrvDefault>([](auto& l) { l.DefaultValue = -1; });
  EXPECT_EQ(drv->SendRdRsp(0, id, 3, 0, rec), rc::Ok);
  const auto a = inverter->waitAnswer(id, 1000ms);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->valid) << a->problem;
  EXPECT_EQ(a->body, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(Qbx7Line, LongAnswersArriveAtEveryRate) {
  TServRec name;
  name.modify<TSrvName>([](auto& l) { l.Address = 4; l.Language = 0; });
  for (const TBaudRate baud : {TBaudRate::B_1200, TBaudRate::B_2400}) {
    SCOPED_TRACE(baudrates[static_cast<int>(baud)]);
    reopenAt(baud);
    drv->setTimeOut(3000);  // 38 bytes take 350 ms at 1200 bit/s
    answers.clear();
    const int32_t id = drv->SendRdReq(1, 6, name);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitAnswers(1, 5000ms));
    EXPECT_EQ(answers[0].ReqId, id);
    EXPECT_EQ(answers[0].Ack, 0);
    EXPECT_EQ(answers[0].ServRec.as<TSrvName>().ParamName.str(), "A parameter with a long ");
  }
}

TEST_F(Qbx7Line, AHugeRtsDelayIsBounded) {
  ASSERT_EQ(drv->CloseLine(), rc::Ok);
  drv->setRtsDelay(3'000'000);
  ASSERT_EQ(drv->OpenLine(), rc::Ok);
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);
  ASSERT_TRUE(inverter->waitReceived(1, 1000ms));
  // The hold-off is a busy wait of the comm-event thread, which CloseLine would wait for too.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pumpUntil([&] { return line->rts(); }, 2000ms)) << "RTS held off for the whole delay";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "the delay was not kept at all";
}

// An inverter that holds CTS on and never stops sending telegrams of its own.
TEST_F(Qbx7Line, ClosingEndsWhileAPeerKeepsSending) {
  inverter.reset();
  line->setFarSettings({115200, 8, pf::Parity::Even, 1});
  Qbx7SerialCoder::TelBuf tel{};
  const uint8_t len = Qbx7SerialCoder::BuildRequest(0, false, 1, /*Master=*/false, paramRec(1), tel);
  ASSERT_GT(len, 0);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    line->setCTS(true);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!stop && std::chrono::steady_clock::now() < end) {
      line->write(std::span<const uint8_t>(tel.data(), len));
      while (!line->txIdle() && !stop) std::this_thread::sleep_for(100us);
    }
  });
  ASSERT_TRUE(pumpUntil([&] { return !requests.empty(); }));  // the driver is receiving
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drv->CloseLine(), rc::Ok);
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  flood.join();
  EXPECT_LT(took, 1s);
}

// A send queued behind another, dropped when the line counts as stuck: its caller hears of it at
// once with the code of a failed send, not by a time-out.
TEST_F(Qbx7Line, AQueuedSendThatIsDroppedIsReportedAsFailed) {
  reopenAt(TBaudRate::B_1200);
  drv->setSendslow(true);
  drv->setTimeOut(5000);
  pf::VirtualTime virtualTime;
  const int32_t first = drv->SendRdReq(1, 0, paramRec(1));
  const int32_t queued = drv->SendRdReq(2, 0, paramRec(1));
  ASSERT_GT(first, 0);
  ASSERT_GT(queued, 0);
  pf::VirtualTime::advance((tQbx7::TxStuckMicros + 1'000'000));
  ASSERT_GT(drv->SendRdReq(3, 0, paramRec(1)), 0);  // finds the line stuck: the queue goes
  ASSERT_TRUE(pumpUntil([&] { return answerFor(queued) != nullptr; }, 10'000ms));
  EXPECT_EQ(answerFor(queued)->Ack, rc::OpenOrSendFailed);
  EXPECT_EQ(answerFor(queued)->InvAdr, 2);
  EXPECT_EQ(answerFor(first), nullptr) << "only the dropped send is reported";
}

// The blocking form ends with the failed send's code, as when the send itself fails.
TEST_F(Qbx7Line, ABlockingRequestWhoseQueuedSendIsDroppedEndsWithItsCode) {
  reopenAt(TBaudRate::B_1200);
  drv->setSendslow(true);
  drv->setTimeOut(5000);
  pf::VirtualTime virtualTime;
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);
  // Something else sends while the blocking request waits in the queue, once the line counts as stuck.
  pf::MessageWindow other([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_USER) return;
    pf::VirtualTime::advance(tQbx7::TxStuckMicros + 1'000'000);
    drv->SendRdRsp(0, 1, 0, 0, TServRec{});
  });
  pf::PostMessage(other.handle(), pf::WM_USER, 0, 0);
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(2, 0, paramRec(1), tel), rc::OpenOrSendFailed);
  EXPECT_EQ(tel.Ack, rc::OpenOrSendFailed);
}

// A handler inside a blocking call destroys the driver, 100 ms into the call, against an inverter
// that never answers. The call returns -4 without touching the driver, the caller's telegram is its
// own request with Ack -4, and the call ends once the handler has returned.
struct Qbx7DestroyedInWait : Qbx7Line, ::testing::WithParamInterface<bool> {};  // true: a blocking write

TEST_P(Qbx7DestroyedInWait, ReturnsMinus4WithTheCallersRequestSoonAfterTheHandler) {
  const bool write = GetParam();
  drv->setTimeOut(5000);  // a call that ends only at its time-out fails the bound below
  inverter->queueFault({Fault::Silence});
  const TRecTel request = testsupport::destroyedRequest(write, 7, 0, paramRec(0x0123));
  const auto call = testsupport::destroyInsideWait(drv, request);
  EXPECT_TRUE(testsupport::gaveItsRequestBack(call, request, std::chrono::seconds(2)));
  EXPECT_EQ(inverter->received().size(), 1u) << "the request went out once";
}

INSTANTIATE_TEST_SUITE_P(ReadAndWrite, Qbx7DestroyedInWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Write" : "Read"; });

// At 1200 bit/s a telegram takes far longer than a time-out of 10 ms, so requests end while their
// telegrams wait behind the one on the line. Nobody answers.
struct Qbx7SlowLine : Qbx7Line {
  static constexpr uint64_t kCharMicros = 10'000'000 / 1200 + 1;  // 8E1: 11 bits
  // A telegram already on the line when its request ends is finished; the time it may still take,
  // with room for a loaded machine.
  static constexpr uint64_t kGraceMicros = 250'000;

  void SetUp() override {
    Qbx7Line::SetUp();
    reopenAt(TBaudRate::B_1200);
    inverter.reset();  // the line's far end is read by the test itself
    drv->setTimeOut(10);
  }
  // The line has gone quiet after the last byte that may still come.
  std::vector<pf::VirtualLine::ReceivedByte> arrivedAfterQuiet() {
    pumpUntil([] { return false; }, 400ms);
    return takeArrived(*line);
  }
};

TEST_F(Qbx7SlowLine, RequestsThatEndedSendNothingAfterwards) {
  uint64_t lastEnd = 0;
  std::size_t ended = 0;
  drv->setOnRspAvail([&](pf::TComponent*, TRecTel t) {
    EXPECT_EQ(t.Ack, rc::Timeout);
    ++ended;
    lastEnd = lineMicros();
  });
  // Five requests pending at all times for 0.6 s.
  const uint64_t start = lineMicros();
  std::size_t sent = 0;
  while (lineMicros() - start < 600'000) {
    while (drv->pendingCount() < 5) {
      ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);
      ++sent;
    }
    pf::loop::HandleMessage(pf::NowMicros() + 5000);
  }
  ASSERT_TRUE(pumpUntil([&] { return drv->pendingCount() == 0; }));
  ASSERT_EQ(ended, sent);
  const auto bytes = arrivedAfterQuiet();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.size() % 6, 0u) << "only whole telegrams";
  // The line could carry a small part of them: most ended unsent.
  EXPECT_LT(bytes.size() / 6, sent / 2);
  EXPECT_LE(bytes.back().micros, lastEnd + 6 * kCharMicros + kGraceMicros)
      << "telegrams of ended requests went on for " << (bytes.back().micros - lastEnd) / 1000 << " ms";
}

TEST_F(Qbx7SlowLine, RetriesOfABlockingWriteThatEndedSendNothingAfterwards) {
  drv->setRetryCnt(10);
  TServRec rec;
  rec.modify<TSrvValueMask>([](auto& l) { l.Address = 2; l.Data = 77; });
  TRecTel tel{};
  EXPECT_EQ(drv->WaitWrReq(1, 0, rec, tel), rc::Ok);
  EXPECT_EQ(tel.Ack, rc::Timeout);
  const uint64_t returned = lineMicros();
  const auto bytes = arrivedAfterQuiet();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.size() % 10, 0u) << "only whole telegrams";
  EXPECT_LE(bytes.back().micros, returned + 10 * kCharMicros + kGraceMicros)
      << bytes.size() / 10 << " attempts reached the line, the last " << (bytes.back().micros - returned) / 1000
      << " ms after the call had returned";
}

// Answers to the inverter have no time-out that would take them out of the queue: the queue refuses
// them once it is full, as a port that takes no more, and every answer it took goes out.
TEST_F(Qbx7SlowLine, TheSendQueueIsBounded) {
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < 3 * tQbx7::TxQueueMax; ++i) {
    const int32_t r = drv->SendWrRsp(0, 3, 20, 0, TServRec{});
    if (r == rc::Ok) {
      ++accepted;
    } else {
      EXPECT_EQ(r, rc::OpenOrSendFailed);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GE(accepted, tQbx7::TxQueueMax + 1);  // one on the line and a full queue
  // The slow line needs about 50 ms for each.
  std::vector<pf::VirtualLine::ReceivedByte> bytes;
  ASSERT_TRUE(pumpUntil([&] {
    const auto more = takeArrived(*line);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes.size() >= 4 * accepted;
  }, 10'000ms));
  EXPECT_EQ(arrivedAfterQuiet().size(), 0u) << "more went out than was taken";
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
    EXPECT_EQ(testsupport::toHex(std::array<uint8_t, 4>{bytes[i].value, bytes[i + 1].value, bytes[i + 2].value,
                                                         bytes[i + 3].value}.data(), 4), "03 D4 00 D7");
}

// An inverter that holds CTS on and keeps sending requests of its own: the driver still finishes its
// own telegrams, switches RTS back, and sends the telegram queued behind.
TEST_F(Qbx7Line, OwnTelegramsGoOutWhileTheInverterKeepsSending) {
  inverter->setChatter(true);
  ASSERT_TRUE(pumpUntil([&] { return requests.size() >= 3; }));  // the driver is in its receive loop
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "one byte at a time" : "whole telegram");
    drv->setSendslow(slow);
    answers.clear();
    const int32_t a = drv->SendRdReq(1, 0, paramRec(1));
    const int32_t b = drv->SendRdReq(2, 3, paramRec(1));  // waits behind the first
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_TRUE(waitAnswers(2));
    ASSERT_NE(answerFor(a), nullptr);
    ASSERT_NE(answerFor(b), nullptr);
    EXPECT_EQ(answerFor(a)->Ack, 0);
    EXPECT_EQ(answerFor(a)->ServRec.as<TSrvValueMask>().Data, 1500);
    EXPECT_EQ(answerFor(b)->Ack, 0);
    EXPECT_TRUE(pumpUntil([&] { return line->rts(); }, 1000ms)) << "RTS stays off after the telegram has left";
  }
  const std::size_t seen = requests.size();
  EXPECT_TRUE(pumpUntil([&] { return requests.size() > seen; })) << "the inverter stopped sending";
  inverter->setChatter(false);
  for (const auto& r : inverter->received()) EXPECT_FALSE(r.rtsOnWhileArriving) << "a telegram ended early";
  EXPECT_TRUE(inverter->problems().empty()) << inverter->problems().front();
}

// A host whose pass hook takes over a millisecond: the answer posted by the comm-event thread still
// ends the blocking wait at once, every time.
TEST_F(Qbx7Line, BlockingRequestsWithASlowPassHookEndWithTheirAnswer) {
  struct HookGuard {
    HookGuard() {
      pf::loop::SetNestedPassHook([] { std::this_thread::sleep_for(1400us); }, 1);
    }
    ~HookGuard() { pf::loop::SetNestedPassHook(nullptr); }
  } hook;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    TRecTel tel{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(drv->WaitRdReq(1, 0, paramRec(1), tel), rc::Ok);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(tel.Ack, 0);
    EXPECT_LT(took, 500ms) << "the wait slept out its time-out";
  }
}

TEST_F(Qbx7Line, RtsIsOnFromOpeningToTheFirstSend) {
  EXPECT_TRUE(line->rts());
  ASSERT_EQ(drv->CloseLine(), rc::Ok);
  EXPECT_FALSE(line->rts());
  ASSERT_EQ(drv->OpenLine(), rc::Ok);
  EXPECT_TRUE(line->rts()) << "the inverter may not send before the first request";
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_FALSE(inverter->received()[0].rtsAtFirstByte);
}

TEST_F(Qbx7Line, AnExceptionFromTheAnswerHandlerLeavesTheDriverWorking) {
  testsupport::ExceptionCounter exceptions;
  drv->setOnRspAvail(testsupport::recordThenThrow(answers));
  drv->setTimeOut(100);
  inverter->queueFault({Fault::Silence});
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);  // ends by its time-out
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].Ack, rc::Timeout);
  ASSERT_GT(drv->SendRdReq(1, 0, paramRec(1)), 0);  // ends by its answer
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answers[1].Ack, 0);
  EXPECT_EQ(exceptions.count(), 2);
  EXPECT_EQ(drv->pendingCount(), 0u);
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(1, 0, paramRec(1), tel), 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
}

}  // namespace
}  // namespace zov
