/*
 * Simulates inverters reachable over TCP or UDP, with faults that can be injected. One server
 * thread polls an eventfd, the listening socket, the accepted connections and the UDP sockets.
 * Received bytes go to a ByteResponder session made by the factory (-1 for a TCP connection, the
 * station number for a UDP socket). Each reply is shaped into timed chunks and queued, and flush
 * sends them once they are due. Other threads change settings under mutex and wake the thread
 * through the eventfd; listener changes are acknowledged through listenerAsked and
 * listenerApplied. A server runs one start call, either startTcp or startUdp, since both refuse
 * once the thread runs, and stop joins the thread.
 */
#include "sim/ip/IpInverterServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>

namespace zov::sim {

namespace {

constexpr uint8_t STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, NAK = 0x15;
constexpr uint8_t Filler = '.';

using Clock = std::chrono::steady_clock;

// Reads upper-case hex only; the & 0x0f keeps any byte within 0..15, so 'B' gives 11.
uint8_t hexValue(uint8_t c) { return static_cast<uint8_t>(c >= 'A' ? c - 'A' + 10 : c - '0') & 0x0f; }
uint8_t hexDigit(uint8_t v) { return static_cast<uint8_t>(v < 10 ? '0' + v : 'A' + v - 10); }
// Another request id digit 1..15.
uint8_t otherId(uint8_t c) { return hexDigit(static_cast<uint8_t>(hexValue(c) % 15 + 1)); }
// Wraps around, so '9' gives 'A' and 'F' gives '0'; otherId above maps 15 to 1 and 3 to 4 and
// never yields 0.
uint8_t nextDigit(uint8_t c) { return hexDigit(static_cast<uint8_t>((hexValue(c) + 1) & 0x0f)); }

// Anything other than dotted IPv4 text gives nullopt.
std::optional<sockaddr_in> parseAddress(const std::string& text, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, text.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  return sa;
}

// Gives the port the kernel chose when 0 was asked for.
uint16_t boundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// Sockets are non-blocking because every read, accept and send happens on the one polling thread;
// SO_REUSEADDR lets applyListener bind the same address again after closing it.
int bindSocket(int type, const sockaddr_in& sa) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Turns a real answer into one that differs from it, so a client can be shown an answer that does
// not belong to its request. In an STX frame the request id at byte 2 is changed and the next
// digit bumped when byte 1 is 'G' or above; otherwise byte 1 itself is bumped. The BCC is then the
// XOR of bytes 1 through ETX, raised by 0x20 when below 0x20, so 0x15 becomes 0x35. For an answer
// ending in ACK the byte before it is changed, and for one ending in NAK or EOT the byte two
// before it. Any other input comes back unchanged.
std::vector<uint8_t> MakeStrayAnswer(std::span<const uint8_t> a) {
  std::vector<uint8_t> out(a.begin(), a.end());
  if (a.size() >= 4 && a[0] == STX) {
    const auto etx = std::find(out.begin() + 1, out.end(), ETX);
    // Without an ETX followed by a BCC byte the copy is returned unchanged, and shape then drops
    // it.
    if (etx == out.end() || etx + 1 == out.end()) return out;
    const std::size_t e = static_cast<std::size_t>(etx - out.begin());
    // Keeps the frame through its BCC and cuts anything after it.
    out.resize(e + 2);
    if (out[1] >= 'G') {
      out[2] = otherId(out[2]);
      if (e > 3) out[3] = nextDigit(out[3]);
    } else if (e > 1) {
      out[1] = nextDigit(out[1]);  // no id to change: the answer names another parameter
    }
    uint8_t bcc = 0;
    for (std::size_t i = 1; i <= e; ++i) bcc ^= out[i];
    out[e + 1] = bcc < 0x20 ? static_cast<uint8_t>(bcc + 0x20) : bcc;
  } else if (a.size() >= 2 && a.back() == ACK) {
    out[a.size() - 2] = otherId(out[a.size() - 2]);
  } else if (a.size() >= 3 && (a.back() == NAK || a.back() == EOT)) {
    out[a.size() - 3] = otherId(out[a.size() - 3]);
  }
  return out;
}

struct IpInverterServer::Impl {
  struct Chunk {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
  };
  struct Connection {
    int fd;
    std::unique_ptr<ByteResponder> session;
    std::deque<Chunk> out;
  };
  struct Datagram {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    sockaddr_in to;
  };
  struct UdpSocket {
    int fd;
    std::unique_ptr<ByteResponder> session;
    std::deque<Datagram> out;
  };

  IpInverterServer& owner;
  DeviceFactory factory;
  // wake() adds 1 to this counter to end a poll early; run reads it to clear it.
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread thread;
  // Read by the server thread without taking mutex.
  std::atomic<bool> stopping{false};

  // Guarded by mutex: the settings and requests that other threads make.
  mutable std::mutex mutex;
  bool refuse = false;
  bool stall = false;
  bool closeAll = false;
  bool resetAll = false;
  bool closeNext = false;
  std::size_t segment = 0;
  uint32_t gapMs = 0;
  std::size_t fillBefore = 0, fillAfter = 0;
  bool stray = false;
  std::size_t openCount = 0;
  uint64_t listenerAsked = 0;    // changes of refuse or stall asked for
  uint64_t listenerApplied = 0;  // of those, the ones the listening socket now matches
  std::condition_variable listenerCv;

  // Server thread only (and the starting thread before the thread runs).
  std::optional<sockaddr_in> tcpAddress;
  int listenFd = -1;
  // While stalled, run does not poll the listening socket, so nothing queued is ever accepted.
  bool listeningStalled = false;
  std::vector<int> stallFillers;
  std::vector<Connection> connections;
  std::vector<UdpSocket> udp;

  Impl(IpInverterServer& o, DeviceFactory f) : owner(o), factory(std::move(f)) {}

  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  void closeListener() {
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    for (int fd : stallFillers) ::close(fd);
    stallFillers.clear();
  }

  // Makes the listening socket match the settings: none when refusing, a full queue when stalling.
  void applyListener(bool wantRefuse, bool wantStall) {
    // A server started only for UDP has no TCP address, so refusing and stalling change nothing.
    if (!tcpAddress) return;
    if (wantRefuse) {
      closeListener();
      return;
    }
    // Rebinds only when the mode changes or there is no socket, so repeated calls keep the
    // existing queue.
    if (listenFd >= 0 && listeningStalled == wantStall) return;
    closeListener();
    listenFd = bindSocket(SOCK_STREAM, *tcpAddress);
    if (listenFd < 0) return;
    listeningStalled = wantStall;
    ::listen(listenFd, wantStall ? 0 : 16);
    if (wantStall) {
      // Fill the accept queue ourselves; the kernel then drops every further SYN.
      for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&*tcpAddress), sizeof *tcpAddress);
        stallFillers.push_back(fd);
      }
    }
  }

  // A reply as it goes out: after its delay, with the stray answer, the filler, in segments.
  std::deque<Chunk> shape(const Reply& reply) {
    // With fillBefore 2, a 5-byte answer, fillAfter 1, segment 3 and gap 10, the 8 bytes go out as
    // 3, 3 and 2 bytes at delay+0, +10 and +20 ms.
    const std::vector<uint8_t>& answer = reply.bytes;
    std::lock_guard lk(mutex);
    std::vector<uint8_t> bytes(fillBefore, Filler);
    if (stray) {
      auto s = MakeStrayAnswer(answer);
      // Only added when it actually differs, so an answer MakeStrayAnswer cannot alter is sent
      // once.
      if (s != answer) bytes.insert(bytes.end(), s.begin(), s.end());
    }
    bytes.insert(bytes.end(), answer.begin(), answer.end());
    bytes.insert(bytes.end(), fillAfter, Filler);
    std::deque<Chunk> chunks;
    const auto now = Clock::now() + std::chrono::milliseconds(reply.delayMs);
    const std::size_t step = segment == 0 ? bytes.size() : segment;
    for (std::size_t i = 0, n = 0; i < bytes.size(); i += step, ++n) {
      const std::size_t len = std::min(step, bytes.size() - i);
      chunks.push_back({now + std::chrono::milliseconds(uint64_t{gapMs} * n),
                        std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(i + len))});
    }
    return chunks;
  }

  // One-shot: only the first reply after closeOnNextRequest sees it set.
  bool takeCloseNext() {
    std::lock_guard lk(mutex);
    const bool c = closeNext;
    closeNext = false;
    return c;
  }

  void closeConnection(std::size_t i, bool reset = false) {
    if (reset) {
      // A zero linger time makes close send a reset instead of an orderly shutdown.
      const linger hard{1, 0};
      ::setsockopt(connections[i].fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    connections[i].session->hangUp();
    ::close(connections[i].fd);
    // Erasing shifts the later connections down, which is why callers either stay on the same
    // index or walk backwards.
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    std::lock_guard lk(mutex);
    openCount = connections.size();
  }

  void accept() {
    for (;;) {
      // Loops until accept4 fails, which for a non-blocking socket includes an empty queue, so
      // each wake-up drains every pending connection.
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connections.push_back({fd, factory(-1), {}});
      ++owner.accepted_;
      std::lock_guard lk(mutex);
      openCount = connections.size();
    }
  }

  // Returns false when the connection is to be closed.
  bool readConnection(Connection& c) {
    uint8_t buf[4096];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    // 0 means the peer closed; EAGAIN and EINTR only mean nothing could be read this time.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n < 0) return true;
    const auto replies = c.session->receive(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)));
    for (const auto& reply : replies) {
      // The reply it is checked for is dropped uncounted, and the connection is closed before
      // anything further is queued.
      if (takeCloseNext()) return false;
      ++owner.served_;
      auto chunks = shape(reply);
      c.out.insert(c.out.end(), chunks.begin(), chunks.end());
    }
    return true;
  }

  void readUdp(UdpSocket& u) {
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(u.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    const auto replies = u.session->receive(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)));
    for (const auto& reply : replies) {
      ++owner.served_;
      // Each chunk goes out as its own datagram to whoever sent the request.
      for (auto& chunk : shape(reply)) u.out.push_back({chunk.due, std::move(chunk.bytes), from});
    }
  }

  // Sends what is due; returns the time of the next chunk that is not.
  std::optional<Clock::time_point> flush() {
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    auto later = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    for (std::size_t i = 0; i < connections.size();) {
      auto& c = connections[i];
      bool failed = false;
      while (!c.out.empty() && c.out.front().due <= now) {
        auto& b = c.out.front().bytes;
        const ssize_t n = ::send(c.fd, b.data(), b.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) {
          failed = true;
          break;
        }
        // A partial send keeps the unsent rest at the front for the next flush.
        b.erase(b.begin(), b.begin() + n);
        if (b.empty()) c.out.pop_front();
      }
      if (failed) {
        closeConnection(i);
        continue;
      }
      // When a due chunk is blocked by EAGAIN, the next wake-up is set 1 ms ahead so poll does not
      // spin with a zero timeout.
      if (!c.out.empty()) later(std::max(c.out.front().due, now + std::chrono::milliseconds(1)));
      ++i;
    }
    for (auto& u : udp) {
      while (!u.out.empty() && u.out.front().due <= now) {
        const auto& d = u.out.front();
        ::sendto(u.fd, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&d.to),
                 sizeof d.to);
        u.out.pop_front();
      }
      if (!u.out.empty()) later(u.out.front().due);
    }
    return next;
  }

  void run() {
    while (!stopping) {
      bool wantRefuse, wantStall, wantCloseAll, wantReset;
      uint64_t asked = 0;
      {
        std::lock_guard lk(mutex);
        wantRefuse = refuse;
        wantStall = stall;
        wantCloseAll = closeAll;
        wantReset = resetAll;
        // closeAll and resetAll are cleared when read, so each closeConnections call acts once.
        closeAll = resetAll = false;
        asked = listenerAsked;
      }
      applyListener(wantRefuse, wantStall);
      {
        std::lock_guard lk(mutex);
        // The count is taken before applyListener, so a request made during it stays
        // unacknowledged until the next turn.
        listenerApplied = asked;
      }
      listenerCv.notify_all();
      if (wantCloseAll)
        while (!connections.empty()) closeConnection(connections.size() - 1, wantReset);

      const auto next = flush();
      std::vector<pollfd> fds{{wakeFd, POLLIN, 0}};
      const bool listening = listenFd >= 0 && !listeningStalled;
      if (listening) fds.push_back({listenFd, POLLIN, 0});
      const std::size_t connBase = fds.size();
      for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
      const std::size_t udpBase = fds.size();
      for (const auto& u : udp) fds.push_back({u.fd, POLLIN, 0});
      int timeout = -1;
      if (next) {
        // Rounding up keeps poll from returning just before the chunk is due and looping with a
        // zero timeout.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        timeout = static_cast<int>(std::max<int64_t>(ms, 0));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
      }
      // Walking backwards means closeConnection's erase never moves a connection not yet visited,
      // and fds, built before, still line up by index.
      for (std::size_t i = connections.size(); i-- > 0;) {
        if (fds[connBase + i].revents && !readConnection(connections[i])) closeConnection(i);
      }
      for (std::size_t i = 0; i < udp.size(); ++i)
        if (fds[udpBase + i].revents) readUdp(udp[i]);
      // Accepting last appends new connections after the fds indexes above have been used.
      if (listening && fds[1].revents) accept();
    }
  }

  // By now ~IpInverterServer has run stop, so the thread has been joined before impl_ is
  // destroyed.
  ~Impl() {
    for (auto& c : connections) ::close(c.fd);
    for (auto& u : udp) ::close(u.fd);
    closeListener();
    ::close(wakeFd);
  }
};

IpInverterServer::IpInverterServer(DeviceFactory factory) : impl_(std::make_unique<Impl>(*this, std::move(factory))) {}

IpInverterServer::~IpInverterServer() { stop(); }

bool IpInverterServer::startTcp(const std::string& address, uint16_t port) {
  // Only one TCP start, and none once a thread runs; the address is stored with its actual port so
  // applyListener rebinds the same port.
  if (impl_->thread.joinable() || impl_->tcpAddress) return false;
  auto sa = parseAddress(address, port);
  if (!sa) return false;
  const int fd = bindSocket(SOCK_STREAM, *sa);
  if (fd < 0 || ::listen(fd, 16) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  tcpPort_ = boundPort(fd);
  sa->sin_port = htons(tcpPort_);
  impl_->tcpAddress = sa;
  impl_->listenFd = fd;
  impl_->thread = std::thread([this] { impl_->run(); });
  return true;
}

bool IpInverterServer::startUdp(const std::string& prefix, uint16_t port, const std::vector<int>& stations) {
  if (impl_->thread.joinable()) return false;
  for (int station : stations) {
    auto sa = parseAddress(prefix + std::to_string(station), port);
    if (!sa) return false;
    const int fd = bindSocket(SOCK_DGRAM, *sa);
    if (fd < 0) return false;
    if (port == 0) port = boundPort(fd);
    impl_->udp.push_back({fd, impl_->factory(station), {}});
  }
  udpPort_ = port;
  impl_->thread = std::thread([this] { impl_->run(); });
  return true;
}

void IpInverterServer::stop() {
  // A server never started, or already stopped, has no thread to stop.
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->wake();
  impl_->thread.join();
}

template <class F>
static void update(std::mutex& m, F&& f) {
  std::lock_guard lk(m);
  f();
}

// Waits until the server thread has applied this request or a later one, up to 5 s; with no
// running thread it returns right after storing the setting.
template <class F>
void IpInverterServer::changeListener(F&& f) {
  std::unique_lock lk(impl_->mutex);
  f();
  const uint64_t mine = ++impl_->listenerAsked;
  lk.unlock();
  impl_->wake();
  if (!impl_->thread.joinable() || impl_->stopping) return;
  // Returns once the listening socket matches, so that a connect right after it sees the change;
  // bounded, should the server thread never come round.
  lk.lock();
  impl_->listenerCv.wait_for(lk, std::chrono::seconds(5), [&] { return impl_->listenerApplied >= mine; });
}

void IpInverterServer::setRefuseConnections(bool on) {
  changeListener([&] { impl_->refuse = on; });
}
void IpInverterServer::setStallConnections(bool on) {
  changeListener([&] { impl_->stall = on; });
}
void IpInverterServer::closeConnections(bool reset) {
  update(impl_->mutex, [&] {
    impl_->closeAll = true;
    impl_->resetAll = reset;
  });
  impl_->wake();
}
// No wake is needed, since the flag is read only when a request arrives.
void IpInverterServer::closeOnNextRequest() { update(impl_->mutex, [&] { impl_->closeNext = true; }); }
// A segment of 0 sends each reply as one chunk.
void IpInverterServer::setSegments(std::size_t bytes, uint32_t gapMs) {
  update(impl_->mutex, [&] {
    impl_->segment = bytes;
    impl_->gapMs = gapMs;
  });
}
void IpInverterServer::setFiller(std::size_t before, std::size_t after) {
  update(impl_->mutex, [&] {
    impl_->fillBefore = before;
    impl_->fillAfter = after;
  });
}
void IpInverterServer::setStrayAnswer(bool on) { update(impl_->mutex, [&] { impl_->stray = on; }); }

// openCount mirrors connections.size() under mutex because connections itself belongs to the
// server thread.
std::size_t IpInverterServer::openConnections() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->openCount;
}

}  // namespace zov::sim
