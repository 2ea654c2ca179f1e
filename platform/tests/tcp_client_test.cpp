/*
 * Exercises TcpClient and ParseDottedAddress against a real listening socket on the loopback
 * address. Connects, reads, disconnects and errors reach a test only through the message loop, so
 * each test calls Open and then pumps with pumpUntil or pumpFor until the counters in Events
 * change. Listener is the peer side: the system picks its port, and accept runs in the test's
 * thread once the client has reported its connect. ConnectedClient bundles that sequence, and
 * closes the accepted peer unless a test has already closed it and set it to -1.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/net/InetAddress.h"
#include "platform/net/TcpClient.h"
#include "support/Pump.h"

using namespace zov::platform;

namespace {

// A listening socket on 127.0.0.1 with a port of the system's choosing; accepts in the test's thread.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = MakeSockAddr(*ParseDottedAddress("127.0.0.1"), 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    // Binding to port 0 leaves the choice to the system; getsockname reads back the port actually
    // given, which every test hands to the client as its Port.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() { ::close(fd); }
  int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

using zov::testsupport::pumpFor;
using zov::testsupport::pumpUntil;

// Counts each callback of a client. bind replaces all four handlers, so a test that wants its own
// handler must assign it after bind, as the peer-close test does with OnRead.
struct Events {
  int connects = 0, disconnects = 0, reads = 0, errors = 0;
  TErrorEvent lastError{};
  int lastCode = 0;
  void bind(TcpClient& c) {
    c.OnConnect = [this](TcpClient&) { ++connects; };
    c.OnDisconnect = [this](TcpClient&) { ++disconnects; };
    c.OnRead = [this](TcpClient&) { ++reads; };
    // The code is recorded as it arrived, then 0 is written back through the reference the client
    // passed.
    c.OnError = [this](TcpClient&, TErrorEvent e, int& code) {
      ++errors;
      lastError = e;
      lastCode = code;
      code = 0;
    };
  }
};

TEST(InetAddress, ParsesDecimalDottedTextOnly) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x7f000001},   {"000.000.000.000", true, 0},   {"010.001.002.0255", false, 0},
      {"192.168.001.010", true, 0xc0a8010a}, {"256.0.0.1", false, 0},     {"1.2.3", false, 0},
      {"1.2.3.4.", false, 0},             {"a.b.c.d", false, 0},         {"", false, 0},
  };
  for (const auto& c : cases) {
    const auto a = ParseDottedAddress(c.text);
    EXPECT_EQ(a.has_value(), c.ok) << c.text;
    // The value is compared only when both the parse and the case succeed, so a wrong success flag
    // is reported once, by the check above.
    if (a && c.ok) {
      EXPECT_EQ(ntohl(a->s_addr), c.value) << c.text;
    }
  }
}

// A client connected to the listener, with its peer socket accepted.
struct ConnectedClient : ::testing::Test {
  Listener server;
  TcpClient client;
  Events ev;
  int peer = -1;
  // A sendBufferSize of 0 is the default these tests use. The peer is accepted only after exactly
  // one OnConnect, so the kernel has already completed the handshake.
  void connect(int sendBufferSize = 0) {
    ev.bind(client);
    client.Address = "127.0.0.1";
    client.Port = server.port;
    client.SendBufferSize = sendBufferSize;
    client.Open();
    ASSERT_TRUE(pumpUntil([&] { return ev.connects == 1; }));
    peer = server.accept();
    ASSERT_GE(peer, 0);
  }
  ~ConnectedClient() override {
    if (peer >= 0) ::close(peer);
  }
};

TEST(TcpClient, ConnectsSendsAndReceivesThroughTheLoop) {
  Listener server;
  TcpClient client;
  Events ev;
  ev.bind(client);
  client.Address = "127.0.0.1";
  client.Port = server.port;
  client.Open();
  EXPECT_EQ(ev.connects, 0) << "the outcome comes from the loop, never from inside Open";
  // Open makes the client active at once, while Connected only turns true once the loop has
  // delivered the connect.
  EXPECT_TRUE(client.Active());
  ASSERT_TRUE(pumpUntil([&] { return ev.connects == 1; }));
  EXPECT_TRUE(client.Connected());
  const int peer = server.accept();
  ASSERT_GE(peer, 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(client.Handle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0) << "a telegram must not wait for Nagle's algorithm";

  // SendBuf returns the count it took, six here. MSG_WAITALL makes the peer's recv wait until all
  // six bytes have come.
  const std::vector<uint8_t> request{0x04, '0', '1', 'G', '2', 0x05};
  EXPECT_EQ(client.SendBuf(request), 6);
  std::vector<uint8_t> got(6);
  ASSERT_EQ(::recv(peer, got.data(), got.size(), MSG_WAITALL), 6);
  EXPECT_EQ(got, request);

  // Two writes of the peer: OnRead once, not again until the handler has read.
  ASSERT_EQ(::send(peer, "12", 2, 0), 2);
  ASSERT_TRUE(pumpUntil([&] { return ev.reads == 1; }));
  // The second write comes while the first two bytes are still unread; 50 ms of pumping must not
  // raise OnRead again.
  ASSERT_EQ(::send(peer, "345", 3, 0), 3);
  pumpFor(50);
  EXPECT_EQ(ev.reads, 1);
  // Both writes are buffered by now: 2 + 3 = 5 bytes.
  EXPECT_EQ(client.ReceiveLength(), 5);
  std::vector<uint8_t> buf(3);
  // Reading 3 of the 5 bytes leaves "45", which must raise OnRead a second time.
  EXPECT_EQ(client.ReceiveBuf(buf), 3);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "123");
  ASSERT_TRUE(pumpUntil([&] { return ev.reads == 2; })) << "re-armed by the read: two bytes are left";
  EXPECT_EQ(client.ReceiveBuf(buf), 2);
  // With nothing left to read, no third OnRead may come.
  pumpFor(30);
  EXPECT_EQ(ev.reads, 2);
  EXPECT_EQ(ev.errors, 0);
  ::close(peer);
}

TEST_F(ConnectedClient, PeerCloseIsReportedAfterItsLastBytes) {
  connect();
  std::string received;
  // Replaces the counter that bind installed. It reads at most 16 bytes per event, so the ten
  // bytes can come in one call or more, and the disconnect must follow the last of them.
  client.OnRead = [&](TcpClient& c) {
    ++ev.reads;
    uint8_t b[16];
    const int n = c.ReceiveBuf(b);
    received.append(b, b + n);
  };
  ASSERT_EQ(::send(peer, "last words", 10, 0), 10);
  ::close(peer);
  // The peer is already closed, so the fixture's destructor must not close it again.
  peer = -1;
  ASSERT_TRUE(pumpUntil([&] { return ev.disconnects == 1; }));
  EXPECT_EQ(received, "last words");
  EXPECT_FALSE(client.Active());
  // After the disconnect, SendBuf refuses with -1.
  EXPECT_EQ(client.SendBuf(std::vector<uint8_t>{1}), -1);
  EXPECT_EQ(ev.errors, 0);
}

TEST(TcpClient, FailuresArriveAsErrorEventsFromTheLoop) {
  struct Case {
    const char* what;
    std::string address;
    std::string host;
    TErrorEvent event;
    int code;
  };
  // A port taken from a Listener that is destroyed at once, so connecting to it is refused.
  uint16_t closedPort;
  {
    Listener gone;  // a port that surely has no listener once this closes
    closedPort = gone.port;
  }
  // Each case expects exactly one eeConnect error carrying the listed errno value, delivered from
  // the loop after Open returns, and no connect.
  const Case cases[] = {
      {"refused", "127.0.0.1", "", TErrorEvent::eeConnect, ECONNREFUSED},
      {"placeholder address", "000.000.000.000", "", TErrorEvent::eeConnect, EADDRNOTAVAIL},
      {"not an address", "127.0.0", "", TErrorEvent::eeConnect, EADDRNOTAVAIL},
  };
  for (const auto& c : cases) {
    TcpClient client;
    Events ev;
    ev.bind(client);
    client.Address = c.address;
    client.Host = c.host;
    client.Port = closedPort;
    client.Open();
    EXPECT_EQ(ev.errors, 0) << c.what;
    ASSERT_TRUE(pumpUntil([&] { return ev.errors == 1; })) << c.what;
    EXPECT_EQ(ev.lastError, c.event) << c.what;
    EXPECT_EQ(ev.lastCode, c.code) << c.what;
    EXPECT_FALSE(client.Active()) << c.what;
    EXPECT_EQ(ev.connects, 0) << c.what;
  }
}

TEST(TcpClient, HostNameIsResolved) {
  Listener server;
  TcpClient client;
  Events ev;
  ev.bind(client);
  client.Host = "localhost";
  client.Port = server.port;
  client.Open();
  // Waiting for either outcome lets a failed resolution show as a wrong connect count rather than
  // as a time-out.
  ASSERT_TRUE(pumpUntil([&] { return ev.connects + ev.errors > 0; }));
  EXPECT_EQ(ev.connects, 1);
}

TEST_F(ConnectedClient, WhatTheSocketDoesNotTakeIsSentLaterInOrder) {
  // The client's send buffer and the peer's receive buffer are both set to 64 KiB, far below the
  // 768 KiB sent, and the peer reads nothing until the pump.
  connect(65536);
  const int small = 65536;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  std::vector<uint8_t> data(768 * 1024);
  // The pattern combines i * 7 with a step every 251 bytes, so it does not repeat every 256 bytes
  // and a block delivered out of place would not match. For example, i = 251 gives 1757 + 1 =
  // 1758, stored as 222.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // SendBuf reports the whole length as taken even though only part of it went into the socket;
  // the rest waits in PendingOutput.
  EXPECT_EQ(client.SendBuf(data), static_cast<int>(data.size()));
  EXPECT_GT(client.PendingOutput(), 0u) << "the peer does not read: the socket cannot have taken it all";
  // A buffer of MaxPendingOutput on top of what is already pending is refused whole with -1.
  EXPECT_EQ(client.SendBuf(std::vector<uint8_t>(TcpClient::MaxPendingOutput)), -1) << "beyond the limit";

  std::vector<uint8_t> got;
  ASSERT_TRUE(pumpUntil([&] {
    uint8_t b[65536];
    // The predicate drains the peer without blocking, so the loop keeps running between reads and
    // can write out the pending rest.
    for (ssize_t n; (n = ::recv(peer, b, sizeof b, MSG_DONTWAIT)) > 0;) got.insert(got.end(), b, b + n);
    return got.size() >= data.size();
  })) << got.size();
  EXPECT_EQ(client.PendingOutput(), 0u);
  EXPECT_EQ(got, data);
}

TEST_F(ConnectedClient, SendingToAResetConnectionFailsWithoutSignal) {
  connect();
  // Linger on with a zero time makes close reset the connection instead of ending it normally.
  const linger hard{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(peer);  // RST
  peer = -1;
  // The reset reaches us as a receive error or, once we send, as a send error; never SIGPIPE.
  ASSERT_TRUE(pumpUntil([&] {
    if (client.Connected()) client.SendBuf(std::vector<uint8_t>{1, 2, 3});
    return ev.errors + ev.disconnects > 0;
  }));
  // Whichever way the reset arrived, the client ends up inactive.
  EXPECT_FALSE(client.Active());
}

TEST(TcpClient, HandlerMayDestroyTheClient) {
  Listener server;
  auto client = std::make_unique<TcpClient>();
  bool destroyed = false;
  client->OnConnect = [](TcpClient&) {};
  // The handler destroys the client through its unique_ptr while the client is still dispatching
  // this event.
  client->OnRead = [&](TcpClient&) {
    client.reset();
    destroyed = true;
  };
  client->Address = "127.0.0.1";
  client->Port = server.port;
  client->Open();
  ASSERT_TRUE(pumpUntil([&] { return client->Connected(); }));
  const int peer = server.accept();
  ASSERT_EQ(::send(peer, "x", 1, 0), 1);
  ASSERT_TRUE(pumpUntil([&] { return destroyed; }));
  // Further passes after the destruction give the loop a chance to run anything still queued for
  // the destroyed client.
  pumpFor(20);
  ::close(peer);
}

TEST(TcpClient, ResultOfAClosedOpenIsDropped) {
  Listener server;
  TcpClient client;
  Events ev;
  ev.bind(client);
  client.Address = "000.000.000.000";  // fails at once: the error is already posted
  client.Port = server.port;
  client.Open();
  client.Address = "127.0.0.1";
  client.Open();  // closes the first attempt
  ASSERT_TRUE(pumpUntil([&] { return ev.connects == 1; }));
  // Extra pumping after the connect leaves time for the first attempt's posted error to arrive if
  // it had not been dropped.
  pumpFor(20);
  EXPECT_EQ(ev.errors, 0);
  EXPECT_TRUE(client.Connected());
}

}  // namespace
