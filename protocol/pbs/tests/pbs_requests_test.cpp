// The Profibus driver's requests: the parameter channel with its toggle, process data, QBX7 over
// DPV1, completion, the error mapping, time-outs, ids and the blocking wait.
#include <gtest/gtest.h>

#include "protocol/pbs/tests/support/PbsFixture.h"
#include "sim/qbx7/Qbx7Responder.h"
#include "sim/qbx7/Qbx7Wire.h"

using namespace zov;
using namespace zov::testsupport;
using papi::SimControl;
namespace pf = zov::platform;

namespace {

struct PbsRequests : PbsFixture {
  void SetUp() override {
    PbsFixture::SetUp();
    sim::InverterModel::Parameter p;
    p.Address = 0x0123;
    p.Values = {-2, -2, -2, -2};
    model->addParameter(p);
    addSlaves({4, 9});
    open({4, 9});
    ticks(6);  // DPV1 connections up
    drv->setTimeOut(550);
    SimControl::ClearLog();
  }
  // Output bytes 0-7 of every cyclic write, as hex.
  static std::vector<std::string> channelWrites() {
    std::vector<std::string> out;
    for (const auto& d : calls("profi_set_data")) out.push_back(hexOf(d, 0, 8));
    return out;
  }
};

TEST_F(PbsRequests, ParameterReadWritesTheChannelBytesOfTheExampleAndTakesTheAnswer) {
  const int32_t id = drv->SendRdReq(4, -1, wordRec(0x0123));
  ASSERT_GT(id, 0);
  EXPECT_EQ(channelWrites(), std::vector<std::string>{"41 00 21 23 00 00 00 00"}) << "toggle 0x40: the slave shows 0";
  EXPECT_TRUE(answers.empty()) << "answers come with a tick";
  const TRecTel tel = answer(id);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 0x0123);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, -2);
  EXPECT_EQ(tel.InvAdr, 4);
  EXPECT_EQ(tel.Service, -1);
  EXPECT_TRUE(tel.IsRead);
  EXPECT_FALSE(tel.IsRequest);
  EXPECT_EQ(tel.ReqId, id);
  SimControl::ClearLog();
  EXPECT_EQ(read(4, -1, wordRec(0x0123)).Ack, 0);
  EXPECT_EQ(channelWrites().at(0), "01 00 21 23 00 00 00 00") << "the toggle alternates";
}

TEST_F(PbsRequests, VariableAccessWriteOfFourBytesAndOfEachLength) {
  TRecTel tel = write(9, 13, func(0, 0x2004, 2, {0x00, 0x01, 0x86, 0xA0}));
  EXPECT_EQ(channelWrites().at(0), "72 02 20 04 00 01 86 A0");
  EXPECT_EQ(tel.Ack, 0);
  int32_t v = 0;
  model->readValue(4, 1, v);
  EXPECT_EQ(v, 100000);
  EXPECT_EQ(toHex(tel.ServRec.as<TSrvFunc>().DataBytes, 4), "00 01 86 A0") << "a write answer carries the value";

  SimControl::ClearLog();
  tel = write(9, 13, func(0, 0x3000, 2, {0x00, 0x01, 0x86, 0xA0}));
  EXPECT_EQ(channelWrites().at(0), "32 02 30 00 00 01 86 A0");
  EXPECT_EQ(tel.Ack, ack::InvalidParamAddress);

  SimControl::ClearLog();
  EXPECT_EQ(write(9, 13, func(0, 0x2001, 0, {0x05, 0xDC})).Ack, 0);
  EXPECT_EQ(channelWrites().at(0), "52 00 20 01 05 DC 86 A0") << "bytes beyond the value keep their content";
  tel = read(9, 13, func(0, 0x2001, 1));
  EXPECT_EQ(tel.ServRec.as<TSrvFunc>().DLen, 4);
  EXPECT_EQ(toHex(tel.ServRec.as<TSrvFunc>().DataBytes, 4), "00 00 05 DC");
  EXPECT_EQ(write(9, 13, func(0, 0x2005, 0, {0xFB})).Ack, 0);
  EXPECT_EQ(read(9, -1, wordRec(5)).ServRec.as<TSrvParamWord>().Data, -5) << "one byte, sign-extended";
}

TEST_F(PbsRequests, ProcessDataOfTheExampleReachTheSlaveAsFarAsItsConfiguration) {
  const int32_t id = drv->SendWrReq(4, 16, pdRec(0x01020304, -1));
  ASSERT_GT(id, 0);
  const auto out = calls("profi_set_data");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 12u) << "the standard configuration carries 12 output bytes";
  EXPECT_EQ(hexOf(out[0], 8), "01 02 03 04");
  const int32_t sentAt = drv->tick();
  EXPECT_EQ(answer(id).Ack, 0);
  EXPECT_EQ(drv->tick(), sentAt + 1);
  EXPECT_EQ(model->pdIn()[0], 0x01020304);
  const TRecTel tel = read(4, 16, pdRec(0, 0));
  EXPECT_EQ(tel.ServRec.as<TSrvPd32>().PD1, 0x01020304);
  EXPECT_EQ(tel.ServRec.as<TSrvPd32>().PD2, 0) << "no input bytes beyond the configuration";
  // Four words: the first two reach the slave.
  TServRec words;
  words.modify<TSrvPd16>([](TSrvPd16& p) {
    p.PD1 = 0x1122;
    p.PD2 = -3;
    p.PD3 = 9;
  });
  const TRecTel back = write(4, 49, words);
  EXPECT_EQ(back.Ack, 0);
  EXPECT_EQ(back.ServRec.as<TSrvPd16>().PD1, 0x1122);
  EXPECT_EQ(back.ServRec.as<TSrvPd16>().PD2, -3);
  EXPECT_EQ(back.ServRec.as<TSrvPd16>().PD3, 0);
}

TEST_F(PbsRequests, AFailedProcessDataTransferIsNoSuccess) {
  SimControl::Busy("profi_set_data", 101);
  EXPECT_EQ(write(4, 16, pdRec(1, 2)).Ack, rc::Timeout);
  SimControl::Busy("profi_set_data", 100);
  EXPECT_EQ(write(4, 16, pdRec(1, 2)).Ack, 0) << "busy a hundred times is repeated through";
}

TEST_F(PbsRequests, RefusedServicesLeaveNoTraceButTheId) {
  struct Case {
    bool write;
    int32_t service;
    TServRec rec;
  };
  const std::vector<Case> cases = {
      {false, 18, {}}, {false, 32, {}}, {false, 33, {}}, {false, 48, {}}, {false, 49, {}}, {false, 50, {}},
      {true, 18, {}},  {true, 32, {}},  {true, 33, {}},  {true, 50, {}},  {false, 14, {}}, {true, -2, {}},
      {false, 13, func(1, 0x2001, 0)}, {true, 13, func(2, 0x2001, 0, {1, 2})},
      {true, 13, func(0, 0x2001, 0, {1, 2, 3})}, {true, 13, func(0, 0x2001, 0, {}, 0)},
  };
  const int32_t first = drv->SendRdReq(4, -1, wordRec(1));
  runUntil(1);
  for (const Case& c : cases) {
    const int32_t r = c.write ? drv->SendWrReq(4, c.service, c.rec) : drv->SendRdReq(4, c.service, c.rec);
    EXPECT_EQ(r, rc::InvalidService) << c.service;
  }
  EXPECT_EQ(channelWrites().size(), 1u) << "nothing written for a refused request";
  const int32_t next = drv->SendRdReq(4, -1, wordRec(1));
  EXPECT_EQ(next, (first + static_cast<int32_t>(cases.size())) % 15 + 1);
}

TEST_F(PbsRequests, OneRequestAtATimeAndIdsWrapAfterFifteen) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 16; ++i) {
    const int32_t id = drv->SendRdReq(9, -1, wordRec(1));
    EXPECT_EQ(drv->SendRdReq(4, -1, wordRec(1)), rc::NotReady);
    ids.push_back(id);
    runUntil(answers.size() + 1);
  }
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids[14], 15);
  EXPECT_EQ(ids.back(), 1);
  ASSERT_EQ(answers.size(), 16u);
  EXPECT_EQ(answers.back().ReqId, 1);
}

TEST_F(PbsRequests, RequestsThatGetNoAnswerEndWithTheTimeOutAtTheirTick) {
  struct Case {
    int32_t timeOut;
    int32_t inv;
    int ticks;
  };
  slaves[9]->setChannelDelay(-1);
  for (const Case c : {Case{55, 9, 2}, Case{100, 9, 2}, Case{110, 9, 3}, Case{20, 9, 1}, Case{550, 130, 11},
                       Case{55, 5, 2}}) {
    drv->setTimeOut(c.timeOut);
    ticks(c.timeOut / 55 + 1);  // the channel's wait for a late answer to the case before ends first
    const int32_t sentAt = drv->tick();
    const TRecTel tel = read(c.inv, -1, wordRec(1));
    EXPECT_EQ(tel.Ack, rc::Timeout) << c.timeOut << " " << c.inv;
    EXPECT_EQ(drv->tick() - sentAt, c.ticks) << c.timeOut << " " << c.inv;
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 1) << "the index-derived address of service -1";
  }
}

TEST_F(PbsRequests, ChannelErrorsMapToAckValues) {
  struct Case {
    sim::DpSlave::ChannelError error;
    int32_t ack;
  };
  const std::vector<Case> cases = {
      {{6, 5, 1}, 0},  {{6, 3, 0}, 4},   {{8, 0, 52}, 7},  {{3, 1, 0}, 15},  {{5, 9, 9}, 14},  {{6, 2, 7}, -10},
      {{6, 3, 48}, 8}, {{6, 3, 1}, 15},  {{6, 4, 300}, 13}, {{6, 5, 0}, 3},  {{6, 5, 16}, 3},  {{6, 5, 17}, 13},
      {{6, 5, 2}, 15}, {{6, 7, 0}, 13},  {{8, 0, 0}, 15},  {{8, 0, 16}, 12}, {{8, 0, 34}, 6},  {{8, 0, 48}, 3},
      {{8, 0, 51}, 11}, {{8, 0, 55}, 15}, {{8, 1, 34}, 15}, {{6, 9, 0}, 15},
  };
  for (const Case& c : cases) {
    slaves[4]->failNextChannel(c.error);
    const TRecTel tel = read(4, -1, wordRec(1));
    EXPECT_EQ(tel.Ack, c.ack) << int(c.error.cls) << "," << int(c.error.code) << "," << c.error.add;
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 1);
  }
  // Other services carry the request's record in an error answer.
  slaves[4]->failNextChannel({6, 3, 0});
  const TServRec rec = func(0, 0x2001, 0, {0x12, 0x34});
  const TRecTel tel = write(4, 13, rec);
  EXPECT_EQ(tel.Ack, 4);
  EXPECT_EQ(tel.ServRec, rec);
}

TEST_F(PbsRequests, ModelRefusalsComeBackThroughTheChannel) {
  EXPECT_EQ(write(4, -1, wordRec(3, 7)).Ack, ack::ReadOnly);
  EXPECT_EQ(read(4, -1, wordRec(0x0077)).Ack, ack::InvalidParamAddress);
  EXPECT_EQ(write(4, -1, wordRec(1, 2999)).Ack, 0);
  int32_t v = 0;
  model->readValue(1, -1, v);
  EXPECT_EQ(v, 2999);
}

TEST_F(PbsRequests, Qbx7TelegramsTravelOverDpv1) {
  TRecTel tel = read(9, 0, valueRec(1));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
  const auto sent = SimControl::Requests(68);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 9);
  EXPECT_EQ(sent[0][4] >> 4, tel.ReqId) << "the id in the high nibble";
  EXPECT_EQ(sent[0][3] + 4u, sent[0].size());
  tel = read(9, 6, nameRec(1, 0));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvName>().ParamName.str(), "Speed setpoint");
  EXPECT_EQ(write(9, 0, valueRec(1, 1, 1234)).Ack, 0);
  int32_t v = 0;
  model->readValue(1, 0, v);
  EXPECT_EQ(v, 1234);
}

TEST_F(PbsRequests, DpvOneAnswersThatDoNotFitEndAsTheirResultSays) {
  const TServRec rec = valueRec(1);
  struct Case {
    const char* what;
    std::function<std::optional<papi::DpAnswer>(std::span<const uint8_t>)> script;
    int32_t ack;
  };
  auto answerWith = [](std::function<void(std::vector<uint8_t>&)> change) {
    return [change](std::span<const uint8_t> frame) -> std::optional<papi::DpAnswer> {
      papi::DpAnswer a;
      sim::qbx7wire::Frame req;
      sim::qbx7wire::open(frame, req);
      sim::InverterModel m;
      sim::InverterModel::fillSample(m);
      a.frame = sim::Qbx7Responder::AnswerFromModel(m, req);
      change(a.frame);
      return a;
    };
  };
  const std::vector<Case> cases = {
      {"another id", answerWith([](std::vector<uint8_t>& f) { f[0] ^= 0x10; }), rc::Timeout},
      {"longer than 63", answerWith([](std::vector<uint8_t>& f) { f.resize(64); }), rc::Timeout},
      {"not an answer", answerWith([](std::vector<uint8_t>& f) { f[1] &= 0x7F; }), rc::InvalidTelegram},
      {"another service", answerWith([](std::vector<uint8_t>& f) {
         f[1] ^= 0x01;  // the answer of service 1, with its check byte
         f.back() = sim::qbx7wire::xorOf(std::span<const uint8_t>(f).first(f.size() - 1));
       }),
       rc::InvalidTelegram},
      {"busy", [](std::span<const uint8_t>) { return papi::DpAnswer{true, 0xC2, {}}; }, ack::Busy},
      {"not supported", [](std::span<const uint8_t>) { return papi::DpAnswer{true, 0xA9, {}}; }, 7},
      {"another code", [](std::span<const uint8_t>) { return papi::DpAnswer{true, 0x80, {}}; }, 15},
      {"no confirmation", [](std::span<const uint8_t>) { return papi::DpAnswer{false, 0, {}}; }, rc::Timeout},
  };
  for (const Case& c : cases) {
    slaves[4]->setTransportScript(c.script);
    EXPECT_EQ(read(4, 0, rec).Ack, c.ack) << c.what;
  }
  slaves[4]->setTransportScript({});
  EXPECT_EQ(read(4, 0, rec).ServRec.as<TSrvValueMask>().Data, 1500);
}

TEST_F(PbsRequests, WithoutADpv1ConnectionAQbx7RequestTimesOut) {
  slaves[9]->setDpv1(false);
  SimControl::IndicateAbort(1);
  ticks(4);
  EXPECT_EQ(drv->slaveRecord(1).Dpv1Flags, 0);
  const TServRec rec = valueRec(1);
  EXPECT_EQ(read(9, 0, rec).Ack, rc::Timeout);
  EXPECT_TRUE(SimControl::Requests(68).empty());
  EXPECT_EQ(read(9, -1, wordRec(1)).Ack, 0) << "the channel does not need it";
}

TEST_F(PbsRequests, ALateDataTransportConfirmationCompletesNothing) {
  const TServRec rec = valueRec(1);
  slaves[4]->setTransportScript([](std::span<const uint8_t>) { return papi::DpAnswer{false, 0, {}}; });
  EXPECT_EQ(read(4, 0, rec).Ack, rc::Timeout);
  slaves[4]->setChannelDelay(-1);
  const int32_t id = drv->SendRdReq(4, -1, wordRec(1));
  // The confirmation of the ended telegram, naming the slot, the station and the new id.
  T_REQ_BLOCK b{};
  b.layer = 11;
  b.service = 68;
  b.primitive = 1;
  std::vector<uint8_t> d(6 + 9, 0);
  d[2] = 4;
  d[5] = 9;
  d[6] = static_cast<uint8_t>(id * 16);
  SimControl::InjectBlock(b, d);
  EXPECT_EQ(answer(id).Ack, rc::Timeout) << "taken for nothing";
}

using PbsWait = PbsRequests;

TEST_F(PbsWait, BlockingRequestsReturnTheTelegramWithoutAnEvent) {
  TRecTel tel{};
  EXPECT_EQ(drv->WaitRdReq(4, -1, wordRec(1), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_EQ(drv->WaitWrReq(4, 16, pdRec(5, 6), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(drv->WaitRdReq(4, 50, wordRec(1), tel), rc::InvalidService);
  EXPECT_EQ(tel.Ack, rc::InvalidService);
  EXPECT_EQ(tel.Service, 0) << "the refusal's telegram is zero but its Ack";
}

TEST_F(PbsWait, TimeOutsAreRetriedRetryCntTimes) {
  slaves[4]->setChannelDelay(-1);
  drv->setRetryCnt(3);
  const int32_t before = drv->SendRdReq(9, 16, pdRec(0, 0));
  answer(before);
  SimControl::ClearLog();
  TRecTel tel{};
  const int32_t startedAt = drv->tick();
  EXPECT_EQ(drv->WaitRdReq(4, -1, wordRec(1), tel), 0);
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(tel.ReqId, before + 3) << "three attempts";
  // Each attempt after a time-out first waits one time-out for the late answer of the one before,
  // and is then written with a time-out of its own: all three reach the slave.
  EXPECT_EQ(channelWrites().size(), 3u);
  const int32_t timeOutTicks = 550 / 55 + 1;
  EXPECT_EQ(drv->tick() - startedAt, 3 * timeOutTicks + 2 * timeOutTicks);
}

TEST_F(PbsWait, AClosedLineAndARequestInProgressRefuseAtOnce) {
  TRecTel tel{};
  const int32_t id = drv->SendRdReq(4, -1, wordRec(1));
  EXPECT_EQ(drv->WaitRdReq(9, -1, wordRec(1), tel), rc::NotReady);
  EXPECT_EQ(tel.Ack, rc::NotReady);
  answer(id);
  ASSERT_EQ(drv->CloseLine(), 0);
  tel.Service = 77;
  EXPECT_EQ(drv->WaitRdReq(4, -1, wordRec(1), tel), rc::ChannelClosed);
  TRecTel zero{};
  zero.Ack = rc::ChannelClosed;
  EXPECT_TRUE(sameTelegram(tel, zero));
  EXPECT_EQ(drv->SendRdReq(4, -1, wordRec(1)), rc::ChannelClosed);
}

TEST_F(PbsWait, AResetEndsTheRunningRequestWithTheTimeOut) {
  slaves[4]->setChannelDelay(-1);
  drv->setTimeOut(100000);
  const int32_t id = drv->SendRdReq(4, -1, wordRec(1));
  SimControl::FatalNext();
  const int32_t sentAt = drv->tick();
  EXPECT_EQ(answer(id).Ack, rc::Timeout);
  EXPECT_LE(drv->tick() - sentAt, 2);
  ticks(10);
  slaves[4]->setChannelDelay(0);
  EXPECT_EQ(read(4, -1, wordRec(1)).Ack, 0) << "the driver takes requests again";
}

TEST_F(PbsWait, ARestartInsideABlockingWaitNeitherHangsItNorTakesItsAnswer) {
  // Slave 9 reports a configuration fault while a blocking read of slave 4 runs: the check, the
  // restart with its nested ticks and the aborts of both connections happen inside the wait.
  slaves[4]->setChannelDelay(-1);
  drv->setTimeOut(55 * 12);
  drv->setRetryCnt(1);
  slaves[9]->setStationStatus(0x04);
  SimControl::RaiseDiagnosis(9);
  int events = 0;
  drv->setOnRspAvail([&](pf::TComponent*, TRecTel) { ++events; });
  // While the line restarts it is out of service but still open.
  std::vector<int32_t> opens;
  pf::MessageWindow probe([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER || drv->getActiveState() || !drv->lineOpen()) return;
    opens.push_back(drv->OpenLine());
    drv->setMasterAddr(7);
    EXPECT_EQ(drv->SendRdReq(4, -1, wordRec(1)), rc::ChannelClosed);
  });
  pf::SetTimer(probe.handle(), 1, 20);
  TRecTel tel{};
  EXPECT_EQ(drv->WaitRdReq(4, -1, wordRec(1), tel), 0);
  probe.reset();
  ASSERT_FALSE(opens.empty());
  EXPECT_TRUE(std::all_of(opens.begin(), opens.end(), [](int32_t r) { return r == rc::AlreadyOpen; }));
  EXPECT_EQ(drv->getMasterAddr(), 0);
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(events, 0) << "no event for the blocking call's answer";
  EXPECT_EQ(SimControl::Requests(65).size(), 2u) << "the restart ran inside the wait and aborted both connections";
  EXPECT_NE(drv->dpState(), T_DP_STATE::DPST_CHECKING_SLAVES);
  slaves[9]->setStationStatus(0);
  slaves[4]->setChannelDelay(0);
  ticks(40);
  EXPECT_EQ(SimControl::CallCount("profi_set_default"), 1) << "one restart";
  EXPECT_TRUE(drv->getActiveState());
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  EXPECT_TRUE(drv->CheckIfSlaveActive(0) && drv->CheckIfSlaveActive(1));
  EXPECT_EQ(drv->WaitRdReq(9, -1, wordRec(1), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
}

TEST_F(PbsWait, OutputsLongerThanTheImageAreNeverSent) {
  slaves[9]->setConfiguration({0xB7, 0xAF, 0x9F});  // 24 bytes each way
  slaves[9]->setStationStatus(0x04);
  SimControl::RaiseDiagnosis(9);
  ticks(40);
  slaves[9]->setStationStatus(0);
  ASSERT_EQ(drv->ioInfo(1).OutLen, 24);
  SimControl::ClearLog();
  EXPECT_EQ(read(9, -1, wordRec(1)).Ack, rc::Timeout);
  EXPECT_EQ(write(9, 16, pdRec(1, 2)).Ack, rc::Timeout);
  EXPECT_TRUE(calls("profi_set_data").empty());
  EXPECT_EQ(read(4, -1, wordRec(1)).Ack, 0);
}

// A channel request that timed out may still be answered: the next request of the slot must not
// take that late answer for its own, whether it comes or not.
TEST_F(PbsRequests, AChannelAnswerArrivingAfterTheTimeOutIsNotTakenForTheNextRequest) {
  struct Case {
    const char* what;
    int delay;  // exchanges until the slave answers the first request; -1 never
  };
  for (const Case& c : {Case{"the answer comes late", 4}, Case{"the answer never comes", -1}}) {
    SCOPED_TRACE(c.what);
    drv->setTimeOut(55);
    slaves[4]->setChannelDelay(c.delay);
    ASSERT_EQ(read(4, -1, wordRec(1)).Ack, rc::Timeout);
    slaves[4]->setChannelDelay(0);
    const TRecTel tel = read(4, -1, wordRec(0x0123));
    EXPECT_EQ(tel.Ack, 0);
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 0x0123);
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, -2) << "not parameter 1's 1500";
    EXPECT_EQ(read(4, -1, wordRec(1)).ServRec.as<TSrvParamWord>().Data, 1500);
  }
}

// Request A times out and its answer comes later, after a number of the slave's exchanges; request
// B of the same slot follows at once, to a slave that answers it without delay. Whenever A's answer
// comes (while B is held, after the hold has ended by time and B was written, at B's time-out, after
// it), B ends with its own answer or with the time-out, never with A's. A write B that ends with
// Ack 0 has reached the slave. A blocking B gets its own answer at the latest from a retry.
TEST_F(PbsRequests, ALateAnswerIsNeverTakenForTheRequestWrittenAfterIt) {
  struct Case {
    int delay;      // exchanges of the slave until it answers A
    bool answered;  // B, sent without a retry, ends with its own answer (else with the time-out)
  };
  const std::vector<Case> cases = {{3, true}, {4, true}, {5, true}, {6, true}, {7, true},
                                   {8, true}, {9, true}, {12, false}, {20, false}};
  drv->setTimeOut(55);
  for (const bool blocking : {false, true}) {
    for (const bool isWrite : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (blocking ? "blocking " : "") << (isWrite ? "write" : "read")
                                        << ", A answered after " << c.delay << " exchanges");
        ASSERT_EQ(model->writeValue(0x0123, 0, -2), 0);
        slaves[4]->setChannelDelay(c.delay);
        ASSERT_EQ(read(4, -1, wordRec(1)).Ack, rc::Timeout) << "A";
        slaves[4]->setChannelDelay(0);
        const TServRec b = wordRec(0x0123, isWrite ? 777 : 0);
        TRecTel tel{};
        if (blocking) {
          EXPECT_EQ(isWrite ? drv->WaitWrReq(4, -1, b, tel) : drv->WaitRdReq(4, -1, b, tel), 0);
        } else {
          tel = isWrite ? write(4, -1, b) : read(4, -1, b);
        }
        int32_t held = 0;
        ASSERT_EQ(model->readValue(0x0123, -1, held), 0);
        EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 0x0123);
        if (blocking || c.answered) {
          EXPECT_EQ(tel.Ack, 0);
        } else {
          EXPECT_EQ(tel.Ack, rc::Timeout);
        }
        if (tel.Ack == 0) {
          if (isWrite) {
            EXPECT_EQ(held, 777) << "the write was answered but never taken";
          } else {
            EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, -2) << "A's 1500 taken for B";
          }
        }
        // Whatever B got, the slot serves the next request right, once A's answer has come (the
        // stand-in's slave counts only the exchanges that requests make).
        TRecTel next{};
        EXPECT_EQ(drv->WaitRdReq(4, -1, wordRec(0x0123), next), 0);
        EXPECT_EQ(next.Ack, 0);
        EXPECT_EQ(next.ServRec.as<TSrvParamWord>().Data, held);
      }
    }
  }
}

// A blocking call refused inside another one's wait leaves the outer call as it was: its answer
// is neither raised as an event nor replaced by another request's.
TEST_F(PbsWait, ARefusedNestedBlockingCallLeavesTheOuterCallAlone) {
  slaves[4]->setChannelDelay(3);
  std::vector<std::pair<int32_t, int32_t>> nested;  // result, Ack
  pf::MessageWindow probe([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER || !nested.empty()) return;
    TRecTel inner{};
    const int32_t r = drv->WaitRdReq(9, 16, pdRec(0, 0), inner);
    nested.emplace_back(r, inner.Ack);
    // What the handler of a raised outer answer would do: send a request of its own.
    drv->SendRdReq(9, 16, pdRec(0, 0));
  });
  pf::SetTimer(probe.handle(), 1, 10);
  TRecTel tel{};
  EXPECT_EQ(drv->WaitRdReq(4, -1, wordRec(1), tel), 0);
  probe.reset();
  EXPECT_EQ(nested, (std::vector<std::pair<int32_t, int32_t>>{{rc::NotReady, rc::NotReady}}));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.InvAdr, 4);
  EXPECT_EQ(tel.Service, -1);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_TRUE(answers.empty()) << "the blocking call's answer raised as an event";
  EXPECT_EQ(read(9, 16, pdRec(0, 0)).Ack, 0) << "the driver takes requests again";
}

// An answer handler may destroy the driver: nothing of it is touched after the event.
TEST_F(PbsRequests, AnAnswerHandlerThatDestroysTheDriverEndsTheTick) {
  int events = 0;
  drv->setOnRspAvail([&](pf::TComponent*, TRecTel) {
    ++events;
    drv.reset();
  });
  ASSERT_GT(drv->SendRdReq(4, -1, wordRec(1)), 0);
  for (int i = 0; i < 20 && drv; ++i) pf::loop::HandleMessage();
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(drv);
  EXPECT_FALSE(SimControl::Started()) << "the destructor stopped the card";
  for (int i = 0; i < 5; ++i) pf::loop::HandleMessage(pf::NowMicros() + 100000);
}

// A handler that destroys the driver while one of the driver's own waits runs it: the call returns
// without touching the driver again, and the destructor stops and closes the card once.
TEST_F(PbsRequests, DestroyedFromInsideItsOwnWaitsTheCardIsStoppedOnce) {
  TRecTel tel{};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<int32_t(tPBS&)> call;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"a blocking read waiting for its answer", [this] { slaves[4]->setChannelDelay(3); },
       [&](tPBS& d) { return d.WaitRdReq(4, -1, wordRec(1), tel); }, rc::NotOpen},
      {"a close waiting for the request in progress",
       [this] {
         slaves[4]->setChannelDelay(3);
         ASSERT_GT(drv->SendRdReq(4, -1, wordRec(1)), 0);
       },
       [](tPBS& d) { return d.CloseLine(); }, rc::Ok},
      {"a close waiting after it aborted the connections", [] {}, [](tPBS& d) { return d.CloseLine(); }, rc::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!drv) {
      drv = std::make_unique<tPBS>(nullptr);
      open({4, 9});
      ticks(6);
      drv->setTimeOut(550);
    }
    ASSERT_EQ(SimControl::OpenConnections().size(), 2u);
    SimControl::ClearLog();
    c.arrange();
    pf::MessageWindow w([&](pf::TMessage& m) {
      if (m.Msg != pf::WM_TIMER) return;
      pf::KillTimer(w.handle(), 1);
      drv.reset();
    });
    pf::SetTimer(w.handle(), 1, 10);
    tel = TRecTel{};
    tel.Service = 77;
    tPBS* raw = drv.get();
    EXPECT_EQ(c.call(*raw), c.result);
    EXPECT_FALSE(drv);
    EXPECT_FALSE(SimControl::Started());
    EXPECT_EQ(SimControl::CallCount("profi_end"), 1);
    EXPECT_EQ(SimControl::Requests(65).size(), 2u) << "each connection aborted once";
    slaves[4]->setChannelDelay(0);
    if (c.result == rc::NotOpen) {
      TRecTel closed{};
      closed.Ack = rc::NotOpen;
      EXPECT_TRUE(sameTelegram(tel, closed)) << "the telegram of a refusal: zero but its Ack";
    }
  }
}

// A slot that served one station serves another after a reopen, and the same station after the
// card started anew: no output byte of the earlier request or station reaches the slave, and the
// input the slot keeps starts from zeros.
struct PbsImages : PbsFixture {
  std::shared_ptr<sim::InverterModel> other = std::make_shared<sim::InverterModel>();
  std::shared_ptr<sim::DpSlave> nine;
  void SetUp() override {
    PbsFixture::SetUp();
    sim::InverterModel::fillSample(*other);
    addSlave(4);
    nine = std::make_shared<sim::DpSlave>(9, other);
    SimControl::AttachSlave(nine);
    open({4});
    ticks(3);
    // Station 4's last requests: a channel write and a process-data write.
    ASSERT_EQ(write(4, -1, wordRec(1, 2999)).Ack, 0);
    ASSERT_EQ(write(4, 16, pdRec(0x11223344, 0)).Ack, 0);
    ASSERT_EQ(read(4, 16, pdRec(0, 0)).ServRec.as<TSrvPd32>().PD1, 0x11223344);
  }
  static int32_t param1(sim::InverterModel& m) {
    int32_t v = 0;
    m.readValue(1, -1, v);
    return v;
  }
};

TEST_F(PbsImages, ASlotGivenToAnotherStationStartsFromZeros) {
  ASSERT_EQ(drv->CloseLine(), 0);
  open({9});
  ticks(3);
  // A process-data write as the new station's first request.
  EXPECT_EQ(write(9, 16, pdRec(0x0A0B0C0D, 0)).Ack, 0);
  EXPECT_EQ(param1(*other), 1500) << "station 4's channel write executed by station 9";
  EXPECT_EQ(nine->channelRequests(), 0);
  EXPECT_EQ(toHex(nine->lastOutput().data(), 12), "00 00 00 00 00 00 00 00 0A 0B 0C 0D");
  ASSERT_EQ(drv->CloseLine(), 0);

  // A process-data read of the new station while it is not active: the zeros of a fresh slot.
  nine->setStationStatus(0x02);
  open({9});
  const TRecTel tel = read(9, 16, pdRec(5, 6));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvPd32>().PD1, 0) << "station 4's input";
  EXPECT_EQ(tel.ServRec.as<TSrvPd32>().PD2, 0);
}

TEST_F(PbsImages, NoChannelRequestIsReplayedAfterTheCardStartsAnew) {
  model->writeValue(1, 0x0F, 1500);
  const int before = slaves[4]->channelRequests();
  SimControl::FatalNext();  // the driver resets and starts the card again
  ticks(12);
  ASSERT_TRUE(drv->CheckIfSlaveActive(0));
  EXPECT_EQ(write(4, 16, pdRec(0x0A0B0C0D, 0)).Ack, 0);
  EXPECT_EQ(param1(*model), 1500) << "the channel write of before the reset ran again";
  EXPECT_EQ(slaves[4]->channelRequests(), before);
  EXPECT_EQ(toHex(slaves[4]->lastOutput().data(), 8), "00 00 00 00 00 00 00 00");
}

// The first request right after OpenLine returns, with no tick in between: each kind the driver
// serves is answered on the default time-out, also by the slave whose DPV1 connection comes last.
struct PbsFirstRequest : PbsFixture {
  void SetUp() override {
    PbsFixture::SetUp();
    addSlaves({4, 9});
    drv->SetSlaveList(lines({4, 9}));
  }
};

TEST_F(PbsFirstRequest, EveryKindIsAnsweredRightAfterTheLineOpens) {
  struct Case {
    const char* what;
    bool write;
    int32_t service;
    TServRec rec;
    std::function<void(const TRecTel&)> check;
  };
  const std::vector<Case> cases = {
      {"channel read", false, -1, wordRec(1),
       [](const TRecTel& t) { EXPECT_EQ(t.ServRec.as<TSrvParamWord>().Data, 1500); }},
      {"channel write", true, 13, func(0, 0x2001, 0, {0x0B, 0xB8}),
       [this](const TRecTel&) {
         int32_t v = 0;
         model->readValue(1, -1, v);
         EXPECT_EQ(v, 3000);
       }},
      {"process data write", true, 16, pdRec(0x01020304, 0),
       [this](const TRecTel&) { EXPECT_EQ(model->pdIn()[0], 0x01020304); }},
      {"process data write and read back", true, 48, pdRec(77, 0),
       [](const TRecTel& t) { EXPECT_EQ(t.ServRec.as<TSrvPd32>().PD1, 77); }},
      {"QBX7 read", false, 0, valueRec(1),
       [](const TRecTel& t) { EXPECT_EQ(t.ServRec.as<TSrvValueMask>().Data, 1500); }},
      {"QBX7 write", true, 0, valueRec(1, 1, 1234),
       [this](const TRecTel&) {
         int32_t v = 0;
         model->readValue(1, 0, v);
         EXPECT_EQ(v, 1234);
       }},
  };
  for (const int station : {4, 9}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " to station " + std::to_string(station));
      model->writeValue(1, 0x0F, 1500);
      ASSERT_EQ(drv->OpenLine(), 0);
      answers.clear();
      const TRecTel tel = c.write ? write(station, c.service, c.rec) : read(station, c.service, c.rec);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(tel.Ack, 0);
      EXPECT_EQ(tel.Service, c.service);
      c.check(tel);
      ASSERT_EQ(drv->CloseLine(), 0);
    }
  }
}

// A slave whose connection does not come holds the opening for a few ticks at most, and leaves the
// other slave its connection.
TEST_F(PbsFirstRequest, ASlaveWithoutAConnectionDoesNotHoldTheOpening) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::vector<int> down;  // stations whose QBX7 request times out
  };
  const std::vector<Case> cases = {
      {"the second slave refuses its Initiate", [this] { slaves[9]->setDpv1(false); }, {9}},
      {"the first slave refuses its Initiate", [this] { slaves[4]->setDpv1(false); }, {4}},
      {"no Initiate is ever confirmed", [] { SimControl::Unconfirmed(64, -1); }, {4, 9}},
      {"the card refuses every Initiate", [] { SimControl::RefuseService(64, 0x0201, -1); }, {4, 9}},
  };
  ASSERT_EQ(drv->OpenLine(), 0);
  const int32_t healthy = drv->tick();
  ASSERT_EQ(drv->CloseLine(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimControl::Reset();
    addSlaves({4, 9});
    c.fault();
    const int32_t before = drv->tick();
    ASSERT_EQ(drv->OpenLine(), 0);
    EXPECT_LE(drv->tick() - before, healthy + tPBS::InitWaitTicks + 2) << "not the 363 ticks of a silent slave";
    for (const int station : {4, 9}) {
      const bool down = std::find(c.down.begin(), c.down.end(), station) != c.down.end();
      EXPECT_EQ(read(station, 0, valueRec(1)).Ack, down ? rc::Timeout : 0) << "station " << station;
    }
    EXPECT_EQ(read(9, -1, wordRec(1)).Ack, 0) << "the channel needs no connection";
    ASSERT_EQ(drv->CloseLine(), 0);
  }
}

// A slave that becomes active while the line opens gets its first Initiate before OpenLine returns,
// also while another slave's repeated Initiate is outstanding.
TEST_F(PbsFirstRequest, ASlaveActiveLateIsWaitedForWhileAnotherSlavesRetryIsOutstanding) {
  slaves[4]->setDpv1(false);       // refuses every Initiate: retried at every tick
  slaves[9]->setStationStatus(0x02);  // not active until its next diagnosis
  pf::MessageWindow late([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(late.handle(), 1);
    slaves[9]->setStationStatus(0);
    SimControl::RaiseDiagnosis(9);
  });
  pf::SetTimer(late.handle(), 1, 55 * 12);
  ASSERT_EQ(drv->OpenLine(), 0);
  late.reset();
  ASSERT_TRUE(drv->CheckIfSlaveActive(1));
  EXPECT_EQ(drv->slaveRecord(1).Dpv1Flags, tPBS::Dpv1Up) << "OpenLine returned before station 9's Initiate";
  EXPECT_EQ(read(9, 0, valueRec(1)).Ack, 0);
}

}  // namespace
