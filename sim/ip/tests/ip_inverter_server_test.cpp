/*
 * Tests MakeStrayAnswer against a table of answers, then drives an IpInverterServer over TCP
 * through a raw loopback socket to check how answers are shaped on the wire and how connections
 * are refused and closed. FixedDevice gives every request the same 13-byte answer, so the bytes a
 * client reads depend only on the server's transport settings. RawClient connects in its
 * constructor and collects each recv() as it came, so segment boundaries stay visible.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/ip/IpInverterServer.h"

using namespace zov::sim;

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(StrayAnswer, AnotherIdAndOtherDataWithTheBlockCheckWorkedAgain) {
  struct Case {
    std::string answer, stray;
  };
  const Case cases[] = {
      // Data answer: id 3 becomes 4, the first data digit moves on, BCC 'u' becomes 's'.
      {"\x02G3000005DC\x03u", "\x02G4100005DC\x03s"},
      // Service -1 carries no id: the answer names parameter $3000 instead of $2000.
      {"\x02" "20000005\x03$", "\x02" "30000005\x03%"},
      {"3\x06", "4\x06"},
      {"F\x06", "1\x06"},
      {"5B\x15", "6B\x15"},
      {"\x06", "\x06"},  // nothing to change
  };
  // Streaming c.answer names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(MakeStrayAnswer(bytes(c.answer)), bytes(c.stray)) << c.answer;
}

// A device that answers every byte it gets with a fixed 13-byte data answer.
struct FixedDevice : ByteResponder {
  std::vector<Reply> receive(std::span<const uint8_t>) override {
    // No delay and no line errors, so the wire timing comes only from the server's segmenting.
    return {Reply{bytes("\x02G3000005DC\x03u"), 0, 0}};
  }
};

struct RawClient {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  explicit RawClient(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect() blocks here; on failure errno still holds its reason when the caller reads it
    // right after construction.
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() { ::close(fd); }
  bool connected = false;
  // Each recv() as it came, until want bytes in all or 2 s of silence.
  std::vector<std::string> pieces(std::size_t want) {
    std::vector<std::string> out;
    std::size_t total = 0;
    while (total < want) {
      pollfd p{fd, POLLIN, 0};
      // A timeout or poll error ends the collection, so a silent or closed connection returns
      // fewer bytes than wanted.
      if (::poll(&p, 1, 2000) <= 0) break;
      char b[512];
      const ssize_t n = ::recv(fd, b, sizeof b, 0);
      // Zero means the server closed the connection.
      if (n <= 0) break;
      out.emplace_back(b, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
    }
    return out;
  }
};

TEST(IpInverterServer, ShapesAnswersOnTheWire) {
  IpInverterServer server([](int) { return std::make_unique<FixedDevice>(); });
  ASSERT_TRUE(server.startTcp("127.0.0.1", 0));
  RawClient client(server.tcpPort());
  ASSERT_TRUE(client.connected);

  // With at most 5 bytes a piece, the 13-byte answer goes out as 5, 5 and 3 bytes, 60 ms apart.
  server.setSegments(5, 60);
  ASSERT_EQ(::send(client.fd, "x", 1, 0), 1);
  const auto pieces = client.pieces(13);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "\x02G3000005DC\x03u");
  EXPECT_GE(pieces.size(), 2u) << "60 ms apart, the pieces cannot come in one read";
  EXPECT_LE(pieces.front().size(), 5u);

  server.setSegments(0, 0);
  server.setFiller(2, 3);
  server.setStrayAnswer(true);
  ASSERT_EQ(::send(client.fd, "x", 1, 0), 1);
  joined.clear();
  // The 31 bytes are 2 filler bytes, the 13-byte stray answer, the real 13-byte answer and 3
  // filler bytes.
  for (const auto& p : client.pieces(2 + 13 + 13 + 3)) joined += p;
  EXPECT_EQ(joined, "..\x02G4100005DC\x03s\x02G3000005DC\x03u...");
  // One count per request: the stray answer ahead of the second one adds nothing.
  EXPECT_EQ(server.requestsServed(), 2u);
}

TEST(IpInverterServer, RefusesAndClosesConnections) {
  IpInverterServer server([](int) { return std::make_unique<FixedDevice>(); });
  ASSERT_TRUE(server.startTcp("127.0.0.1", 0));
  server.setRefuseConnections(true);
  // The server thread applies it; a refused connect shows it has.
  bool refused = false;
  // Up to 200 tries 5 ms apart, about one second in all.
  for (int i = 0; i < 200 && !refused; ++i) {
    RawClient c(server.tcpPort());
    // errno is only meaningful when the connect failed, hence the check of connected first.
    refused = !c.connected && errno == ECONNREFUSED;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refused);
  server.setRefuseConnections(false);
  bool accepted = false;
  for (int i = 0; i < 200 && !accepted; ++i) {
    RawClient c(server.tcpPort());
    accepted = c.connected;
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(accepted);

  RawClient open(server.tcpPort());
  ASSERT_TRUE(open.connected);
  // A finished connect on the client side does not yet mean the server thread has accepted it; up
  // to 2 s is allowed for it to appear.
  for (int i = 0; i < 400 && server.openConnections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.closeOnNextRequest();
  ASSERT_EQ(::send(open.fd, "x", 1, 0), 1);
  // pieces() sees recv() return 0 and yields nothing.
  EXPECT_TRUE(open.pieces(1).empty()) << "closed instead of answered";
  // The closed request does not count as served.
  EXPECT_EQ(server.requestsServed(), 0u);
}

}  // namespace
