#include "platform/serial/TermiosDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zov::platform {

namespace {

constexpr std::size_t kQueueLimit = 4096;
constexpr int kModemPollMs = 10;
constexpr uint32_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr uint32_t kLineErrorBits = CE_OVERRUN | CE_RXPARITY | CE_FRAME;

// A descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void signalFd(int fd) {
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}
void drainFd(int fd) {
  uint64_t value = 0;
  (void)!::read(fd, &value, sizeof value);
}

bool unsupportedErrno(int e) { return e == ENOTTY || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

speed_t speedOf(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
  }
}

// The signal that ends a TIOCMIWAIT in the helper thread and a drain of the output. Its handler does
// nothing; it is installed only when nobody else uses the signal, else modem lines are polled and the
// output is not drained (see drainOutput()).
int interruptSignal() {
  static const int sig = [] {
    const int s = SIGRTMIN + 5;
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the ioctl returns EINTR
    return sigaction(s, &sa, nullptr) == 0 ? s : 0;
  }();
  return sig;
}

uint32_t modemBits(int tiocm) {
  return ((tiocm & TIOCM_CTS) ? MS_CTS_ON : 0u) | ((tiocm & TIOCM_DSR) ? MS_DSR_ON : 0u) |
         ((tiocm & TIOCM_RNG) ? MS_RING_ON : 0u) | ((tiocm & TIOCM_CD) ? MS_RLSD_ON : 0u);
}

class TermiosDevice final : public SerialDevice {
 public:
  TermiosDevice(Fd fd, Fd stop, Fd wake, bool pty, std::shared_ptr<TermiosCalls> calls)
      : calls_(std::move(calls)), fd_(std::move(fd)), stop_(std::move(stop)), wake_(std::move(wake)), pty_(pty) {
    LineCounts ic{};
    icountOk_ = calls_->counts(fd_.get(), ic) == 0;
    if (icountOk_) lastCount_ = lastModemCount_ = ic;
    int tiocm = 0;
    modemOk_ = calls_->modemLines(fd_.get(), tiocm) == 0;
    if (modemOk_) lastModem_ = modemBits(tiocm);
    if (modemOk_ && interruptSignal() != 0) startModemWatch();
  }

  ~TermiosDevice() override {
    (void)::ioctl(fd_.get(), TIOCNXCL);
    stopWaits();
    {
      std::lock_guard lock(drainM_);
      guardQuit_ = true;
    }
    drainCv_.notify_all();
    if (guard_.joinable()) guard_.join();
    if (watch_.joinable()) {
      // Signal until the helper has left its ioctl: a signal sent just before it entered is lost.
      while (!watchDone_.load()) {
        pthread_kill(watch_.native_handle(), interruptSignal());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      watch_.join();
    }
  }

  bool configure(const LineSettings& s) override {
    const speed_t speed = speedOf(s.baud);
    if (speed == B0 || s.dataBits < 5 || s.dataBits > 8 || (s.stopBits != 1 && s.stopBits != 2)) return false;
    termios t{};
    if (::tcgetattr(fd_.get(), &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | ISTRIP | IGNBRK | BRKINT);
    t.c_iflag |= INPCK | PARMRK;  // bytes with parity or framing errors arrive marked
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    if (!pty_) {
      static constexpr std::array<tcflag_t, 4> sizes{CS5, CS6, CS7, CS8};
      t.c_cflag |= sizes[s.dataBits - 5];
      switch (s.parity) {
        case Parity::None: break;
        case Parity::Even: t.c_cflag |= PARENB; break;
        case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
        case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
      }
      if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    } else {
      t.c_cflag |= CS8;  // a pseudo-terminal carries bytes, not frames
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) return false;
    // tcsetattr succeeds when any of the settings took; a device that dropped one cannot serve.
    constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    termios now{};
    if (::tcgetattr(fd_.get(), &now) != 0 || (now.c_cflag & kFrame) != (t.c_cflag & kFrame) ||
        ::cfgetospeed(&now) != speed) {
      return false;
    }
    std::lock_guard lock(m_);
    settings_ = s;
    dataMask_ = static_cast<uint8_t>((1u << s.dataBits) - 1u);
    parity_ = s.parity != Parity::None;
    return true;
  }

  std::size_t write(std::span<const uint8_t> data, uint32_t timeoutMs) override {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    std::array<uint8_t, 256> chunk{};
    std::size_t done = 0;
    while (done < data.size() && !stopped_) {
      const std::size_t n = std::min(chunk.size(), data.size() - done);
      uint8_t mask = 0xFF;
      {
        std::lock_guard lock(m_);
        mask = dataMask_;
      }
      for (std::size_t i = 0; i < n; ++i) chunk[i] = data[done + i] & mask;
      const ssize_t w = ::write(fd_.get(), chunk.data(), n);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) break;
    }
    if (done == data.size() && !data.empty()) {
      const Drained drained = waitTransmitterEmpty(data.size(), start, deadline);
      std::lock_guard lock(m_);
      if (drained == Drained::Empty) raise(EV_TXEMPTY);
      if (drained == Drained::Failed) hungUp_ = true;  // the event wait reports it
      signalFd(wake_.get());
    }
    return done;
  }

  std::size_t read(std::span<uint8_t> out) override {
    std::lock_guard lock(m_);
    pump();
    const std::size_t n = std::min(out.size(), rx_.size());
    std::copy_n(rx_.begin(), n, out.begin());
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  std::size_t queued() override {
    std::lock_guard lock(m_);
    pump();
    return rx_.size();
  }

  uint32_t takeErrors() override {
    std::lock_guard lock(m_);
    pump();
    return std::exchange(errors_, 0u);
  }

  void setEventMask(uint32_t mask) override {
    {
      std::lock_guard lock(m_);
      mask_ = mask;
      history_ = 0;
      ++maskGeneration_;
      if (modemOk_) lastModem_ = readModem().value_or(lastModem_);
      if (icountOk_) calls_->counts(fd_.get(), lastModemCount_);  // earlier changes are forgotten too
    }
    signalFd(wake_.get());
  }

  WaitResult waitEvent(uint32_t& events) override {
    events = 0;
    std::unique_lock lock(m_);
    const uint64_t generation = maskGeneration_;
    for (;;) {
      if (stopped_) return WaitResult::Stopped;
      if (maskGeneration_ != generation) return WaitResult::MaskChanged;
      pump();
      checkModem();
      if (history_ != 0) {
        events = std::exchange(history_, 0u);
        return WaitResult::Events;
      }
      if (hungUp_) return WaitResult::Failed;
      const bool pollModem = modemOk_ && (mask_ & kModemEvents) != 0 && !watchRunning_;
      lock.unlock();
      pollfd fds[3] = {{fd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int r = ::poll(fds, 3, pollModem ? kModemPollMs : -1);
      if (r > 0 && (fds[2].revents & POLLIN)) drainFd(wake_.get());
      // A hang-up is final; the next pass still takes what arrived before it.
      const bool broken = r > 0 && (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP));
      lock.lock();
      if (broken) hungUp_ = true;
      if (r < 0 && errno != EINTR) return WaitResult::Failed;
    }
  }

  void stopWaits() override {
    stopped_ = true;
    signalFd(stop_.get());
    { std::lock_guard lock(drainM_); }  // the guard sees the stop before it waits again, or is woken
    drainCv_.notify_all();
  }

  LineSupport setRTS(bool on) override { return setModemOutput(TIOCM_RTS, on); }
  LineSupport setDTR(bool on) override { return setModemOutput(TIOCM_DTR, on); }

  std::optional<uint32_t> modemStatus() override {
    if (!modemOk_) return std::nullopt;
    return readModem();
  }

 private:
  std::optional<uint32_t> readModem() const {
    int tiocm = 0;
    if (calls_->modemLines(fd_.get(), tiocm) != 0) return std::nullopt;
    return modemBits(tiocm);
  }

  LineSupport setModemOutput(int bit, bool on) {
    if (::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return LineSupport::Done;
    return unsupportedErrno(errno) ? LineSupport::Unsupported : LineSupport::Failed;
  }

  void raise(uint32_t ev) { history_ |= ev & mask_; }

  using Clock = std::chrono::steady_clock;
  enum class Drained : uint8_t { Empty, NotYet, Failed };
  // Waits until the `bytes` written since `start` have left the transmitter, at most until the
  // deadline and never past stopWaits(): an unbounded tcdrain() would wait for good on a stalled line.
  // The queue is looked at again once its bytes can have gone out on the line.
  Drained waitTransmitterEmpty(std::size_t bytes, Clock::time_point start, Clock::time_point deadline) {
    const auto charTime = [&] {
      std::lock_guard lock(m_);
      return std::chrono::microseconds(std::max<uint64_t>(1, charTimeMicros(settings_)));
    }();
    for (;;) {
      int queued = 0;
      if (calls_->outputQueued(fd_.get(), queued) != 0) {
        if (!unsupportedErrno(errno)) return Drained::Failed;
        queued = 0;  // nothing to tell by: the driver has taken the bytes
      }
      if (queued == 0) {
        // No transmitter status (a pseudo-terminal, a USB adapter): an adapter's chip still sends
        // what the queue handed it, and only its driver knows when it is done. A device that lacks
        // the status lacks it for good, so it is asked once, not at every write.
        bool empty = true;
        if (!noTransmitterStatus_ && calls_->transmitterEmpty(fd_.get(), empty) != 0) {
          if (!unsupportedErrno(errno)) return Drained::Failed;
          noTransmitterStatus_ = true;
        }
        if (noTransmitterStatus_) return drainOutput(start + charTime * static_cast<int64_t>(bytes), deadline);
        if (empty) return Drained::Empty;
      }
      if (stopped_ || Clock::now() >= deadline) return Drained::NotYet;
      pause(charTime * std::max(queued, 1), deadline);
    }
  }

  // Sleeps for `d`, never past the deadline nor stopWaits().
  void pause(Clock::duration d, Clock::time_point deadline) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(d, deadline - Clock::now())).count();
    if (ns <= 0) return;
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd stop{stop_.get(), POLLIN, 0};
    (void)::ppoll(&stop, 1, &ts, nullptr);
  }

  // The kernel's drain, in this thread with the interrupt signal unblocked; the guard thread signals
  // it once the deadline has passed or the stop has come. Where the signal cannot be had, nothing
  // would end a drain on a stalled line: the bytes count as sent once they can have left at the
  // line's speed (`wireDone`), which no adapter beats.
  Drained drainOutput(Clock::time_point wireDone, Clock::time_point deadline) {
    if (stopped_) return Drained::NotYet;
    const int sig = interruptSignal();
    if (sig == 0 || !armDrain(deadline)) {
      pause(wireDone - Clock::now(), deadline);
      return (stopped_ || Clock::now() < wireDone) ? Drained::NotYet : Drained::Empty;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigset_t old;
    pthread_sigmask(SIG_UNBLOCK, &set, &old);
    int r = 0;
    int e = 0;
    // EINTR from another signal drains on; ours comes only when the wait is over.
    while ((r = calls_->drain(fd_.get())) != 0 && (e = errno) == EINTR && !stopped_ && Clock::now() < deadline) {
    }
    disarmDrain();
    if (sigismember(&old, sig)) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      const timespec zero{};
      while (sigtimedwait(&set, nullptr, &zero) == sig) {  // one the guard sent as the drain ended
      }
    }
    if (r == 0) return Drained::Empty;
    if (e == EINTR) return Drained::NotYet;
    return unsupportedErrno(e) ? Drained::Empty : Drained::Failed;
  }

  // Registers this thread's drain with the guard, which is started on the first drain and woken only
  // for a deadline before the time it wakes at anyway. False when the guard cannot be started.
  bool armDrain(Clock::time_point deadline) {
    bool wake = false;
    {
      std::lock_guard lock(drainM_);
      if (!guard_.joinable()) {
        try {
          guard_ = std::thread([this] { guardDrains(); });
        } catch (const std::system_error&) {
          return false;
        }
      }
      draining_.push_back({pthread_self(), deadline});
      wake = deadline < guardWakes_;
    }
    if (wake) drainCv_.notify_all();
    return true;
  }
  void disarmDrain() {
    std::lock_guard lock(drainM_);
    const pthread_t self = pthread_self();
    std::erase_if(draining_, [&](const Draining& d) { return pthread_equal(d.thread, self) != 0; });
  }

  // The guard thread: signals each draining thread whose deadline has passed, or every one after the
  // stop, every millisecond until it has left its drain: a signal sent just before a thread entered
  // the kernel's wait is lost.
  void guardDrains() {
    std::unique_lock lock(drainM_);
    while (!guardQuit_) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      bool overdue = false;
      for (const Draining& d : draining_) {
        if (stopped_ || now >= d.deadline) {
          pthread_kill(d.thread, interruptSignal());
          overdue = true;
        } else {
          next = std::min(next, d.deadline);
        }
      }
      guardWakes_ = overdue ? now + std::chrono::milliseconds(1) : next;
      if (guardWakes_ == Clock::time_point::max()) {
        drainCv_.wait(lock);
      } else {
        drainCv_.wait_until(lock, guardWakes_);
      }
    }
  }

  // Moves what the device has received into rx_, taking the error marks out. Called under m_.
  void pump() {
    std::array<uint8_t, 512> buf{};
    bool got = false;
    uint32_t marked = 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) hungUp_ = true;  // the far side of a pseudo-terminal has gone
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) got |= unmark(buf[static_cast<std::size_t>(i)], marked);
      if (static_cast<std::size_t>(n) < buf.size()) break;
    }
    uint32_t counted = 0;
    if (icountOk_) {
      LineCounts ic{};
      if (calls_->counts(fd_.get(), ic) == 0) {
        if (ic.parity != lastCount_.parity) counted |= CE_RXPARITY;
        if (ic.frame != lastCount_.frame) counted |= CE_FRAME;
        if (ic.overrun != lastCount_.overrun || ic.bufOverrun != lastCount_.bufOverrun) counted |= CE_OVERRUN;
        if (ic.brk != lastCount_.brk) counted |= CE_BREAK;
        lastCount_ = ic;
      }
    }
    // A marked byte that the counters do not explain: parity when the frame has a parity bit.
    if (marked != 0 && (counted & (CE_RXPARITY | CE_FRAME)) == 0) counted |= parity_ ? CE_RXPARITY : CE_FRAME;
    const uint32_t fresh = counted | (marked & ~(CE_RXPARITY | CE_FRAME));
    errors_ |= fresh;
    const uint32_t before = history_;
    if (got) raise(EV_RXCHAR);
    if (fresh & kLineErrorBits) raise(EV_ERR);
    // Bytes taken by another thread no longer wake the waiter through the device: wake it here.
    if (history_ != before) signalFd(wake_.get());
  }

  // PARMRK: \377 \377 is a \377, \377 \0 c a byte c with an error, \377 \0 \0 a break.
  bool unmark(uint8_t b, uint32_t& marked) {
    switch (markState_) {
      case 0:
        if (b == 0xFF) {
          markState_ = 1;
          return false;
        }
        return push(b, marked);
      case 1:
        markState_ = 0;
        if (b == 0xFF) return push(0xFF, marked);
        if (b == 0) {
          markState_ = 2;
          return false;
        }
        push(0xFF, marked);
        return push(b, marked);
      default:
        markState_ = 0;
        if (b == 0) {
          marked |= CE_BREAK;
          return false;
        }
        marked |= CE_FRAME;  // classified in pump()
        return push(b, marked);
    }
  }

  bool push(uint8_t b, uint32_t& marked) {
    if (rx_.size() >= kQueueLimit) {
      marked |= CE_RXOVER;
      return false;
    }
    rx_.push_back(b & dataMask_);
    return true;
  }

  // Raises the events of modem lines that changed since the last look. The levels miss a line that
  // changed and changed back in between; the device's counters, where it has them, see every change.
  // Called under m_.
  void checkModem() {
    if (!modemOk_ || (mask_ & kModemEvents) == 0) return;
    uint32_t diff = 0;
    if (const auto now = readModem()) {
      diff = *now ^ lastModem_;
      lastModem_ = *now;
    }
    LineCounts c{};
    if (icountOk_ && calls_->counts(fd_.get(), c) == 0) {
      if (c.cts != lastModemCount_.cts) diff |= MS_CTS_ON;
      if (c.dsr != lastModemCount_.dsr) diff |= MS_DSR_ON;
      if (c.dcd != lastModemCount_.dcd) diff |= MS_RLSD_ON;
      if (c.rng != lastModemCount_.rng) diff |= MS_RING_ON;
      lastModemCount_ = c;
    }
    if (diff & MS_CTS_ON) raise(EV_CTS);
    if (diff & MS_DSR_ON) raise(EV_DSR);
    if (diff & MS_RLSD_ON) raise(EV_RLSD);
    if (diff & MS_RING_ON) raise(EV_RING);
  }

  void startModemWatch() {
    watchRunning_ = true;
    watch_ = std::thread([this] {
      // The creating thread may block signals; this one must receive the one that ends its wait.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, interruptSignal());
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      while (!stopped_) {
        if (calls_->waitModemChange(fd_.get(), TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG) == 0) {
          signalFd(wake_.get());
        } else if (errno != EINTR) {
          std::lock_guard lock(m_);
          watchRunning_ = false;  // the device cannot wait for its lines: poll them
          signalFd(wake_.get());
          break;
        }
      }
      watchDone_ = true;
    });
  }

  const std::shared_ptr<TermiosCalls> calls_;
  Fd fd_, stop_, wake_;
  const bool pty_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> noTransmitterStatus_{false};  // TIOCSERGETLSR is not supported

  std::mutex m_;  // everything below
  std::deque<uint8_t> rx_;
  uint32_t errors_ = 0;
  uint32_t mask_ = 0;
  uint32_t history_ = 0;
  uint64_t maskGeneration_ = 0;
  LineSettings settings_{};
  uint8_t dataMask_ = 0xFF;
  bool parity_ = false;
  int markState_ = 0;
  bool hungUp_ = false;
  bool icountOk_ = false;
  LineCounts lastCount_{};       // for the error counters
  LineCounts lastModemCount_{};  // for the modem-line counters
  bool modemOk_ = false;
  uint32_t lastModem_ = 0;
  bool watchRunning_ = false;

  std::thread watch_;
  std::atomic<bool> watchDone_{false};

  struct Draining {
    pthread_t thread;
    Clock::time_point deadline;
  };
  std::mutex drainM_;  // the four below
  std::condition_variable drainCv_;
  std::vector<Draining> draining_;  // threads in drainOutput()
  Clock::time_point guardWakes_ = Clock::time_point::max();  // unless woken before
  bool guardQuit_ = false;
  std::thread guard_;  // guardDrains()
};

bool isPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const unsigned maj = major(st.st_rdev);
  return maj >= 136 && maj <= 143;  // the slave sides of pseudo-terminals
}

}  // namespace

int TermiosCalls::counts(int fd, LineCounts& out) {
  serial_icounter_struct ic{};
  if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return -1;
  auto u = [](int v) { return static_cast<uint32_t>(v); };
  out = {u(ic.cts), u(ic.dsr), u(ic.rng), u(ic.dcd), u(ic.parity), u(ic.frame), u(ic.overrun), u(ic.buf_overrun), u(ic.brk)};
  return 0;
}
int TermiosCalls::modemLines(int fd, int& tiocm) { return ::ioctl(fd, TIOCMGET, &tiocm); }
int TermiosCalls::waitModemChange(int fd, int lines) { return ::ioctl(fd, TIOCMIWAIT, lines); }
int TermiosCalls::outputQueued(int fd, int& bytes) { return ::ioctl(fd, TIOCOUTQ, &bytes); }
int TermiosCalls::transmitterEmpty(int fd, bool& empty) {
  unsigned int lsr = 0;
  if (::ioctl(fd, TIOCSERGETLSR, &lsr) != 0) return -1;
  empty = (lsr & TIOCSER_TEMT) != 0;
  return 0;
}
int TermiosCalls::drain(int fd) { return ::tcdrain(fd); }

std::unique_ptr<SerialDevice> OpenTermiosDevice(const std::string& path, std::shared_ptr<TermiosCalls> calls) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !::isatty(fd.get())) return nullptr;
  // Exclusive: the kernel's flag keeps out other openers, the lock other openers that are root.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  (void)::ioctl(fd.get(), TIOCEXCL);
  (void)::tcflush(fd.get(), TCIFLUSH);
  Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop || !wake) return nullptr;
  const bool pty = isPseudoTerminal(fd.get());
  if (!calls) calls = std::make_shared<TermiosCalls>();
  return std::make_unique<TermiosDevice>(std::move(fd), std::move(stop), std::move(wake), pty, std::move(calls));
}

}  // namespace zov::platform
