/*
 * Tests UdpEndpoint, whose read event runs in a listener thread, by handing each datagram
 * synchronously to a MessageWindow that lives in the test's thread. handOverTo packs the payload,
 * the sender's address text and its port into one message, and Collector unpacks it there and
 * records which thread handled it. The build flag ZOV_UDP_COUNTED_READ chooses which form of read
 * event is bound, and handOverTo and onRead cover both. Further tests check port sharing across
 * loopback addresses and send failures, and that an endpoint may be stopped or destroyed from its
 * hand-over or from its own read event.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/net/UdpEndpoint.h"
#include "support/Pump.h"

using namespace zov::platform;

namespace {

constexpr uint32_t WM_DATAGRAM = WM_USER + 7;

using zov::testsupport::pumpUntil;

struct Received {
  std::string bytes;
  std::string peerIp;
  uint16_t peerPort = 0;
};

// Binds the read event of the endpoint to a synchronous hand-over to wnd, as a driver does.
void handOverTo(UdpEndpoint& ep, const std::atomic<HWND>& wnd, std::atomic<bool>* entered = nullptr) {
#if ZOV_UDP_COUNTED_READ
  ep.OnDataReceived = [&wnd, entered](UdpEndpoint& s, int count, const std::string& ip, uint16_t port) {
    std::vector<uint8_t> buf(static_cast<std::size_t>(count) + ip.size() + 3);
    // The buffer is sized for the counted bytes plus the trailer; it is cut back to what
    // ReadBuffer actually returned before the trailer is appended.
    const int n = s.ReadBuffer(std::span(buf).first(static_cast<std::size_t>(count)));
    buf.resize(static_cast<std::size_t>(n));
    buf.push_back(0);
    buf.insert(buf.end(), ip.begin(), ip.end());
    buf.push_back(static_cast<uint8_t>(port >> 8));
    buf.push_back(static_cast<uint8_t>(port));
    // Set before the send, so a test can tell that the listener has reached the hand-over.
    if (entered) *entered = true;
    SendMessageData(wnd.load(), WM_DATAGRAM, static_cast<uintptr_t>(n), buf);
  };
#else
  ep.OnUDPRead = [&wnd, entered](UdpEndpoint&, std::span<const uint8_t> data, const TUdpBinding& b) {
    std::vector<uint8_t> buf(data.begin(), data.end());
    buf.push_back(0);
    buf.insert(buf.end(), b.PeerIP.begin(), b.PeerIP.end());
    buf.push_back(static_cast<uint8_t>(b.PeerPort >> 8));
    buf.push_back(static_cast<uint8_t>(b.PeerPort));
    if (entered) *entered = true;
    SendMessageData(wnd.load(), WM_DATAGRAM, data.size(), buf);
  };
#endif
}

// A window in the test's thread that collects handed-over datagrams.
struct Collector {
  std::vector<Received> got;
  std::thread::id handledIn;
  MessageWindow wnd{[this](TMessage& m) {
    // Any other message is ignored.
    if (m.Msg != WM_DATAGRAM) return;
    handledIn = std::this_thread::get_id();
    const std::size_t n = m.WParam;
    Received r;
    r.bytes.assign(m.Data.begin(), m.Data.begin() + static_cast<std::ptrdiff_t>(n));
    // The IP runs from just past the zero byte to two bytes before the end, where the port begins.
    r.peerIp.assign(m.Data.begin() + static_cast<std::ptrdiff_t>(n) + 1, m.Data.end() - 2);
    r.peerPort = static_cast<uint16_t>(m.Data[m.Data.size() - 2] << 8 | m.Data[m.Data.size() - 1]);
    got.push_back(r);
  }};
  // Atomic because the listener thread loads it inside the handler while the test's thread owns
  // the window.
  std::atomic<HWND> handle{wnd.handle()};
};

TEST(UdpEndpoint, DatagramIsHandedOverToTheOwningThreadWithItsSender) {
  Collector c;
  UdpEndpoint receiver, sender;
  receiver.BindAddress = "127.0.0.1";
  sender.BindAddress = "127.0.0.1";
  handOverTo(receiver, c.handle);
  ASSERT_TRUE(receiver.setActive(true));
  ASSERT_TRUE(sender.setActive(true));
  ASSERT_NE(receiver.BoundPort(), 0);
  const std::string payload("\x04" "07G2\x05", 6);
  ASSERT_TRUE(sender.SendBuffer("127.0.0.1", receiver.BoundPort(),
                                std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size())));
  ASSERT_TRUE(pumpUntil([&] { return c.got.size() == 1; }));
  EXPECT_EQ(c.handledIn, std::this_thread::get_id());
  EXPECT_EQ(c.got[0].bytes, payload);
  EXPECT_EQ(c.got[0].peerIp, "127.0.0.1");
  // The sender was bound too, so the port seen by the receiver is the one the sender reports as
  // bound.
  EXPECT_EQ(c.got[0].peerPort, sender.BoundPort());
}

TEST(UdpEndpoint, EndpointsShareAPortOnDifferentLoopbackAddresses) {
  Collector c2, c3;
  UdpEndpoint at2, at3, sender;
  at2.BindAddress = "127.0.0.2";
  ASSERT_TRUE(at2.setActive(true));
  at3.BindAddress = "127.0.0.3";
  // at3 takes at2's port, so both endpoints bind the same port on different loopback addresses.
  at3.DefaultPort = at2.BoundPort();
  handOverTo(at2, c2.handle);
  handOverTo(at3, c3.handle);
  // at2 was activated before its event was set: reactivate so that the listener sees it.
  ASSERT_TRUE(at2.setActive(false));
  // The port is fixed so that reactivating at2 binds it to the same port again rather than to a
  // new one.
  at2.DefaultPort = at3.DefaultPort;
  ASSERT_TRUE(at2.setActive(true));
  ASSERT_TRUE(at3.setActive(true));
  ASSERT_TRUE(sender.setActive(true));
  const uint8_t two[] = {'2'}, three[] = {'3'};
  ASSERT_TRUE(sender.SendBuffer("127.0.0.3", at3.BoundPort(), three));
  ASSERT_TRUE(sender.SendBuffer("127.0.0.2", at2.BoundPort(), two));
  ASSERT_TRUE(pumpUntil([&] { return c2.got.size() == 1 && c3.got.size() == 1; }));
  EXPECT_EQ(c2.got[0].bytes, "2");
  EXPECT_EQ(c3.got[0].bytes, "3");
}

TEST(UdpEndpoint, SendFailsWhenInactiveOrUnresolvable) {
  UdpEndpoint ep;
  const uint8_t b[] = {1};
  EXPECT_FALSE(ep.SendBuffer("127.0.0.1", 9, b)) << "not active";
  ep.BindAddress = "127.0.0.1";
  ASSERT_TRUE(ep.setActive(true));
  // Sends to these two addresses fail, while a send to its own bound port succeeds.
  EXPECT_FALSE(ep.SendBuffer("000.000.000.000", 9, b));
  EXPECT_FALSE(ep.SendBuffer("127.0.0", 9, b));
  EXPECT_TRUE(ep.SendBuffer("127.0.0.1", ep.BoundPort(), b));
  ASSERT_TRUE(ep.setActive(false));
  EXPECT_FALSE(ep.getActive());
}

TEST(UdpEndpoint, BadBindAddressLeavesItInactive) {
  UdpEndpoint b;
  b.BindAddress = "not.an.address";
  EXPECT_FALSE(b.setActive(true));
  EXPECT_FALSE(b.getActive());
}

// The test's thread never pumps here, so the window never handles the message and the listener
// stays inside SendMessageData.
TEST(UdpEndpoint, DestroyingTheWindowReleasesAListenerBlockedInTheHandOver) {
  auto c = std::make_unique<Collector>();
  std::atomic<bool> entered{false};
  auto ep = std::make_unique<UdpEndpoint>();
  ep->BindAddress = "127.0.0.1";
  handOverTo(*ep, c->handle, &entered);
  ASSERT_TRUE(ep->setActive(true));
  UdpEndpoint sender;
  ASSERT_TRUE(sender.setActive(true));
  const uint8_t b[] = {42};
  ASSERT_TRUE(sender.SendBuffer("127.0.0.1", ep->BoundPort(), b));
  // Do not pump: the listener now waits in the hand-over.
  const uint64_t deadline = NowMicros() + 5'000'000;
  while (!entered && NowMicros() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(entered);
  c.reset();   // the window goes first, which releases the sender...
  ep.reset();  // ...so that stopping the listener cannot hang
  SUCCEED();
}

// Runs fn in the endpoint's read event (the listener thread), whichever form the events take.
void onRead(UdpEndpoint& ep, std::function<void()> fn) {
#if ZOV_UDP_COUNTED_READ
  ep.OnDataReceived = [fn](UdpEndpoint&, int, const std::string&, uint16_t) { fn(); };
#else
  ep.OnUDPRead = [fn](UdpEndpoint&, std::span<const uint8_t>, const TUdpBinding&) { fn(); };
#endif
}

// The read event deactivates or destroys its own endpoint: the listener cannot join itself, and
// must end without touching the endpoint again. A deactivated endpoint can be activated again.
TEST(UdpEndpoint, ItsOwnReadEventMayStopOrDestroyIt) {
  // Runs once with the endpoint deactivated from its read event and once with it destroyed there.
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "deactivated");
    auto ep = std::make_unique<UdpEndpoint>();
    ep->BindAddress = "127.0.0.1";
    std::atomic<int> reads{0};
    std::atomic<bool> armed{false}, stopped{false}, activeAfter{true};
    onRead(*ep, [&] {
      if (!armed || ++reads > 1) return;  // a stray datagram before the port is known is ignored
      if (destroy) {
        // The endpoint holds this handler: after the reset only locals of this call may be used.
        std::atomic<bool>* done = &stopped;
        ep.reset();
        *done = true;
        return;
      }
      // setActive(false) is called from the listener thread itself.
      ep->setActive(false);
      activeAfter = ep->getActive();
      stopped = true;
    });
    ASSERT_TRUE(ep->setActive(true));
    const uint16_t port = ep->BoundPort();
    armed = true;
    UdpEndpoint sender;
    sender.BindAddress = "127.0.0.1";
    ASSERT_TRUE(sender.setActive(true));
    const uint8_t b[] = {1};
    ASSERT_TRUE(sender.SendBuffer("127.0.0.1", port, b));
    // The same deadline also bounds the second wait further down.
    const uint64_t deadline = NowMicros() + 5'000'000;
    while (!stopped && NowMicros() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stopped);
    // In this pass the handler has already destroyed the endpoint, so nothing is left to check.
    if (destroy) continue;
    EXPECT_FALSE(activeAfter);
    // Activated again from the test's thread, it receives as before.
    ep->DefaultPort = port;
    ASSERT_TRUE(ep->setActive(true));
    ASSERT_TRUE(sender.SendBuffer("127.0.0.1", port, b));
    while (reads < 2 && NowMicros() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only the second read counts here, since the handler returns at once after its first.
    EXPECT_EQ(reads, 2);
    ep.reset();
  }
}

#if ZOV_UDP_COUNTED_READ
TEST(UdpEndpoint, CountedFormReportsAFailedSendInTheActivatingThread) {
  UdpEndpoint ep;
  int errors = 0;
  // Counts the error and sets handled to false.
  ep.OnError = [&](bool& handled) {
    ++errors;
    handled = false;
  };
  ep.BindAddress = "127.0.0.1";
  ASSERT_TRUE(ep.setActive(true));
  const uint8_t b[] = {1};
  EXPECT_FALSE(ep.SendBuffer("127.0.0", 9, b));
  // SendBuffer returns false at once, but the error event only comes once the loop runs.
  EXPECT_EQ(errors, 0) << "raised from the loop";
  ASSERT_TRUE(pumpUntil([&] { return errors == 1; }));
}
#endif

}  // namespace
