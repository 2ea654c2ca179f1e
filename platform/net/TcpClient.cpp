/*
 * Drives a non-blocking IPv4 TCP client through the thread's message loop. Open resolves the
 * address, creates the socket and starts connect. Results that are known at once are posted to a
 * private message window, tagged with generation_, so WndProc ignores results of an Open that a
 * later Close or Open replaced. While a socket is open, UpdateWatch keeps one loop watch whose
 * events follow the state, the read arming and the pending output. OnSocketReady turns readiness
 * into OnConnect, OnRead, OnDisconnect or OnError, and alive_ lets callbacks and handlers notice
 * that the client was destroyed.
 */
#include "platform/net/TcpClient.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Event.h"
#include "platform/net/InetAddress.h"

namespace zov::platform {

TcpClient::TcpClient() = default;

// Clearing the shared flag first makes a watch callback that is still queued return before it
// touches this object.
TcpClient::~TcpClient() {
  *alive_ = false;
  CloseSocket();
}

void TcpClient::CloseSocket() {
  if (fd_ >= 0) {
    if (watched_) loop::Unwatch(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  watched_ = false;
  watchedEvents_ = 0;
  readArmed_ = false;
  out_.clear();
  state_ = State::Closed;
  // The new generation makes posted messages and watch callbacks from the socket just closed do
  // nothing.
  ++generation_;
}

void TcpClient::Close() { CloseSocket(); }

void TcpClient::Open() {
  CloseSocket();
  // The window is created once and kept across reopenings, so messages from older generations
  // still reach WndProc and are dropped there.
  if (!wnd_) wnd_ = MessageWindow([this](TMessage& m) { WndProc(m); });
  const uint64_t gen = generation_;
  state_ = State::Connecting;
  // Errors are posted rather than raised, so OnError fires from the loop after Open has returned.
  // LParam holds the errno value above the low byte; the low byte holds the event, which is lookup
  // when Host is set and connect when only Address is used.
  auto postError = [&](int code) {
    PostMessage(wnd_.handle(), WM_SOCKET_ERROR, static_cast<uintptr_t>(gen),
                static_cast<intptr_t>(code) << 8 | static_cast<intptr_t>(Host.empty() ? TErrorEvent::eeConnect
                                                                                          : TErrorEvent::eeLookup));
  };
  int resolveError = EADDRNOTAVAIL;
  // A non-empty Host wins over Address. Only Host goes to the resolver, so Address must be dotted
  // text.
  const auto address = Host.empty() ? ParseDottedAddress(Address) : ResolveHost(Host, &resolveError);
  // 0.0.0.0 would reach this host on Linux; as a destination it is a placeholder, not an address.
  if (!address || address->s_addr == INADDR_ANY) {
    postError(address ? EADDRNOTAVAIL : resolveError);
    return;
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    postError(errno);
    return;
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (SendBufferSize > 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &SendBufferSize, sizeof SendBufferSize);
  const sockaddr_in sa = MakeSockAddr(*address, Port);
  // Even an immediate connect is posted, so OnConnect arrives through the loop as in the delayed
  // case.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    PostMessage(wnd_.handle(), WM_SOCKET_CONNECTED, static_cast<uintptr_t>(gen), 0);
  } else if (errno == EINPROGRESS) {
    UpdateWatch();
  } else {
    const int code = errno;
    ::close(fd_);
    fd_ = -1;
    PostMessage(wnd_.handle(), WM_SOCKET_ERROR, static_cast<uintptr_t>(gen),
                static_cast<intptr_t>(code) << 8 | static_cast<intptr_t>(TErrorEvent::eeConnect));
  }
}

void TcpClient::WndProc(TMessage& msg) {
  if (msg.WParam != generation_) return;  // the result of an Open that was closed since
  if (msg.Msg == WM_SOCKET_CONNECTED) {
    Connected_();
  } else if (msg.Msg == WM_SOCKET_ERROR) {
    // Unpacks LParam the way Open and SendBuf pack it: the low 8 bits give the event and the rest
    // gives the errno value.
    Fail(static_cast<TErrorEvent>(msg.LParam & 0xff), static_cast<int>(msg.LParam >> 8));
  }
}

void TcpClient::UpdateWatch() {
  short events = 0;
  if (state_ == State::Connecting && fd_ >= 0) events |= POLLOUT;
  if (state_ == State::Connected) {
    if (readArmed_) events |= POLLIN;
    if (!out_.empty()) events |= POLLOUT;
  }
  if (events == 0) {
    // Nothing to wait for: an idle watch would report a closed peer again and again.
    if (watched_) loop::Unwatch(fd_);
    watched_ = false;
    watchedEvents_ = 0;
    return;
  }
  // An unchanged event set keeps the current watch; any change calls Watch again with the new set.
  if (watched_ && events == watchedEvents_) return;
  std::weak_ptr<bool> alive = alive_;
  const uint64_t gen = generation_;
  // The callback holds a weak reference and the generation, so it does nothing after destruction
  // or after the socket it watched was closed.
  loop::Watch(fd_, events, [this, alive, gen](int, short revents) {
    auto token = alive.lock();
    if (!token || !*token || gen != generation_) return;
    OnSocketReady(revents);
  });
  watched_ = true;
  watchedEvents_ = events;
}

void TcpClient::Connected_() {
  state_ = State::Connected;
  readArmed_ = true;
  UpdateWatch();
  RaiseEvent(OnConnect, *this);
}

void TcpClient::Fail(TErrorEvent event, int code) {
  CloseSocket();
  int errorCode = code;
  RaiseEvent(OnError, *this, event, errorCode);
}

void TcpClient::OnSocketReady(short revents) {
  // This strong copy keeps the flag alive while handlers run, so *alive can still be tested after
  // a handler destroyed the client.
  const std::shared_ptr<bool> alive = alive_;
  if (state_ == State::Connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR gives the outcome of the non-blocking connect; zero means it succeeded.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      Fail(TErrorEvent::eeConnect, err);
    } else {
      Connected_();
    }
    return;
  }
  if (state_ != State::Connected) return;
  // Error and hang-up also lead to a flush attempt, so the failing send reports the problem.
  if ((revents & (POLLOUT | POLLERR | POLLHUP)) && !out_.empty()) {
    // False means Fail has already closed the socket and raised OnError.
    if (!Flush()) return;
  }
  if (readArmed_ && (revents & (POLLIN | POLLERR | POLLHUP))) {
    uint8_t probe;
    // Peeks at one byte so the data stays for the handler's ReceiveBuf; a result of 0 marks the
    // peer's orderly close.
    const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      readArmed_ = false;  // until the handler has read
      UpdateWatch();
      RaiseEvent(OnRead, *this);
    } else if (n == 0) {
      CloseSocket();
      RaiseEvent(OnDisconnect, *this);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail(TErrorEvent::eeReceive, errno);
    }
    // A handler may have destroyed the client, so stop before touching any member.
    if (!*alive) return;
  }
  // Brings the watch in line after a flush or a read; skipped once the socket is closed.
  if (state_ == State::Connected) UpdateWatch();
}

bool TcpClient::Flush() {
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // A partial send removes only the bytes written: with 10 queued and 4 sent, 6 remain.
      out_.erase(out_.begin(), out_.begin() + n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // A send that writes 0 bytes is reported as EPIPE.
    Fail(TErrorEvent::eeSend, n < 0 ? errno : EPIPE);
    return false;
  }
  UpdateWatch();
  return true;
}

int TcpClient::SendBuf(std::span<const uint8_t> data) {
  if (state_ != State::Connected) return -1;
  // The whole buffer is refused when it would push pending output past MaxPendingOutput; nothing
  // is queued, so the caller can retry later.
  if (out_.size() + data.size() > MaxPendingOutput) return -1;
  std::size_t sent = 0;
  // Sends directly only while nothing is queued. Once out_ holds data, new bytes go behind it,
  // which keeps them in order.
  while (out_.empty() && sent < data.size()) {
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The connection is gone: report it from the loop, as every other failure.
    const int code = n < 0 ? errno : EPIPE;
    PostMessage(wnd_.handle(), WM_SOCKET_ERROR, static_cast<uintptr_t>(generation_),
                static_cast<intptr_t>(code) << 8 | static_cast<intptr_t>(TErrorEvent::eeSend));
    return -1;
  }
  out_.insert(out_.end(), data.begin() + static_cast<std::ptrdiff_t>(sent), data.end());
  UpdateWatch();
  // Reports the full length even when part of the data is only queued.
  return static_cast<int>(data.size());
}

int TcpClient::ReceiveBuf(std::span<uint8_t> data) {
  if (state_ != State::Connected) return 0;
  ssize_t n = 0;
  if (!data.empty()) {
    do {
      n = ::recv(fd_, data.data(), data.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
  }
  // 0 is the peer's end of stream: the re-armed watch reports it as a disconnection.
  readArmed_ = true;
  UpdateWatch();
  return n > 0 ? static_cast<int>(n) : 0;
}

int TcpClient::ReceiveLength() const {
  if (state_ != State::Connected) return 0;
  int n = 0;
  // FIONREAD gives the bytes readable now; a failing ioctl counts as 0.
  if (::ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

}  // namespace zov::platform
