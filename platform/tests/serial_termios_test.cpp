#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/TermiosDevice.h"

using namespace zov::platform;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair: the device opens the slave by its path, the test holds the master.
struct PtyFixture : ::testing::Test {
  int master = -1;
  int slave = -1;
  std::string path;
  std::unique_ptr<SerialDevice> dev;

  void SetUp() override {
    std::array<char, 128> name{};
    ASSERT_EQ(openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
    path = name.data();
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &t), 0);
    dev = OpenSerialDevice(path);
    ASSERT_NE(dev, nullptr) << path;
  }
  void TearDown() override {
    dev.reset();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  void masterWrite(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::vector<uint8_t> masterRead(std::size_t n) {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      std::array<uint8_t, 256> buf{};
      const ssize_t r = ::read(master, buf.data(), std::min(buf.size(), n - got.size()));
      if (r > 0) got.insert(got.end(), buf.begin(), buf.begin() + r);
    }
    return got;
  }
  std::vector<uint8_t> devRead(std::size_t n) {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      std::array<uint8_t, 256> buf{};
      const std::size_t r = dev->read(std::span(buf).first(std::min(buf.size(), n - got.size())));
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r));
      if (r == 0) std::this_thread::sleep_for(1ms);
    }
    return got;
  }
  // Waits for events; a mask change after `limit` ends a wait that gets none.
  uint32_t waitEvents(uint32_t mask, std::chrono::milliseconds limit = 2000ms) {
    std::promise<void> done;
    auto cancel = std::async(std::launch::async, [&, f = done.get_future()] {
      if (f.wait_for(limit) == std::future_status::timeout) dev->setEventMask(mask);
    });
    uint32_t ev = 0;
    const WaitResult r = dev->waitEvent(ev);
    done.set_value();
    cancel.wait();
    return r == WaitResult::Events ? ev : 0;
  }
};

TEST_F(PtyFixture, BytesBothWaysIncludingTheMarkByte) {
  ASSERT_TRUE(dev->configure({115200, 8, Parity::None, 1}));
  const std::vector<uint8_t> out{'h', 0x00, 0xFF, 0x80, 0x0D, 0x0A, 0x11, 0x13};
  EXPECT_EQ(dev->write(out, 1000), out.size());
  EXPECT_EQ(masterRead(out.size()), out);

  // 0xFF arrives doubled by the input marking and must come out once; CR, LF, XON, XOFF untouched.
  const std::vector<uint8_t> in{0xFF, 0x01, 0xFF, 0xFF, 0x00, 0x0D, 0x11, 0x13, 0x7F};
  masterWrite(in);
  EXPECT_EQ(devRead(in.size()), in);
  EXPECT_EQ(dev->queued(), 0u);
  EXPECT_EQ(dev->takeErrors(), 0u);
}

TEST_F(PtyFixture, SevenDataBitsAreAppliedToThePseudoTerminalsBytes) {
  ASSERT_TRUE(dev->configure({9600, 7, Parity::Even, 1}));
  EXPECT_FALSE(dev->configure({9600, 9, Parity::None, 1}));
  EXPECT_FALSE(dev->configure({12345, 8, Parity::None, 1}));
  ASSERT_TRUE(dev->configure({9600, 7, Parity::Even, 1}));
  EXPECT_EQ(dev->write(std::vector<uint8_t>{0xC1, 0x42}, 1000), 2u);
  EXPECT_EQ(masterRead(2), (std::vector<uint8_t>{0x41, 0x42}));
  masterWrite({0xC3, 0x44});
  EXPECT_EQ(devRead(2), (std::vector<uint8_t>{0x43, 0x44}));
}

TEST_F(PtyFixture, EventsForNewBytesAndTheEmptyTransmitter) {
  ASSERT_TRUE(dev->configure({38400, 8, Parity::None, 1}));
  dev->setEventMask(EV_RXCHAR | EV_TXEMPTY);
  masterWrite({1, 2, 3});
  EXPECT_EQ(waitEvents(EV_RXCHAR | EV_TXEMPTY), EV_RXCHAR);
  while (dev->queued() < 3) std::this_thread::sleep_for(1ms);
  dev->setEventMask(EV_RXCHAR | EV_TXEMPTY);
  EXPECT_EQ(waitEvents(EV_RXCHAR | EV_TXEMPTY, 100ms), 0u);  // queued bytes raise nothing more
  EXPECT_EQ(dev->queued(), 3u);

  EXPECT_EQ(dev->write(std::vector<uint8_t>{9}, 1000), 1u);
  EXPECT_EQ(waitEvents(EV_RXCHAR | EV_TXEMPTY), EV_TXEMPTY);
  EXPECT_EQ(masterRead(1), std::vector<uint8_t>{9});
}

// A pseudo-terminal has no transmitter status; its drain returns at once, so a write does not wait
// out its time-out and raises EV_TXEMPTY.
TEST_F(PtyFixture, AWriteReturnsAtOnceWithoutWaitingOutItsTimeOut) {
  ASSERT_TRUE(dev->configure({9600, 8, Parity::None, 1}));
  dev->setEventMask(EV_TXEMPTY);
  auto writing = std::async(std::launch::async, [&] { return dev->write(std::vector<uint8_t>{1, 2, 3}, 60'000); });
  const bool returned = writing.wait_for(10s) == std::future_status::ready;
  if (!returned) dev->stopWaits();
  EXPECT_TRUE(returned) << "the write waited as for a transmitter that does not run empty";
  EXPECT_EQ(writing.get(), 3u);
  EXPECT_EQ(waitEvents(EV_TXEMPTY, 100ms), EV_TXEMPTY);
  EXPECT_EQ(masterRead(3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PtyFixture, ModemLinesAreReportedUnsupported) {
  ASSERT_TRUE(dev->configure({9600, 8, Parity::None, 1}));
  EXPECT_EQ(dev->setRTS(true), LineSupport::Unsupported);
  EXPECT_EQ(dev->setDTR(false), LineSupport::Unsupported);
  EXPECT_EQ(dev->modemStatus(), std::nullopt);
}

TEST_F(PtyFixture, OpensExclusivelyAndStopsItsWaits) {
  EXPECT_EQ(OpenSerialDevice(path), nullptr);
  EXPECT_EQ(OpenSerialDevice("/nonexistent/tty"), nullptr);
  EXPECT_EQ(OpenSerialDevice("/dev/null"), nullptr);  // not a terminal

  dev->setEventMask(EV_RXCHAR);
  auto waiting = std::async(std::launch::async, [&] {
    uint32_t ev = 0;
    return dev->waitEvent(ev);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  dev->setEventMask(EV_RXCHAR | EV_ERR);
  EXPECT_EQ(waiting.get(), WaitResult::MaskChanged);

  waiting = std::async(std::launch::async, [&] {
    uint32_t ev = 0;
    return dev->waitEvent(ev);
  });
  std::this_thread::sleep_for(20ms);
  dev->stopWaits();
  EXPECT_EQ(waiting.get(), WaitResult::Stopped);
  uint32_t ev = 0;
  EXPECT_EQ(dev->waitEvent(ev), WaitResult::Stopped);

  dev.reset();
  dev = OpenSerialDevice(path);
  EXPECT_NE(dev, nullptr);  // free again once closed
}

TEST_F(PtyFixture, AHungUpLineEndsTheWaitInsteadOfSpinning) {
  ASSERT_TRUE(dev->configure({9600, 8, Parity::None, 1}));
  dev->setEventMask(EV_RXCHAR);
  close(slave);
  slave = -1;
  close(master);
  master = -1;
  auto waiting = std::async(std::launch::async, [&] {
    uint32_t ev = 0;
    return dev->waitEvent(ev);
  });
  const bool ended = waiting.wait_for(3s) == std::future_status::ready;
  if (!ended) dev->stopWaits();
  EXPECT_TRUE(ended);
  EXPECT_EQ(waiting.get(), WaitResult::Failed);
}

// The device calls of a line with modem lines and a transmitter, for what a pseudo-terminal cannot
// show. The modem-line wait behaves as the kernel's: it ends only for changes made while it waits.
struct FakeLine : TermiosCalls {
  std::mutex m;
  std::condition_variable cv;
  bool hasCounters = true;
  LineCounts c;
  int lines = 0;           // TIOCM_ bits
  uint64_t changes = 0;    // every change of a line
  int waiting = 0;         // threads inside waitModemChange
  // The fake's wait gives up every few milliseconds so that a stopped device is not held; the next
  // call carries on from where the given-up one began, as one uninterrupted kernel wait would.
  bool resumeWait = false;
  uint64_t waitBase = 0;
  std::function<void(FakeLine&)> afterWake;  // runs, under m, when a wait has ended for a change
  // Transmitter, at 9600 bit/s 8N1: the output queue empties at the line's speed until queueEmptyAt,
  // then the shift register is busy until shiftedAt. A device without a transmitter status has an
  // adapter's chip instead, which takes the queue's bytes and has sent them at sentAt: only its
  // drain tells, returning then, or with EINTR when a signal comes first, as the kernel's does.
  // kNever stalls; a failing look or drain reports errno.
  static constexpr auto kCharTime = 1042us;
  static constexpr auto kNever = Clock::time_point::max();
  Clock::time_point queueEmptyAt{}, shiftedAt{}, sentAt{};
  bool hasStatus = true;
  int failure = 0;       // of the queue's look
  int drainFailure = 0;  // of the drain
  int queuePolls = 0;    // looks at the output queue: a write has its bytes out and waits
  int statusLooks = 0;   // looks at the shift register
  int draining = 0;      // threads inside drain

  int counts(int, LineCounts& out) override {
    std::lock_guard lk(m);
    if (!hasCounters) {
      errno = ENOTTY;
      return -1;
    }
    out = c;
    return 0;
  }
  int modemLines(int, int& tiocm) override {
    std::lock_guard lk(m);
    tiocm = lines;
    return 0;
  }
  int waitModemChange(int, int) override {
    std::unique_lock lk(m);
    const uint64_t seen = resumeWait ? waitBase : changes;
    ++waiting;
    const bool changed = cv.wait_for(lk, 5ms, [&] { return changes != seen; });
    --waiting;
    resumeWait = !changed;
    waitBase = seen;
    if (!changed) {
      errno = EINTR;  // as the device's signal ends the wait; the caller waits again
      return -1;
    }
    if (afterWake) std::exchange(afterWake, nullptr)(*this);
    return 0;
  }
  int outputQueued(int, int& bytes) override {
    std::lock_guard lk(m);
    ++queuePolls;
    if (failure != 0) {
      errno = failure;
      return -1;
    }
    const auto left = queueEmptyAt - Clock::now();  // a byte under way still counts
    bytes = left <= 0ns ? 0 : static_cast<int>(std::min<int64_t>(4096, (left + kCharTime - 1ns) / kCharTime));
    return 0;
  }
  int transmitterEmpty(int, bool& empty) override {
    std::lock_guard lk(m);
    ++statusLooks;
    if (!hasStatus) {
      errno = ENOTTY;
      return -1;
    }
    empty = Clock::now() >= shiftedAt;
    return 0;
  }
  int drain(int) override {
    std::unique_lock lk(m);
    ++draining;
    int r = 0;
    for (;;) {
      if (drainFailure != 0) {
        errno = drainFailure;
        r = -1;
        break;
      }
      const auto left = std::max(queueEmptyAt, sentAt) - Clock::now();
      if (left <= 0ns) break;
      // Woken every few milliseconds, so that the test can let a drain that still waits go.
      const auto nap = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min<Clock::duration>(left, 5ms));
      const timespec ts{0, static_cast<long>(nap.count())};
      lk.unlock();
      const int slept = nanosleep(&ts, nullptr);
      lk.lock();
      if (slept != 0) {
        errno = EINTR;
        r = -1;
        break;
      }
    }
    --draining;
    return r;
  }
  // Lets a transmitter that still holds a write go.
  void release() {
    std::lock_guard lk(m);
    queueEmptyAt = shiftedAt = sentAt = {};
  }

  // Toggles a line, under m; the counter of a line sees every change.
  void toggle(int line) {
    lines ^= line;
    ++(line == TIOCM_CTS ? c.cts : line == TIOCM_DSR ? c.dsr : line == TIOCM_CD ? c.dcd : c.rng);
    ++changes;
  }
  // Waits, under m and at most 2 s, until `holds` does.
  template <class Pred>
  void waitUntil(Pred holds) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lk(m);
        if (holds()) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

};

struct FakeLineFixture : PtyFixture {
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  void SetUp() override {
    PtyFixture::SetUp();
    reopen();  // on the replaced calls
  }
  // A fresh device on a fresh line, at 9600 bit/s 8N1, with `set` applied to the line first.
  void reopen(const std::function<void(FakeLine&)>& set = nullptr) {
    dev.reset();
    line = std::make_shared<FakeLine>();
    if (set) {
      std::lock_guard lk(line->m);
      set(*line);
    }
    dev = OpenTermiosDevice(path, line);
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(dev->configure({9600, 8, Parity::None, 1}));
  }
  template <class T>
  T lineState(T FakeLine::*field) {
    std::lock_guard lk(line->m);
    return (*line).*field;
  }
  // Makes a change while the device's helper waits for one and an event wait runs, and returns the
  // events that wait got.
  uint32_t eventsFor(uint32_t mask, const std::function<void(FakeLine&)>& change,
                     std::chrono::milliseconds limit = 1000ms) {
    dev->setEventMask(mask);
    line->waitUntil([&] { return line->waiting > 0; });
    auto events = std::async(std::launch::async, [&] { return waitEvents(mask, limit); });
    std::this_thread::sleep_for(10ms);  // mostly the wait is asleep by now; either way must hold
    {
      std::lock_guard lk(line->m);
      change(*line);
    }
    line->cv.notify_all();
    const uint32_t got = events.get();
    // The wait may end before the helper has woken and made the second change: let it, so that the
    // change does not fall into the next call.
    line->waitUntil([&] { return !line->afterWake; });
    return got;
  }
};

constexpr uint32_t kAllLines = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// A line that changes twice before anyone looks at the levels changed all the same: a pulse while the
// helper waits, or a change back just after its wait ended for the first change.
TEST_F(FakeLineFixture, ALineThatChangesAndChangesBackRaisesItsEvent) {
  const std::pair<int, uint32_t> lines[] = {
      {TIOCM_CTS, EV_CTS}, {TIOCM_DSR, EV_DSR}, {TIOCM_CD, EV_RLSD}, {TIOCM_RNG, EV_RING}};
  for (const auto& [bit, event] : lines) {
    SCOPED_TRACE(event);
    EXPECT_EQ(eventsFor(kAllLines, [bit](FakeLine& l) {
                l.toggle(bit);
                l.toggle(bit);
              }),
              event)
        << "a pulse";
    EXPECT_EQ(eventsFor(kAllLines, [bit](FakeLine& l) {
                l.toggle(bit);
                l.afterWake = [bit](FakeLine& again) { again.toggle(bit); };
              }),
              event)
        << "a change back after the wait ended";
  }
}

// Without counters, the levels still tell a lasting change; a change outside the mask raises nothing.
TEST_F(FakeLineFixture, WithoutCountersALevelChangeStillCounts) {
  reopen([](FakeLine& l) { l.hasCounters = false; });
  EXPECT_EQ(eventsFor(kAllLines, [](FakeLine& l) { l.toggle(TIOCM_DSR); }), EV_DSR);
  EXPECT_EQ(eventsFor(EV_CTS, [](FakeLine& l) { l.toggle(TIOCM_DSR); }, 200ms), 0u);
}

// A transmitter that never runs empty holds a write no longer than its time-out, and a stop request
// ends it at once; neither raises EV_TXEMPTY. It may stall in its queue, in its shift register, or,
// without a transmitter status, in an adapter's chip, where the kernel's drain waits.
TEST_F(FakeLineFixture, AStalledTransmitterHoldsAWriteNoLongerThanItsTimeOutOrTheStop) {
  const struct {
    const char* where;
    std::function<void(FakeLine&)> stall;
    int FakeLine::*waits;  // grows once the write waits there
  } stalls[] = {
      {"the output queue", [](FakeLine& l) { l.queueEmptyAt = l.shiftedAt = FakeLine::kNever; }, &FakeLine::queuePolls},
      {"the shift register", [](FakeLine& l) { l.shiftedAt = FakeLine::kNever; }, &FakeLine::statusLooks},
      {"an adapter's chip", [](FakeLine& l) {
         l.hasStatus = false;
         l.sentAt = FakeLine::kNever;
       }, &FakeLine::draining},
  };
  for (const auto& s : stalls) {
    SCOPED_TRACE(s.where);
    reopen(s.stall);
    dev->setEventMask(EV_TXEMPTY);
    const std::vector<uint8_t> bytes{1, 2, 3};
    auto start = Clock::now();
    EXPECT_EQ(dev->write(bytes, 100), bytes.size());
    auto took = Clock::now() - start;
    EXPECT_GE(took, 100ms) << "it waits for the transmitter until its time-out";
    EXPECT_LT(took, 2s);
    EXPECT_EQ(waitEvents(EV_TXEMPTY, 100ms), 0u);

    const int before = lineState(s.waits);
    auto writing = std::async(std::launch::async, [&] { return dev->write(bytes, 60'000); });
    line->waitUntil([&] { return (*line).*s.waits > before; });  // stopped only once it waits
    start = Clock::now();
    dev->stopWaits();
    const bool ended = writing.wait_for(2s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the stop request ends the wait for the transmitter";
    line->release();  // lets a write that still waits go
    EXPECT_EQ(writing.get(), bytes.size());
    EXPECT_EQ(waitEvents(EV_TXEMPTY, 100ms), 0u);
  }
}

// An adapter without a transmitter status hands its queue to its chip at once, and the chip still
// sends: the write and its EV_TXEMPTY wait until the chip has sent the bytes, as the drain tells.
TEST_F(FakeLineFixture, WithoutATransmitterStatusTheWriteAndTxEmptyWaitUntilTheChipHasSentTheBytes) {
  const auto sent = Clock::now() + 200ms;
  reopen([&](FakeLine& l) {
    l.hasStatus = false;
    l.sentAt = sent;
  });
  dev->setEventMask(EV_TXEMPTY);
  auto event = std::async(std::launch::async, [&] {
    uint32_t ev = 0;
    const WaitResult r = dev->waitEvent(ev);
    return std::tuple(r, ev, Clock::now());
  });
  EXPECT_EQ(dev->write(std::vector<uint8_t>{1, 2, 3}, 1000), 3u);
  EXPECT_GE(Clock::now() - sent, 0ns) << "the write returned before the chip had sent the bytes";
  const bool ended = event.wait_for(3s) == std::future_status::ready;
  if (!ended) dev->stopWaits();
  EXPECT_TRUE(ended);
  const auto [result, events, at] = event.get();
  EXPECT_EQ(result, WaitResult::Events);
  EXPECT_EQ(events, EV_TXEMPTY);
  EXPECT_GE(at - sent, 0ns) << "EV_TXEMPTY came before the chip had sent the bytes";
}

// Two writes in the drain at once: each ends at its own time-out, the later one at the stop.
TEST_F(FakeLineFixture, TwoWritesInTheDrainEndEachAtItsOwnTimeOut) {
  reopen([](FakeLine& l) {
    l.hasStatus = false;
    l.sentAt = FakeLine::kNever;
  });
  const std::vector<uint8_t> bytes{1};
  auto longer = std::async(std::launch::async, [&] { return dev->write(bytes, 60'000); });
  line->waitUntil([&] { return line->draining > 0; });
  auto shorter = std::async(std::launch::async, [&] { return dev->write(bytes, 100); });
  EXPECT_EQ(shorter.wait_for(2s), std::future_status::ready) << "the shorter write ended at its time-out";
  EXPECT_EQ(longer.wait_for(0s), std::future_status::timeout) << "the longer one waits on";
  dev->stopWaits();
  EXPECT_EQ(longer.wait_for(2s), std::future_status::ready) << "the stop ends it";
  line->release();
  EXPECT_EQ(shorter.get(), 1u);
  EXPECT_EQ(longer.get(), 1u);
}

// The write looks at the transmitter again once what it holds can have gone out on the line: 200
// bytes queued are about 208 ms of wire time, one look; a busy shift register is looked at once a
// character, not more often.
TEST_F(FakeLineFixture, TheWriteLooksAtTheTransmitterOncePerWireTimeOfWhatItHolds) {
  const struct {
    const char* what;
    std::function<void(FakeLine&)> busy;
    int mostLooks;
  } cases[] = {
      {"200 bytes queued", [](FakeLine& l) { l.queueEmptyAt = Clock::now() + 200 * FakeLine::kCharTime; }, 4},
      {"the shift register busy for 100 ms", [](FakeLine& l) { l.shiftedAt = Clock::now() + 100ms; },
       static_cast<int>(100ms / FakeLine::kCharTime) + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reopen();
    {
      std::lock_guard lk(line->m);
      c.busy(*line);
    }
    dev->setEventMask(EV_TXEMPTY);
    EXPECT_EQ(dev->write(std::vector<uint8_t>{1}, 2000), 1u);
    EXPECT_EQ(waitEvents(EV_TXEMPTY, 100ms), EV_TXEMPTY) << "it waited until the transmitter ran empty";
    EXPECT_LE(lineState(&FakeLine::queuePolls), c.mostLooks);
  }
}

// A transmitter that fails (an adapter pulled out) raises no EV_TXEMPTY: the event wait fails. The
// look at its queue fails, or its drain does.
TEST_F(FakeLineFixture, AFailingTransmitterFailsTheEventWaitInsteadOfRaisingTxEmpty) {
  const std::pair<const char*, std::function<void(FakeLine&)>> failures[] = {
      {"the queue's look", [](FakeLine& l) { l.failure = EIO; }},
      {"the drain", [](FakeLine& l) {
         l.hasStatus = false;
         l.drainFailure = EIO;
       }},
  };
  for (const auto& [what, fail] : failures) {
    SCOPED_TRACE(what);
    reopen(fail);
    dev->setEventMask(EV_TXEMPTY);
    EXPECT_EQ(dev->write(std::vector<uint8_t>{1}, 1000), 1u);
    auto waiting = std::async(std::launch::async, [&] {
      uint32_t ev = 0;
      const WaitResult r = dev->waitEvent(ev);
      return std::pair(r, ev);
    });
    const bool ended = waiting.wait_for(3s) == std::future_status::ready;
    if (!ended) dev->stopWaits();
    EXPECT_TRUE(ended);
    const auto [result, events] = waiting.get();
    EXPECT_EQ(result, WaitResult::Failed);
    EXPECT_EQ(events, 0u);
  }
}

}  // namespace
