// The IP driver against raw loopback peers: addressing, ids, refusals, the connection wait and the
// error latch. The exchanges with a simulated inverter are in ip_sim_test.cpp.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/tests/support/Pump.h"
#include "protocol/ip/Ip.h"
#include "protocol/common/Offline.h"
#include "sim/ip/IpInverterServer.h"
#include "protocol/ip/tests/support/LoopbackPeers.h"
#include "protocol/common/tests/support/DestroyedInWait.h"
#include "protocol/common/tests/support/ExceptionCounter.h"
#include "protocol/common/tests/support/Records.h"

using namespace zov;
namespace pf = zov::platform;
using zov::testsupport::freePort;
using zov::testsupport::pumpFor;
using zov::testsupport::pumpUntil;
using zov::testsupport::UdpPeer;
using zov::testsupport::valueRec;

namespace {

// Fixture: an owner-less driver whose answer event checks that the sender is the driver itself,
// then appends each telegram to answers in arrival order.
struct IpDriver : ::testing::Test {
  TIp drv{nullptr};
  std::vector<TRecTel> answers;
  void SetUp() override {
    drv.setOnRspAvail([this](pf::TComponent* sender, TRecTel tel) {
      EXPECT_EQ(sender, &drv);
      answers.push_back(tel);
    });
  }
  // Pumps the message loop until at least n answers have arrived; returns false if pumpUntil gives
  // up first, so callers assert on the result.
  bool waitAnswers(std::size_t n) {
    return pumpUntil([&] { return answers.size() >= n; });
  }
};

TEST_F(IpDriver, SettingsAndFixedAnswers) {
  EXPECT_EQ(drv.getTimeOut(), 1000);
  EXPECT_EQ(drv.getIpPort(), 8000);
  EXPECT_EQ(drv.getIpAddress(), "000.000.000.000");
  EXPECT_FALSE(drv.getUDP());
  EXPECT_EQ(drv.getRetryCnt(), 5);
  EXPECT_EQ(drv.getProtType(), TProt::prIP);
  EXPECT_EQ(drv.getVersion(), "IP Driver\r\nVersion: 1.3\r\nDate: 12.11.2002");
  // This driver takes no request events and sends no responses: the setter leaves no handler, and
  // both responses give InvalidService.
  drv.setOnReqAvail([](pf::TComponent*, TRecTel) {});
  EXPECT_FALSE(drv.getOnReqAvail());
  EXPECT_EQ(drv.SendRdRsp(1, 1, 0, 0, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv.SendWrRsp(1, 1, 0, 0, TServRec{}), rc::InvalidService);
  // Each pair is the value written and the value read back. Anything under 50, including 0 and -5,
  // reads back as 50, while 1000 is kept.
  const std::pair<int32_t, int32_t> timeouts[] = {{20, 50}, {49, 50}, {50, 50}, {0, 50}, {-5, 50}, {1000, 1000}};
  for (auto [in, out] : timeouts) {
    drv.setTimeOut(in);
    EXPECT_EQ(drv.getTimeOut(), out) << in;
  }
}

// Ports outside 0..65535 fail the opening on both transports and leave the line closed. 8000 +
// 65536 would become the default 8000 if cut to 16 bits, yet it must still fail.
TEST_F(IpDriver, PortOutsideWhatSocketsCarryFailsTheOpening) {
  for (bool udp : {false, true}) {
    for (int32_t port : {-1, 65536, 8000 + 65536}) {
      drv.setUDP(udp);
      drv.setIpAddress("127.0.0.1");
      drv.setIpPort(port);
      EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed) << port << (udp ? " UDP" : " TCP");
      EXPECT_FALSE(drv.getActiveState());
    }
  }
}

// With no line open, every call is refused and nothing reaches the answer event.
TEST_F(IpDriver, ClosedLineRefusesEverything) {
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_EQ(drv.CloseLine(), rc::NotOpen);
  EXPECT_EQ(drv.SendRdReq(1, 0, valueRec(1)), rc::ChannelClosed);
  EXPECT_EQ(drv.SendWrReq(1, 0, valueRec(1)), rc::ChannelClosed);
  TRecTel tel;
  tel.Ack = 77;
  EXPECT_EQ(drv.WaitRdReq(1, 0, valueRec(1), tel), rc::ChannelClosed);
  EXPECT_NE(tel.Ack, 77) << "the caller's telegram receives the driver's";
  // Pumping for a while shows that the refusals queued no late answer event.
  pumpFor(10);
  EXPECT_TRUE(answers.empty());
}

// The driver on UDP with its listener on a free port, and raw peers standing for inverters.
struct IpUdp : IpDriver {
  // freePort gives a port that the listener and all peers share. Each peer binds its own loopback
  // host, so the host that receives shows which destination the driver chose.
  uint16_t port = freePort();
  // Opens on UDP with the given address and time-out, and fails the test unless OpenLine returns
  // 0.
  void open(const std::string& address, int32_t timeOut = 200) {
    drv.setUDP(true);
    drv.setIpPort(port);
    drv.setIpAddress(address);
    drv.setTimeOut(timeOut);
    ASSERT_EQ(drv.OpenLine(), 0);
  }
};

TEST_F(IpUdp, DestinationFollowsTheAddressRule) {
  struct Case {
    const char* address;
    int inverter;
    const char* expectedHost;
  };
  // An address ending in 255, even written with a leading zero as "0255", gets the inverter number
  // as its last byte. For example, inverter 12 sends to 127.0.0.12. Any other address is used as
  // it is, whatever the inverter.
  const Case cases[] = {
      {"127.0.0.255", 7, "127.0.0.7"},
      {"127.0.0.255", 12, "127.0.0.12"},
      {"127.0.0.0255", 7, "127.0.0.7"},
      {"127.0.0.20", 7, "127.0.0.20"},
  };
  for (const auto& c : cases) {
    // A fresh driver for each case, so its first telegram carries id 2 and the station selection.
    TIp d(nullptr);
    UdpPeer peer(c.expectedHost, port);
    ASSERT_TRUE(peer.ok);
    d.setUDP(true);
    d.setIpPort(port);
    d.setIpAddress(c.address);
    d.setTimeOut(50);
    ASSERT_EQ(d.OpenLine(), 0) << c.address;
    EXPECT_EQ(d.SendRdReq(c.inverter, 0, valueRec(1)), 2) << c.address;
    const auto got = peer.receive();
    ASSERT_TRUE(got) << c.address << " inverter " << c.inverter;
    // First telegram after opening: station selected, request id 2.
    const std::string station = c.inverter == 7 ? "07" : "0C";
    const std::string body = "G20001" "01\x05";
    // The first three bytes are the selection byte 0x04 and the station, and the request body
    // starts at offset 3.
    EXPECT_EQ(got->substr(0, 3), "\x04" + station) << c.address;
    EXPECT_EQ(got->substr(3, body.size()), body) << c.address;
  }
}

TEST_F(IpUdp, IdsRunFrom2To15Then1AndTheSelectionIsOmittedAfterASuccess) {
  UdpPeer inverter("127.0.0.7", port);
  ASSERT_TRUE(inverter.ok);
  open("127.0.0.255");
  std::vector<int32_t> ids;
  for (int i = 0; i < 15; ++i) {
    const int32_t id = drv.SendWrReq(7, 0, valueRec(1, 1, i));
    ASSERT_GT(id, 0);
    ids.push_back(id);
    const auto got = inverter.receive();
    ASSERT_TRUE(got);
    // Only telegram 0 starts with 0x04: once the inverter has answered, it is not selected again.
    EXPECT_EQ(got->front() == 0x04, i == 0) << "station selection only before the first success, telegram " << i;
    // The reply is the request id as one hex digit followed by byte 0x06. For example, id 11 is
    // answered with "B\x06", and the driver matches it to the pending request.
    inverter.answer(std::string(1, "0123456789ABCDEF"[id]) + "\x06");
    ASSERT_TRUE(waitAnswers(static_cast<std::size_t>(i + 1)));
    EXPECT_EQ(answers.back().Ack, 0);
    EXPECT_EQ(answers.back().ReqId, id);
    EXPECT_FALSE(answers.back().IsRead);
  }
  // Fifteen requests use ids 2 to 15 and then wrap to 1, never 0.
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1}));
  // Another inverter: selected again.
  UdpPeer other("127.0.0.8", port);
  ASSERT_GT(drv.SendWrReq(8, 0, valueRec(1)), 0);
  const auto got = other.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->substr(0, 3), "\x04" "08");
}

TEST_F(IpUdp, SecondRequestWhilePendingIsRefusedAndLeavesTheFirstAlone) {
  UdpPeer inverter("127.0.0.7", port);
  open("127.0.0.255", 50);
  drv.setRetryCnt(1);
  const int32_t first = drv.SendWrReq(7, 0, valueRec(1, 1, 5));
  ASSERT_EQ(first, 2);
  // While a request is pending, reads and writes get NotReady, whichever inverter they address.
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), rc::NotReady);
  EXPECT_EQ(drv.SendWrReq(8, 0, valueRec(1)), rc::NotReady);
  TRecTel tel;
  // The blocking read first lets the pending write end by its time-out, which fires its event, and
  // then sends its own request with the next id, which times out too.
  EXPECT_EQ(drv.WaitRdReq(7, 0, valueRec(1), tel), rc::Ok) << "waits for the pending request, then runs";
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].ReqId, first);
  EXPECT_EQ(answers[0].Ack, rc::Timeout) << "nobody answered the first";
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(tel.ReqId, first + 1);
  EXPECT_TRUE(tel.IsRead);
  // The write arrives first, then the read.
  const auto write = inverter.receive(), read = inverter.receive();
  ASSERT_TRUE(write && read);
  EXPECT_EQ(write->substr(3, 3), "\x02G2") << "the first request went out as it was";
  EXPECT_EQ(read->substr(0, 5), "\x04" "07G3") << "then the blocking read, selected again after the time-out";
}

TEST_F(IpUdp, AddressesAndServicesOutsideTheRangesAreRefusedWithNothingSent) {
  UdpPeer inverter("127.0.0.7", port);
  open("127.0.0.255");
  struct Case {
    bool write;
    int32_t inverter;
    int32_t service;
    int32_t result;
  };
  // A read from 240 is refused, while a write to 240 is the group write tested below. Writes to
  // 256 and -1 are refused, as are service 2 on a write and services 13 and 48 on a read.
  const Case cases[] = {
      {false, 240, 0, rc::InvalidAddress}, {false, -1, 0, rc::InvalidAddress}, {true, 256, 0, rc::InvalidAddress},
      {true, -1, 0, rc::InvalidAddress},   {true, 7, 2, rc::InvalidService},    {false, 7, 13, rc::InvalidService},
      {false, 7, 48, rc::InvalidService},
  };
  for (const auto& c : cases) {
    const int32_t r = c.write ? drv.SendWrReq(c.inverter, c.service, valueRec(1))
                              : drv.SendRdReq(c.inverter, c.service, valueRec(1));
    EXPECT_EQ(r, c.result) << c.inverter << "/" << c.service;
  }
  // Listens 50 ms for a datagram and expects none.
  EXPECT_FALSE(inverter.receive(50)) << "nothing went out";
  // A request is accepted right afterwards, so the refusals left nothing pending that would give
  // NotReady.
  EXPECT_GT(drv.SendRdReq(7, 0, valueRec(1)), 0) << "and nothing is pending";
}

TEST_F(IpUdp, GroupWriteCompletesWithoutAnswer) {
  UdpPeer group("127.0.0.240", port);
  open("127.0.0.255", 50);
  const uint64_t start = pf::NowMicros();
  ASSERT_GT(drv.SendWrReq(240, 0, valueRec(1, 1, 9)), 0);
  ASSERT_TRUE(group.receive());
  ASSERT_TRUE(waitAnswers(1));
  // No peer answers the group write to 240, yet its answer event reports success, and only once
  // its 50 ms time-out has passed.
  EXPECT_GE(pf::NowMicros() - start, 50'000u) << "at its time-out";
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(answers[0].InvAdr, 240);

  TRecTel tel;
  // The time-out is raised to 4000 ms so that a blocking write waiting it out would break the 2 s
  // bound. The write to 255 completes at once and raises no event.
  drv.setTimeOut(4000);
  const uint64_t t0 = pf::NowMicros();
  EXPECT_EQ(drv.WaitWrReq(255, 0, valueRec(1, 1, 9), tel), 0);
  EXPECT_LT(pf::NowMicros() - t0, 2'000'000u) << "a blocking group write ends at once, not at its time-out";
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.InvAdr, 255);
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(IpUdp, DatagramThatCannotBeSentGives2AndNothingPending) {
  open("127.0.0");  // no address: nothing can be sent
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), rc::OpenOrSendFailed);
  pumpFor(20);
  EXPECT_TRUE(answers.empty());
#if ZOV_UDP_COUNTED_READ
  // This form reports the failure through its error event as well: latched, and the line closed.
  EXPECT_FALSE(drv.getActiveState());
  // In this form the failed send has latched an error and closed the line. A UDP reopening still
  // succeeds, but requests see the latch.
  EXPECT_EQ(drv.OpenLine(), 0) << "a UDP opening does not look at the latch";
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), rc::ChannelClosed) << "but the next request does";
  // Writing a setting clears the latch, and this address also gives a destination that can be sent
  // to.
  drv.setIpAddress("127.0.0.7");
  EXPECT_EQ(drv.OpenLine(), 0);
  EXPECT_GT(drv.SendRdReq(7, 0, valueRec(1)), 0);
#else
  // Without the latch the same failure simply repeats, and the code is not NotReady, so the first
  // failure left nothing pending.
  EXPECT_EQ(drv.SendRdReq(7, 0, valueRec(1)), rc::OpenOrSendFailed) << "nothing was left pending";
#endif
}

// While the line is open, writes to port, address and transport are dropped, and reads give the
// values from the opening. A second opening gives AlreadyOpen, and the second close gives NotOpen.
TEST_F(IpUdp, PropertyWritesWhileOpenAreIgnored) {
  open("127.0.0.255");
  drv.setIpPort(port + 1);
  drv.setIpAddress("127.0.0.9");
  drv.setUDP(false);
  EXPECT_EQ(drv.getIpPort(), port);
  EXPECT_EQ(drv.getIpAddress(), "127.0.0.255");
  EXPECT_TRUE(drv.getUDP());
  EXPECT_EQ(drv.OpenLine(), rc::AlreadyOpen);
  EXPECT_EQ(drv.CloseLine(), 0);
  EXPECT_EQ(drv.CloseLine(), rc::NotOpen);
}

TEST_F(IpUdp, CloseLineFromAnEventDuringABlockingRequestEndsItInsteadOfHanging) {
  UdpPeer silent("127.0.0.7", port);
  open("127.0.0.255", 100);
  drv.setRetryCnt(3);
  // A second driver whose 10 ms time-out fires during the IP driver's blocking wait. Its answer
  // handler closes the IP line from inside that wait.
  tOffline offline(nullptr);
  ASSERT_EQ(offline.OpenLine(), 0);
  offline.setTimeOut(10);
  // Starts at 1, so a 0 shows that the handler ran and that its CloseLine succeeded.
  int32_t closeResult = 1;
  offline.setOnRspAvail([&](pf::TComponent*, TRecTel) { closeResult = drv.CloseLine(); });
  ASSERT_GT(offline.SendRdReq(1, 0, TServRec{}), 0);
  TRecTel tel;
  // Three attempts of 100 ms each are allowed, but the close at about 10 ms is found before the
  // second attempt.
  EXPECT_EQ(drv.WaitRdReq(7, 0, valueRec(1), tel), rc::ChannelClosed) << "the retry finds the line closed";
  EXPECT_EQ(closeResult, 0);
  EXPECT_EQ(tel.Ack, rc::Timeout) << "the attempt under way ended by its time-out, not with -400";
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_TRUE(answers.empty()) << "no event for a blocking request";
}

// The driver on TCP against the loopback server (its sessions never answer here).
struct SilentDevice : sim::ByteResponder {
  std::vector<sim::Reply> receive(std::span<const uint8_t>) override { return {}; }
};

struct IpTcp : IpDriver {
  sim::IpInverterServer server{[](int) { return std::make_unique<SilentDevice>(); }};
  void SetUp() override {
    IpDriver::SetUp();
    // Port 0 lets the system choose a port, and tcpPort() gives the driver the one chosen.
    ASSERT_TRUE(server.startTcp("127.0.0.1", 0));
    drv.setIpAddress("127.0.0.1");
    drv.setIpPort(server.tcpPort());
  }
};

// A handler inside a blocking call destroys the driver, 100 ms into the call, against a peer that
// never answers. The call returns -4 without touching the driver, the caller's telegram is its own
// request with Ack -4, and the call ends once the handler has returned: the destruction does not wait
// out the time-out of a request whose answer nobody takes.
struct DestroyedCase {
  // The name labels the case in test output, through PrintTo and the instance name generator.
  const char* name;
  bool udp;
  bool write;
  friend void PrintTo(const DestroyedCase& c, std::ostream* os) { *os << c.name; }
};

struct IpDestroyedInWait : ::testing::TestWithParam<DestroyedCase> {};

TEST_P(IpDestroyedInWait, ReturnsMinus4WithTheCallersRequestSoonAfterTheHandler) {
  const DestroyedCase& c = GetParam();
  sim::IpInverterServer peer{[](int) { return std::make_unique<SilentDevice>(); }};
  auto drv = std::make_unique<TIp>(nullptr);
  if (c.udp) {
    const uint16_t port = freePort();
    // The peer takes a host prefix and inverter numbers; inverter 7 matches the driver's address
    // 127.0.0.7.
    ASSERT_TRUE(peer.startUdp("127.0.0.", port, {7}));
    drv->setUDP(true);
    drv->setIpAddress("127.0.0.7");
    drv->setIpPort(port);
  } else {
    ASSERT_TRUE(peer.startTcp("127.0.0.1", 0));  // accepts the connection, never answers
    drv->setIpAddress("127.0.0.1");
    drv->setIpPort(peer.tcpPort());
  }
  drv->setTimeOut(5000);  // a call that ends only at its time-out fails the bound below
  ASSERT_EQ(drv->OpenLine(), 0);
  const TRecTel request = testsupport::destroyedRequest(c.write, 7, 0, valueRec(0x0123, 1, 77));
  // The helpers run the blocking call with this request, and the check allows 2 s for the call to
  // give its request back with Ack -4.
  const auto call = testsupport::destroyInsideWait(drv, request);
  EXPECT_TRUE(testsupport::gaveItsRequestBack(call, request, std::chrono::seconds(2)));
}

// Four instances cover both transports with a read and a write each, and each instance is named
// after its case.
INSTANTIATE_TEST_SUITE_P(Transports, IpDestroyedInWait,
                         ::testing::Values(DestroyedCase{"TcpRead", false, false}, DestroyedCase{"TcpWrite", false, true},
                                           DestroyedCase{"UdpRead", true, false}, DestroyedCase{"UdpWrite", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IpTcp, RefusedConnectionLatchesUntilASettingIsWritten) {
  // The pumping lets the server apply the setting before the driver connects.
  server.setRefuseConnections(true);
  pumpFor(20);
  EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed);
  EXPECT_FALSE(drv.getActiveState());
  server.setRefuseConnections(false);
  pumpFor(20);
  EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed) << "the latch holds: no attempt is made";
  // No connection reached the server during the latched opening.
  EXPECT_EQ(server.connectionsAccepted(), 0u);
  drv.setIpPort(drv.getIpPort());  // the same value clears it too
  EXPECT_EQ(drv.OpenLine(), 0);
  EXPECT_TRUE(pumpUntil([&] { return server.connectionsAccepted() == 1; }));
}

// With a 50 ms time-out, the opening waits 10 × 50 = 500 ms for a stalled connection. The elapsed
// time must be at least 500 ms, and the 3 s ceiling catches a far longer wait.
TEST_F(IpTcp, ConnectionWaitLastsTenTimesTheTimeOut) {
  server.setStallConnections(true);
  pumpFor(50);
  drv.setTimeOut(50);
  const uint64_t start = pf::NowMicros();
  EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed);
  const uint64_t waited = pf::NowMicros() - start;
  EXPECT_GE(waited, 500'000u);
  EXPECT_LT(waited, 3'000'000u);
  EXPECT_FALSE(drv.getActiveState());
  // Not latched: a time-out is no transport error.
  server.setStallConnections(false);
  pumpFor(50);
  EXPECT_EQ(drv.OpenLine(), 0);
}

TEST_F(IpTcp, PeerClosingTheConnectionClosesTheLineAtTheNextRequest) {
  drv.setTimeOut(50);
  ASSERT_EQ(drv.OpenLine(), 0);
  ASSERT_TRUE(pumpUntil([&] { return server.openConnections() == 1; }));
  const int32_t id = drv.SendRdReq(1, 0, valueRec(1));
  ASSERT_GT(id, 0);
  // The server drops the connection while the request is pending. Nothing answers it, and the
  // driver only notices the close at its next request.
  server.closeConnections();
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].Ack, rc::Timeout) << "the pending request ends by its time-out";
  EXPECT_EQ(drv.SendRdReq(1, 0, valueRec(1)), rc::ChannelClosed);
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_EQ(drv.OpenLine(), 0) << "a peer's close is no error: nothing is latched";
  // The reopening made a second connection.
  EXPECT_TRUE(pumpUntil([&] { return server.connectionsAccepted() == 2; }));
}

TEST_F(IpTcp, NoTimerForTheConnectionWaitFailsTheOpening) {
  // FailTimers(1) lets one timer request fail, so the opening cannot arm its connection wait and
  // fails. The next opening gets its timer and succeeds.
  pf::testing::FailTimers(1);
  EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed);
  EXPECT_FALSE(drv.getActiveState());
  EXPECT_EQ(drv.OpenLine(), 0);
}

TEST_F(IpTcp, NoTimerForARequestGives105AndNothingPending) {
  ASSERT_EQ(drv.OpenLine(), 0);
  pf::testing::FailTimers(1);
  // The request fails with SystemError and leaves nothing pending. The next request is accepted
  // and ends by its own time-out, and the silent server served no request.
  EXPECT_EQ(drv.SendRdReq(1, 0, valueRec(1)), rc::SystemError);
  drv.setTimeOut(50);
  EXPECT_GT(drv.SendRdReq(1, 0, valueRec(1)), 0);
  ASSERT_TRUE(waitAnswers(1));
  EXPECT_EQ(answers[0].Ack, rc::Timeout);
  EXPECT_EQ(server.requestsServed(), 0u);
}

// A TCP peer on loopback that, once connected, fills the connection with more than the driver
// can take (everything the socket buffers of both sides hold), and on request fills it again:
// what it can add then is what the driver has read in between.
struct StuffingPeer {
  // The listener is bound to loopback on a port the system chose; fd is the accepted connection,
  // or -1 until then.
  int listener = -1;
  int fd = -1;
  uint16_t port = 0;
  std::mutex m;
  std::condition_variable cv;
  // requested counts calls to fill() and done counts finished rounds; requested set to -1 tells
  // the thread to stop. added is the byte count of the latest round.
  int requested = 0, done = 0;
  uint64_t added = 0;
  std::thread thread;

  // Binds port 0 on loopback, reads back the chosen port, and starts the thread that accepts the
  // connection and fills it.
  StuffingPeer() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener, 1);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    thread = std::thread([this] { run(); });
  }
  // Sets requested to -1 under the lock so that run() leaves its wait, and joins the thread before
  // closing the sockets it uses.
  ~StuffingPeer() {
    {
      std::lock_guard lock(m);
      requested = -1;
    }
    cv.notify_all();
    thread.join();
    if (fd >= 0) ::close(fd);
    ::close(listener);
  }
  // Fills the connection and returns the bytes it took (nothing after 5 s without a connection).
  std::optional<uint64_t> fill() {
    std::unique_lock lock(m);
    // Each call asks for one more round. n is that round, and the wait ends once run() reports it
    // done, or after 5 s.
    const int n = ++requested;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return done >= n; })) return std::nullopt;
    return added;
  }

 private:
  void run() {
    pollfd p{listener, POLLIN, 0};
    // Gives up if nobody connects within 5 s; fill() then times out and returns nothing.
    if (::poll(&p, 1, 5000) <= 0) return;
    fd = ::accept(listener, nullptr, nullptr);
    const std::vector<uint8_t> chunk(16 * 1024, 0x30);  // digits: no end marker among them
    for (int round = 1;; ++round) {
      {
        std::unique_lock lock(m);
        // Waits until this round has been requested or shutdown has been asked for.
        cv.wait(lock, [&] { return requested < 0 || requested >= round; });
        if (requested < 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // window updates settle
      uint64_t total = 0;
      // Until the socket takes nothing more for a while.
      for (int idle = 0; idle < 10;) {
        // Non-blocking sends of 16 KiB. A round ends after ten attempts in a row take nothing,
        // about 200 ms at 20 ms apart.
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          total += static_cast<uint64_t>(n);
          idle = 0;
        } else {
          ++idle;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      // Stores the total before marking the round done, both under the lock, so fill() reads the
      // count that belongs to its round.
      std::lock_guard lock(m);
      added = total;
      done = round;
      cv.notify_all();
    }
  }
};

// The driver takes a bounded amount per read event and lets the loop come round, whatever the peer
// keeps sending: a pass never drains the connection.
TEST_F(IpDriver, APeerThatFloodsTheConnectionGetsABoundedReadPerEvent) {
  StuffingPeer peer;
  drv.setIpAddress("127.0.0.1");
  drv.setIpPort(peer.port);
  ASSERT_EQ(drv.OpenLine(), 0);
  // The first fill measures what the connection holds, and it must exceed 256 KiB for the
  // comparison below to mean anything.
  const auto first = peer.fill();
  ASSERT_TRUE(first.has_value());
  ASSERT_GT(*first, 256u * 1024) << "the connection holds too little to show a drain";
  // Three passes of the loop by hand, each handling what is due at the current time.
  for (int pass = 0; pass < 3; ++pass) pf::loop::HandleMessage(pf::NowMicros());
  const auto taken = peer.fill();
  ASSERT_TRUE(taken.has_value());
  // Draining would take about all of it; the bounded reads take a few kilobytes, and the window
  // the kernel grants meanwhile may add some.
  EXPECT_LT(*taken, *first / 4) << "three passes took " << *taken << " of " << *first << " bytes";
  // Coming round again and again, the loop goes on reading.
  testsupport::pumpFor(300);
  const auto later = peer.fill();
  ASSERT_TRUE(later.has_value());
  // After 300 ms of pumping, the driver has read more than 64 KiB, so the next fill can add at
  // least that much.
  EXPECT_GT(*later, 64u * 1024);
  EXPECT_EQ(drv.CloseLine(), 0);
}

TEST_F(IpTcp, AnExceptionFromTheAnswerHandlerLeavesTheDriverWorking) {
  testsupport::ExceptionCounter exceptions;
  // Each answer is recorded and then its handler throws, and the counter sees each exception.
  drv.setOnRspAvail(testsupport::recordThenThrow(answers));
  drv.setTimeOut(50);
  ASSERT_EQ(drv.OpenLine(), 0);
  for (std::size_t n = 1; n <= 2; ++n) {
    ASSERT_GT(drv.SendRdReq(1, 0, valueRec(1)), 0) << n;
    ASSERT_TRUE(waitAnswers(n));
    EXPECT_EQ(answers.back().Ack, rc::Timeout);
    // One exception per answer, and the line stays open and accepts the next request.
    EXPECT_EQ(exceptions.count(), static_cast<int>(n));
  }
  EXPECT_TRUE(drv.getActiveState());
  EXPECT_EQ(drv.CloseLine(), 0);
}

}  // namespace
