#pragma once
// Raw loopback sockets for the IP driver's tests: a UDP socket that stands for one inverter address,
// and a free port to put everything on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zov::testsupport {

// A port that was free a moment ago, for TCP and UDP alike on 127.0.0.x.
inline uint16_t freePort() {
  const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(u, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(u);
  return ntohs(sa.sin_port);
}

// A UDP socket at address:port that records what arrives and can answer its sender.
struct UdpPeer {
  int fd = -1;
  sockaddr_in last{};
  UdpPeer(const std::string& address, uint16_t port) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~UdpPeer() { ::close(fd); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  bool ok = false;

  // The next datagram within timeoutMs, or nothing.
  std::optional<std::string> receive(int timeoutMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    char buf[2048];
    socklen_t len = sizeof last;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&last), &len);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
  void answer(const std::string& bytes) const {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&last), sizeof last);
  }
};

}  // namespace zov::testsupport
