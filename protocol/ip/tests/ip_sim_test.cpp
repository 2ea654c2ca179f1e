// The IP driver against simulated inverters on loopback, over TCP and over UDP.
#include <gtest/gtest.h>

#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/tests/support/Pump.h"
#include "protocol/ip/Ip.h"
#include "protocol/ip/tests/support/IpSim.h"
#include "protocol/ip/tests/support/LoopbackPeers.h"
#include "protocol/common/tests/support/Records.h"

using namespace zov;
namespace pf = zov::platform;
using sim::AnsiResponder;
using zov::testsupport::freePort;
using zov::testsupport::pumpFor;
using zov::testsupport::pumpUntil;
using zov::testsupport::nameRec;
using zov::testsupport::pdRec;
using zov::testsupport::valueRec;
using zov::testsupport::wordRec;

namespace {

enum class Transport { Tcp, Udp };

// Reads the CPU time the calling thread has used, in microseconds. For example, 2 s and 500000 ns
// give 2'000'500. Because only this thread is counted, a driver that sleeps between events uses
// far less than the wall time.
uint64_t threadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Each test gets a fresh set of simulated inverters and a fresh driver, one instance per
// transport. Only the asynchronous path appends to answers, because Complete raises OnRspAvail
// only outside a blocking wait.
struct IpSim : ::testing::TestWithParam<Transport> {
  testsupport::IpInverters inverters;
  // Declared after inverters, so it is destroyed first: the driver closes its line while the
  // simulated server is still running.
  TIp drv{nullptr};
  std::vector<TRecTel> answers;
  bool udp() const { return GetParam() == Transport::Udp; }

  void SetUp() override {
    drv.setOnRspAvail([this](pf::TComponent*, TRecTel tel) { answers.push_back(tel); });
    // The UDP address ends in .255, so OpenUdp keeps "127.0.0." as a prefix and sends each request
    // to the prefix plus the inverter number, for example 127.0.0.7.
    if (udp()) {
      const uint16_t port = freePort();
      ASSERT_TRUE(inverters.server.startUdp("127.0.0.", port, {7, 12, testsupport::IpInverters::GroupAddress}));
      drv.setUDP(true);
      drv.setIpAddress("127.0.0.255");
      drv.setIpPort(port);
    } else {
      // Port 0 lets the server pick a free port; the driver is then pointed at whatever tcpPort()
      // reports.
      ASSERT_TRUE(inverters.server.startTcp("127.0.0.1", 0));
      drv.setIpAddress("127.0.0.1");
      drv.setIpPort(inverters.server.tcpPort());
    }
    // Several tests rely on this 300 ms time-out, such as the group write that completes only when
    // the timer fires.
    drv.setTimeOut(300);
    ASSERT_EQ(drv.OpenLine(), 0);
    if (!udp()) {
      // OpenLine returns when the client's connect event arrives, which can be before the server
      // counts the connection.
      ASSERT_TRUE(pumpUntil([&] { return inverters.server.connectionsAccepted() == 1; }));
    }
    // deviceOf and the fault queues need a responder, so the test waits until at least one exists.
    ASSERT_TRUE(pumpUntil([&] { return !inverters.responders.empty(); }));
  }
  // The device that serves inverter inv.
  AnsiResponder& deviceOf(int inv) const { return udp() ? inverters.device(inv == 7 ? 0 : 1) : inverters.latest(); }

  // One request through the asynchronous path, its answer from OnRspAvail.
  TRecTel ask(bool write, int inv, int service, const TServRec& rec) {
    // Counting the events beforehand lets a new answer be detected even when earlier answers are
    // already stored.
    const std::size_t before = answers.size();
    // A positive result is the request id, which runs 2..15 and wraps to 1; zero or below is a
    // return code.
    const int32_t id = write ? drv.SendWrReq(inv, service, rec) : drv.SendRdReq(inv, service, rec);
    EXPECT_GT(id, 0) << "service " << service;
    if (id <= 0) return TRecTel{};
    EXPECT_TRUE(pumpUntil([&] { return answers.size() > before; }));
    if (answers.size() <= before) return TRecTel{};
    // Matching the id shows the event belongs to this request and not to an earlier one.
    EXPECT_EQ(answers.back().ReqId, id);
    return answers.back();
  }
  TRecTel wait(bool write, int inv, int service, const TServRec& rec, int32_t expectResult = 0) {
    TRecTel tel;
    // expectResult is the call's return value; the inverter's verdict is in tel.Ack, so a refused
    // write can still return 0.
    EXPECT_EQ(write ? drv.WaitWrReq(inv, service, rec, tel) : drv.WaitRdReq(inv, service, rec, tel), expectResult);
    return tel;
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, IpSim, ::testing::Values(Transport::Tcp, Transport::Udp),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "Udp"; });

TEST_P(IpSim, ReadsOfTheMainServicesDecodeWhatTheModelHolds) {
  inverters.inv7.writePd({1111, -2222, 0, 0}, 2);
  inverters.inv7.setPdStatus(3);
  struct Case {
    int service;
    TServRec rec;
    std::function<void(const TServRec&)> check;
  };
  const Case cases[] = {
      {0, valueRec(0x0001, 1), [](const TServRec& r) { EXPECT_EQ(r.as<TSrvValueMask>().Data, 1500); }},
      {0, valueRec(0x0001, 4), [](const TServRec& r) { EXPECT_EQ(r.as<TSrvValueMask>().Data, 1502); }},
      {2, valueRec(0x0001),
       [](const TServRec& r) {
         EXPECT_EQ(r.as<TSrvLimits>().LowLimit, 0);
         EXPECT_EQ(r.as<TSrvLimits>().HighLimit, 3000);
       }},
      {5, valueRec(0x0001),
       [](const TServRec& r) {
         EXPECT_EQ(r.as<TSrvScaling>().Divisor, 10);
         EXPECT_EQ(r.as<TSrvScaling>().Offset, -2);
       }},
      {6, nameRec(0x0001, 1), [](const TServRec& r) { EXPECT_EQ(r.as<TSrvName>().ParamName.str(), "Drehzahlsollwert"); }},
      {6, nameRec(0x0004, 0), [](const TServRec& r) {
         // The name comes back cut to 24 characters, which is all the name field holds.
         EXPECT_EQ(r.as<TSrvName>().ParamName.str(), std::string("A parameter with a long name").substr(0, 24));
       }},
      {-1, wordRec(0x2000), [](const TServRec& r) { EXPECT_EQ(r.as<TSrvParamWord>().Data, 5); }},
      {16, TServRec{},
       [](const TServRec& r) {
         EXPECT_EQ(r.as<TSrvPd32>().PD1, 1111);
         EXPECT_EQ(r.as<TSrvPd32>().PD2, -2222);
         EXPECT_EQ(r.as<TSrvPd32>().PDStatus, 3);
       }},
  };
  // Every case runs twice. The blocking runs add no events, so the count checked at the end equals
  // the number of cases.
  for (bool blocking : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "service " << c.service << (blocking ? " blocking" : " async"));
      const TRecTel tel = blocking ? wait(false, 7, c.service, c.rec) : ask(false, 7, c.service, c.rec);
      EXPECT_EQ(tel.Ack, 0);
      EXPECT_TRUE(tel.IsRead);
      EXPECT_EQ(tel.InvAdr, 7);
      EXPECT_EQ(tel.Service, c.service);
      c.check(tel.ServRec);
    }
  }
  EXPECT_EQ(answers.size(), std::size(cases)) << "blocking requests raise no event";
}

TEST_P(IpSim, WritesReachTheModel) {
  // Mask 0b0011 writes elements 0 and 1; element 2 keeps the model's 52.
  EXPECT_EQ(ask(true, 7, 0, valueRec(0x0002, 0b0011, 77)).Ack, 0);
  int32_t v0 = 0, v1 = 0, v2 = 0;
  inverters.inv7.readValue(0x0002, 0, v0);
  inverters.inv7.readValue(0x0002, 1, v1);
  inverters.inv7.readValue(0x0002, 2, v2);
  EXPECT_EQ(v0, 77);
  EXPECT_EQ(v1, 77);
  EXPECT_EQ(v2, 52) << "outside the set mask";

  EXPECT_EQ(wait(true, 7, -1, wordRec(0x2000, -9)).Ack, 0);
  int32_t w = 0;
  inverters.inv7.readValue(0x2000, -1, w);
  EXPECT_EQ(w, -9);

  inverters.inv7.setPdStatus(3);
  const TRecTel pd = ask(true, 7, 48, pdRec(123, 456));
  // The PD answer carries the status digit 3 in PDStatus, yet the request still succeeds.
  EXPECT_EQ(pd.Ack, 0) << "the status digit is no refusal";
  EXPECT_EQ(pd.ServRec.as<TSrvPd32>().PDStatus, 3);
  EXPECT_EQ(inverters.inv7.pdIn()[0], 123);
  EXPECT_EQ(inverters.inv7.pdIn()[1], 456);

  // The model's refusals come back as the digit: 3 outside the limits, 4 read only.
  EXPECT_EQ(ask(true, 7, 0, valueRec(0x0002, 1, 601)).Ack, 3);
  // The blocking write returns 0 while its Ack holds the refusal 4.
  EXPECT_EQ(wait(true, 7, 0, valueRec(0x0003, 1, 1)).Ack, 4);
}

// A station is selected when the inverter changes or after a request that did not succeed, because
// Complete clears FAddressed then. Trace: 7 selects, 7 does not, 12 selects, 12 does not, the
// refused write does not, and the read after the refusal selects again.
TEST_P(IpSim, StationIsSelectedOnlyWhenItChanges) {
  ask(false, 7, 0, valueRec(1));
  ask(false, 7, 0, valueRec(1));
  EXPECT_EQ(ask(false, 12, 0, valueRec(1)).ServRec.as<TSrvValueMask>().Data, 2400);
  ask(false, 12, 0, valueRec(1));
  EXPECT_EQ(ask(true, 12, 0, valueRec(0x0002, 1, 0)).Ack, 3);  // refused (below the limit): the selection goes
  ask(false, 12, 0, valueRec(1));
  std::vector<bool> selections;
  for (auto* r : inverters.responders)
    for (const auto& s : r->seen()) selections.push_back(s.selection);
  // UDP lists them by socket (7, then 12), TCP in order: the same sequence here.
  EXPECT_EQ(selections, (std::vector<bool>{true, false, true, false, false, true}));
}

TEST_P(IpSim, GroupWriteReachesEveryInverterWithoutAnswer) {
  const uint64_t start = pf::NowMicros();
  // The group address is above MaxInverterAddress, so GetResponse completes it as a success
  // without reading anything. Since no answer arrives, that happens only when the 300 ms timer
  // fires.
  const TRecTel tel = ask(true, testsupport::IpInverters::GroupAddress, 0, valueRec(0x0002, 1, 33));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_GE(pf::NowMicros() - start, 300'000u) << "completed at its time-out";
  int32_t a = 0, b = 0;
  ASSERT_TRUE(pumpUntil([&] {
    inverters.inv7.readValue(0x0002, 0, a);
    inverters.inv12.readValue(0x0002, 0, b);
    return a == 33 && b == 33;
  }));
  EXPECT_EQ(inverters.server.requestsServed(), 0u) << "nobody answered";
  // The next request selects its station again.
  EXPECT_EQ(ask(false, 7, 0, valueRec(0x0002)).ServRec.as<TSrvValueMask>().Data, 33);
}

TEST_P(IpSim, FaultsOfTheInverterEndTheRequestAsTheyShould) {
  struct Case {
    AnsiResponder::Fault fault;
    uint32_t param;
    int32_t ack;
  };
  // Garbage, a wrong id and silence give ExamineRx nothing it accepts, so they end at the
  // time-out. The slow answer at 450 ms comes after the 300 ms time-out.
  const Case cases[] = {
      {AnsiResponder::Fault::BadBcc, 0, rc::BlockCheckError}, {AnsiResponder::Fault::Garbage, 0, rc::Timeout},
      {AnsiResponder::Fault::Invalid, 0, rc::InvalidTelegram}, {AnsiResponder::Fault::WrongId, 0, rc::Timeout},
      {AnsiResponder::Fault::Refuse, 11, 11},                   {AnsiResponder::Fault::Busy, 0, ack::Busy},
      {AnsiResponder::Fault::Silence, 0, rc::Timeout},          {AnsiResponder::Fault::Slow, 450, rc::Timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(c.fault));
    deviceOf(7).queueFault(c.fault, 1, c.param);
    EXPECT_EQ(ask(false, 7, 0, valueRec(1)).Ack, c.ack);
    // The late answer lands while no request is pending; the next SendReq resets FRxCount, so
    // those bytes are dropped.
    if (c.fault == AnsiResponder::Fault::Slow) pumpFor(250);  // let the late answer go by
    // Whatever the fault left behind is dropped: the next request succeeds.
    const TRecTel next = ask(false, 7, 0, valueRec(1));
    EXPECT_EQ(next.Ack, 0);
    EXPECT_EQ(next.ServRec.as<TSrvValueMask>().Data, 1500);
  }
}

// With RetryCnt 3 and a 50 ms time-out, three silences use up the series: three attempts, then
// Timeout. Busy starts a new series, refusal 1 passes, and the third attempt succeeds, for three
// more requests.
TEST_P(IpSim, BlockingRequestRetriesPassingFaultsAndStartsANewSeriesWhenBusy) {
  drv.setRetryCnt(3);
  drv.setTimeOut(50);
  const std::size_t before = inverters.requestsSeen();
  deviceOf(7).queueFault(AnsiResponder::Fault::Silence, 3);
  TRecTel tel = wait(false, 7, 0, valueRec(1));
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(inverters.requestsSeen() - before, 3u) << "RetryCnt attempts";

  deviceOf(7).queueFault(AnsiResponder::Fault::Busy, 1);
  deviceOf(7).queueFault(AnsiResponder::Fault::Refuse, 1, 1);  // device not ready: a passing fault
  tel = wait(false, 7, 0, valueRec(1));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
  EXPECT_EQ(inverters.requestsSeen() - before, 6u);
  EXPECT_TRUE(answers.empty());
}

TEST_P(IpSim, AnswerSplitOverSegmentsIsTakenWhenItsEndArrives) {
  // 13 bytes: STX, letter, id, 8 digits, ETX, BCC. Twelve in the first piece end with the ETX.
  inverters.server.setSegments(12, 150);
  const uint64_t start = pf::NowMicros();
  TRecTel tel = ask(false, 7, 0, valueRec(1));
  EXPECT_GE(pf::NowMicros() - start, 150'000u) << "not complete before the BCC";
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
  // Pieces of 3 bytes, 5 ms apart, exercise the collecting of an answer over many read events.
  inverters.server.setSegments(3, 5);
  tel = ask(false, 7, 6, nameRec(0x0001, 0));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvName>().ParamName.str(), "Speed setpoint");
  EXPECT_EQ(wait(true, 7, 0, valueRec(0x0002, 1, 40)).Ack, 0);
}

TEST_P(IpSim, AnswerToAnotherRequestAheadOfTheRealOneIsDropped) {
  inverters.server.setStrayAnswer(true);
  drv.setTimeOut(3000);
  const uint64_t start = pf::NowMicros();
  TRecTel tel = ask(false, 7, 0, valueRec(1));
  // GetResponse loops over ExamineRx, so after the stray answer is removed the real one behind it
  // is taken in the same pass, long before the 3000 ms time-out.
  EXPECT_LT(pf::NowMicros() - start, 1'500'000u) << "the real answer behind the stray one is taken at once";
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500) << "not the stray answer's data";
  EXPECT_EQ(ask(true, 7, 0, valueRec(0x0002, 1, 44)).Ack, 0);
  tel = wait(false, 7, -1, wordRec(0x2000));
  EXPECT_EQ(tel.Ack, 0);
  // For a read by address, ExamineRx rejects an answer whose address differs from FReqAddr.
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 0x2000) << "the answer naming another parameter was dropped";
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 5);
}

// Bytes beyond the receive buffer are not kept. IpReadData drops at most DropPerRead of them per
// event, so the loop also handles the timer in between.
TEST_P(IpSim, OnlyTheFirst120BytesOfAnAnswerAreTaken) {
  inverters.server.setFiller(0, 200);
  TRecTel tel = ask(false, 7, 0, valueRec(1));
  EXPECT_EQ(tel.Ack, 0) << "the answer lies within the first 120 bytes";
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
  // With these filler settings the answer no longer fits in the buffer, so its end is never seen
  // and the request ends at the time-out.
  inverters.server.setFiller(110, 0);
  const uint64_t cpuBefore = threadCpuMicros();
  EXPECT_EQ(ask(false, 7, 0, valueRec(1)).Ack, rc::Timeout) << "the answer is cut at 120 bytes";
  // The bytes beyond the buffer must not keep the loop busy until the time-out (300 ms).
  EXPECT_LT(threadCpuMicros() - cpuBefore, 150'000u);
  inverters.server.setFiller(0, 0);
  EXPECT_EQ(ask(false, 7, 0, valueRec(1)).Ack, 0);
}

TEST_P(IpSim, FirstRequestAfterReopeningCarriesId2) {
  ask(false, 7, 0, valueRec(1));
  ask(false, 7, 0, valueRec(1));
  ASSERT_EQ(drv.CloseLine(), 0);
  ASSERT_EQ(drv.OpenLine(), 0);
  if (!udp()) {
    ASSERT_TRUE(pumpUntil([&] { return inverters.server.connectionsAccepted() == 2; }));
  }
  // OpenLine resets FReqId to 1 and SendReq increments it before use, so the first id after
  // reopening is 2.
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), 2);
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers.back().Ack, 0);
}

TEST_P(IpSim, CloseLineWaitsForThePendingRequestAndRaisesItsEventFirst) {
  deviceOf(7).queueFault(AnsiResponder::Fault::Slow, 1, 100);
  ASSERT_GT(drv.SendRdReq(7, 0, valueRec(1)), 0);
  // CloseLine pumps messages until the pending request completes, so the slow answer at 100 ms
  // raises its event before CloseLine returns.
  EXPECT_EQ(drv.CloseLine(), 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), rc::ChannelClosed);
}

TEST_P(IpSim, OpenLineWhileACloseIsUnderWayGivesMinus4AndChangesNothing) {
  deviceOf(7).queueFault(AnsiResponder::Fault::Slow, 1, 100);
  ASSERT_GT(drv.SendRdReq(7, 0, valueRec(1)), 0);
  int32_t reopened = 1;
  pf::MessageWindow other([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(other.handle(), 1);
    reopened = drv.OpenLine();
  });
  // The timer on the other window fires about 10 ms into CloseLine's loop, while FClosing is set,
  // so OpenLine returns NotOpen.
  pf::SetTimer(other.handle(), 1, 10);
  EXPECT_EQ(drv.CloseLine(), 0);
  EXPECT_EQ(reopened, rc::NotOpen);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), rc::ChannelClosed);
  ASSERT_EQ(drv.OpenLine(), 0);  // and afterwards it opens as ever
  EXPECT_EQ(wait(false, 7, 0, valueRec(1)).Ack, 0);
}

// TCP only: a connection error while the line is open.
struct IpSimTcp : IpSim {};
INSTANTIATE_TEST_SUITE_P(Tcp, IpSimTcp, ::testing::Values(Transport::Tcp), [](const auto&) { return "Tcp"; });

TEST_P(IpSimTcp, ConnectionErrorLatchesUntilASettingIsWritten) {
  EXPECT_EQ(ask(false, 7, 0, valueRec(1)).Ack, 0);
  // IpError sets FSocketError. The next SendReq then closes the line and reports ChannelClosed.
  inverters.server.closeConnections(true);  // reset: an error, not an orderly close
  pumpFor(100);
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), rc::ChannelClosed);
  EXPECT_FALSE(drv.getActiveState());
  // With the error latched, OpenTcp skips Open and fails, so the server sees no new connection.
  EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed) << "latched: no attempt";
  pumpFor(50);
  EXPECT_EQ(inverters.server.connectionsAccepted(), 1u);
  // Writing UDP, even with its current value, clears the latch.
  drv.setUDP(false);
  ASSERT_EQ(drv.OpenLine(), 0);
  ASSERT_TRUE(pumpUntil([&] { return inverters.server.connectionsAccepted() == 2; }));
  EXPECT_EQ(ask(false, 7, 0, valueRec(1)).Ack, 0);
}

TEST_P(IpSimTcp, HostNameIsResolved) {
  ASSERT_EQ(drv.CloseLine(), 0);
  // A character above '9' makes OpenTcp pass the text as Host, for the client to resolve.
  drv.setIpAddress("localhost");
  ASSERT_EQ(drv.OpenLine(), 0);
  EXPECT_EQ(ask(false, 7, 0, valueRec(1)).Ack, 0);
}

// UDP only: every inverter at its own address.
struct IpSimUdp : IpSim {};
INSTANTIATE_TEST_SUITE_P(Udp, IpSimUdp, ::testing::Values(Transport::Udp), [](const auto&) { return "Udp"; });

TEST_P(IpSimUdp, EachInverterAnswersAtItsOwnAddress) {
  EXPECT_EQ(ask(false, 7, 0, valueRec(1)).ServRec.as<TSrvValueMask>().Data, 1500);
  EXPECT_EQ(ask(false, 12, 0, valueRec(1)).ServRec.as<TSrvValueMask>().Data, 2400);
  EXPECT_EQ(ask(true, 12, 0, valueRec(0x0002, 1, 99)).Ack, 0);
  int32_t at7 = 0, at12 = 0;
  inverters.inv7.readValue(0x0002, 0, at7);
  inverters.inv12.readValue(0x0002, 0, at12);
  EXPECT_EQ(at7, 50);
  EXPECT_EQ(at12, 99);
  for (const auto& s : inverters.device(0).seen()) EXPECT_EQ(s.station, 7);
  for (const auto& s : inverters.device(1).seen()) EXPECT_EQ(s.station, 12);
  // Inverter 7 saw only the read. Inverter 12 saw the read with its selection and then the write.
  EXPECT_EQ(inverters.device(0).seen().size(), 1u);
  EXPECT_EQ(inverters.device(1).seen().size(), 2u);
}

}  // namespace
