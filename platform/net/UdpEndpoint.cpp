#include "platform/net/UdpEndpoint.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#include "platform/net/InetAddress.h"

namespace zov::platform {

UdpEndpoint::UdpEndpoint() = default;

UdpEndpoint::~UdpEndpoint() { Stop(); }

bool UdpEndpoint::setActive(bool active) {
  if (!active) {
    Stop();
    return true;
  }
  if (getActive()) return true;
  in_addr local{};
  local.s_addr = htonl(INADDR_ANY);
  if (!BindAddress.empty()) {
    const auto a = ParseDottedAddress(BindAddress);
    if (!a) return false;
    local = *a;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  // Several endpoints may share a port on different local addresses (the simulated inverters do).
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  const sockaddr_in sa = MakeSockAddr(local, DefaultPort);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  stopFd_ = stopFd;
  boundPort_ = ntohs(bound.sin_port);
#if ZOV_UDP_COUNTED_READ
  errorWndAlive_ = std::make_shared<std::atomic<bool>>(true);
  errorWnd_ = MessageWindow([this, alive = errorWndAlive_](TMessage&) {
    bool handled = true;
    if (*alive && OnError) OnError(handled);
  });
#endif
  // The listener starts once listener_ holds it: its read event may stop the endpoint, which uses it.
  std::promise<void> assigned;
  listener_ = std::jthread([this, ready = assigned.get_future()](std::stop_token stop) {
    ready.wait();
    Listen(stop);
  });
  assigned.set_value();
  return true;
}

void UdpEndpoint::Stop() {
  if (fd_ < 0) return;
  listener_.request_stop();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
  if (listener_.get_id() == std::this_thread::get_id()) {
    // Stopped from its own read event: the listener cannot join itself. It ends when the handler
    // returns, touching nothing of this endpoint, which may be gone by then.
    listener_.detach();
  } else if (listener_.joinable()) {
    listener_.join();
  }
#if ZOV_UDP_COUNTED_READ
  *errorWndAlive_ = false;  // a destruction posted from the listener may come after an error
  errorWnd_.reset();
#endif
  ::close(fd_);
  ::close(stopFd_);
  fd_ = -1;
  stopFd_ = -1;
  boundPort_ = 0;
}

void UdpEndpoint::Listen(std::stop_token stop) {
  std::vector<uint8_t> buffer(MaxDatagram);
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents || stop.stop_requested()) break;
    if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
#if ZOV_UDP_COUNTED_READ
      ReportError();
#endif
      continue;  // an error reported for an earlier datagram; the socket goes on receiving
    }
    const std::span<const uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
    const std::string peer = FormatAddress(from.sin_addr);
#if ZOV_UDP_COUNTED_READ
    current_ = datagram;
    readPos_ = 0;
    if (OnDataReceived) OnDataReceived(*this, static_cast<int>(n), peer, ntohs(from.sin_port));
    if (stop.stop_requested()) return;  // the handler stopped or destroyed the endpoint
    current_ = {};
#else
    const TUdpBinding binding{peer, ntohs(from.sin_port)};
    if (OnUDPRead) OnUDPRead(*this, datagram, binding);
#endif
  }
}

#if ZOV_UDP_COUNTED_READ
int UdpEndpoint::ReadBuffer(std::span<uint8_t> data) {
  const std::size_t n = std::min(data.size(), current_.size() - readPos_);
  std::memcpy(data.data(), current_.data() + readPos_, n);
  readPos_ += n;
  return static_cast<int>(n);
}

void UdpEndpoint::ReportError() { PostMessage(errorWnd_.handle(), WM_USER, 0, 0); }
#endif

bool UdpEndpoint::SendBuffer(const std::string& AHost, uint16_t APort, std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  const auto address = ResolveHost(AHost);
  bool sent = false;
  if (address && address->s_addr != htonl(INADDR_ANY)) {
    const sockaddr_in sa = MakeSockAddr(*address, APort);
    ssize_t n;
    do {
      n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    sent = n == static_cast<ssize_t>(data.size());
  }
#if ZOV_UDP_COUNTED_READ
  if (!sent) ReportError();
#endif
  return sent;
}

}  // namespace zov::platform
