/*
 * Simulates a serial line inside the process. The test holds the far end as a VirtualLine, and
 * OpenVirtualLineDevice opens the near end by name as a SerialDevice. Both ends share one
 * VirtualLineCore, found through a registry of weak pointers and guarded by one mutex. A sent byte
 * is stamped with the time its last bit arrives, and it reaches the receiver's queue only when
 * settle runs at or after that time. Most calls settle first, so queues, errors and events match
 * the moment of the call. Blocking calls sleep in waitSettled until the next due time, their
 * deadline or a notify.
 */
#include "platform/serial/VirtualLine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace zov::platform {

namespace {

// Capacity of the near end's receive queue; a byte arriving when it is full is dropped and
// CE_RXOVER is recorded.
constexpr std::size_t kNearQueueLimit = 4096;
constexpr std::size_t kFarQueueLimit = 1 << 16;
// Only these errors raise EV_ERR; CE_RXOVER alone does not.
constexpr uint32_t kLineErrorBits = CE_OVERRUN | CE_RXPARITY | CE_FRAME;
// Marks "nothing on the wire" and "no deadline"; when waitSettled's next wake-up comes out as
// this, it waits without a time-out.
constexpr uint64_t kNever = UINT64_MAX;

// Microseconds of the steady clock, the one scale used for due times and deadlines.
uint64_t lineNow() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the low dataBits bits: with 7 data bits the mask is (1<<7)-1 = 0x7F, so 0xC1 becomes 0x41.
uint8_t dataMask(const LineSettings& s) { return static_cast<uint8_t>((1u << s.dataBits) - 1u); }

bool validSettings(const LineSettings& s) {
  return s.baud > 0 && s.dataBits >= 5 && s.dataBits <= 8 && (s.stopBits == 1 || s.stopBits == 2);
}

struct TimedByte {
  uint8_t value;
  uint32_t errors;
  uint64_t due;  // when its last bit has arrived
};

// One direction of the line: bytes on the wire, then the receiver's queue.
struct Direction {
  std::deque<TimedByte> onWire;
  // The time the wire becomes free; a new send starts at the later of this and now.
  uint64_t busyUntil = 0;
  std::deque<uint8_t> received;
  uint32_t errors = 0;

  // Puts bytes on the wire behind those already there; returns the due time of the last.
  uint64_t send(std::span<const uint8_t> data, uint32_t errorBits, const LineSettings& s, uint64_t now) {
    uint64_t t = std::max(now, busyUntil);
    const uint64_t step = charTimeMicros(s);
    for (uint8_t b : data) {
      t += step;
      onWire.push_back({static_cast<uint8_t>(b & dataMask(s)), errorBits, t});
    }
    busyUntil = t;
    return t;
  }
  uint64_t nextDue() const { return onWire.empty() ? kNever : onWire.front().due; }
};

}  // namespace

namespace detail {

// State shared by both ends; every field is read and written only under m.
struct VirtualLineCore {
  mutable std::mutex m;
  mutable std::condition_variable cv;

  LineSettings farSet{};
  LineSettings nearSet{};
  bool nearConfigured = false;
  bool nearOpen = false;

  Direction toFar, toNear;
  // Keeps each byte's due time and the RTS and DTR levels at that time.
  std::deque<VirtualLine::ReceivedByte> farReceived;  // toFar's receiver queue
  bool rts = false, dtr = false;
  bool cts = false, dsr = false, dcd = false, ring = false;

  // Event state of the near end.
  uint32_t mask = 0;
  // Events raised since waitEvent last took them, limited to the current mask.
  uint32_t history = 0;
  // Bumped by setEventMask so that a pending waitEvent returns MaskChanged.
  uint64_t maskGeneration = 0;
  bool stopped = false;

  // Counts changes the far end can observe; waitChange compares against it.
  uint64_t changes = 0;

  // An event outside the mask is lost, not held for a later mask.
  void raise(uint32_t ev) { history |= ev & mask; }
  void changed() {
    ++changes;
    cv.notify_all();
  }

  // Moves the bytes whose time has come into the receivers' queues and raises the events.
  void settle(uint64_t now) {
    bool any = false;
    // Bytes that fall due while the near end is closed are still taken off the wire, then
    // discarded.
    while (!toNear.onWire.empty() && toNear.onWire.front().due <= now) {
      TimedByte b = toNear.onWire.front();
      toNear.onWire.pop_front();
      any = true;
      if (!nearOpen) continue;
      uint32_t errors = b.errors;
      // When the two ends' settings differ, each byte is received as a framing error and then cut
      // to the near end's data bits.
      if (farSet != nearSet) errors |= CE_FRAME;
      b.value &= dataMask(nearSet);
      if (toNear.received.size() >= kNearQueueLimit) {
        errors |= CE_RXOVER;
      } else {
        toNear.received.push_back(b.value);
        raise(EV_RXCHAR);
      }
      toNear.errors |= errors;
      if (errors & kLineErrorBits) raise(EV_ERR);
    }
    bool sentAny = false;
    while (!toFar.onWire.empty() && toFar.onWire.front().due <= now) {
      TimedByte b = toFar.onWire.front();
      toFar.onWire.pop_front();
      any = sentAny = true;
      // A mismatch is counted even when the byte is later dropped for a full queue.
      if (nearSet != farSet) toFar.errors |= CE_FRAME;
      if (farReceived.size() >= kFarQueueLimit) {
        toFar.errors |= CE_RXOVER;
        continue;
      }
      // RTS and DTR are those at the byte's due time: every change of them settles the line first.
      farReceived.push_back({static_cast<uint8_t>(b.value & dataMask(farSet)), b.due, rts, dtr});
    }
    // Raised only when this pass moved a byte and left the wire empty, so an idle line does not
    // raise it again.
    if (sentAny && toFar.onWire.empty()) raise(EV_TXEMPTY);
    if (any) changed();
  }

  uint64_t nextDue() const { return std::min(toNear.nextDue(), toFar.nextDue()); }

  // Waits until `done` holds, settling the line at every due time; false when the deadline passed.
  // With countByDeadline, what is due after the deadline stays on the wire, however late this thread
  // gets to look: a write reports what left within its time-out.
  template <class Pred>
  bool waitSettled(std::unique_lock<std::mutex>& lock, uint64_t deadline, Pred done, bool countByDeadline = false) {
    for (;;) {
      const uint64_t now = lineNow();
      // Settling at the deadline rather than now keeps a late-waking thread from counting bytes
      // that fell due after the time-out.
      settle(countByDeadline ? std::min(now, deadline) : now);
      if (done()) return true;
      if (now >= deadline) return false;
      // A notify can wake the wait early; the loop then settles and checks done again.
      const uint64_t until = std::min(deadline, nextDue());
      if (until == kNever) {
        cv.wait(lock);
      } else {
        cv.wait_for(lock, std::chrono::microseconds(until - now));
      }
    }
  }

  // Changes of the far end's own inputs raise an event but do not bump changes.
  void setModemInput(bool VirtualLineCore::*line, bool on, uint32_t ev) {
    if (this->*line == on) return;
    this->*line = on;
    if (nearOpen) raise(ev);
    cv.notify_all();
  }
};

}  // namespace detail

namespace {

using detail::VirtualLineCore;

std::mutex g_registryLock;
// Weak pointers, so the registry never keeps a core alive; VirtualLine and open devices own it.
std::map<std::string, std::weak_ptr<VirtualLineCore>, std::less<>> g_registry;
std::atomic<uint64_t> g_autoName{0};

uint64_t deadlineAfter(std::chrono::milliseconds timeout) {
  // A negative time-out counts as zero; 250 ms gives now + 250000.
  return lineNow() + static_cast<uint64_t>(std::max<int64_t>(0, timeout.count())) * 1000;
}

// The port's end of the line.
class VirtualLineDevice final : public SerialDevice {
 public:
  explicit VirtualLineDevice(std::shared_ptr<VirtualLineCore> core) : core_(std::move(core)) {}
  // Settles first so bytes due before the close are delivered. It then resets the near end's state
  // for the next open, and drops bytes still on their way to the far end.
  ~VirtualLineDevice() override {
    std::lock_guard lock(core_->m);
    core_->settle(lineNow());
    core_->nearOpen = false;
    core_->nearConfigured = false;
    core_->toFar.onWire.clear();
    core_->toFar.busyUntil = 0;
    core_->toNear.received.clear();
    core_->toNear.errors = 0;
    core_->rts = core_->dtr = false;
    core_->mask = core_->history = 0;
    core_->stopped = false;
    core_->changed();
  }

  bool configure(const LineSettings& settings) override {
    if (!validSettings(settings)) return false;
    std::lock_guard lock(core_->m);
    // Settling before the change makes bytes already due get judged by the old settings.
    core_->settle(lineNow());
    core_->nearSet = settings;
    core_->nearConfigured = true;
    core_->changed();
    return true;
  }

  // Blocks until the bytes have left, the time-out passes or waits are stopped, and returns how
  // many arrived in time. Example: now=0, a step of 1000 µs, 10 bytes and 5 ms give due times 1000
  // to 10000 and a deadline of 5000, so 5 is returned. The other 5 stay on the wire and arrive
  // later.
  std::size_t write(std::span<const uint8_t> data, uint32_t timeoutMs) override {
    std::unique_lock lock(core_->m);
    // stopped stays set until the device is closed and reopened, so every later write returns 0 at
    // once.
    if (core_->stopped || data.empty()) return 0;
    const uint64_t now = lineNow();
    core_->settle(now);
    core_->toFar.send(data, 0, core_->nearSet, now);
    core_->cv.notify_all();
    core_->waitSettled(lock, now + uint64_t{timeoutMs} * 1000,
                       [&] { return core_->toFar.onWire.empty() || core_->stopped; }, true);
    // The wire can also hold bytes left by an earlier timed-out write, so the count is capped at
    // this write's size.
    const std::size_t left = std::min(data.size(), core_->toFar.onWire.size());
    if (core_->stopped) core_->toFar.onWire.clear();  // a port being closed drops what it still had to send
    return data.size() - left;
  }

  std::size_t read(std::span<uint8_t> out) override {
    std::lock_guard lock(core_->m);
    core_->settle(lineNow());
    auto& q = core_->toNear.received;
    const std::size_t n = std::min(out.size(), q.size());
    std::copy_n(q.begin(), n, out.begin());
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  std::size_t queued() override {
    std::lock_guard lock(core_->m);
    core_->settle(lineNow());
    return core_->toNear.received.size();
  }

  uint32_t takeErrors() override {
    std::lock_guard lock(core_->m);
    core_->settle(lineNow());
    return std::exchange(core_->toNear.errors, 0u);
  }

  // Clearing history drops events that were raised under the old mask.
  void setEventMask(uint32_t mask) override {
    std::lock_guard lock(core_->m);
    core_->settle(lineNow());
    core_->mask = mask;
    core_->history = 0;
    ++core_->maskGeneration;
    core_->cv.notify_all();
  }

  // Has no deadline; it returns only on a stop, a mask change or a raised event.
  WaitResult waitEvent(uint32_t& events) override {
    events = 0;
    std::unique_lock lock(core_->m);
    const uint64_t generation = core_->maskGeneration;
    core_->waitSettled(lock, kNever, [&] {
      return core_->stopped || core_->maskGeneration != generation || core_->history != 0;
    });
    if (core_->stopped) return WaitResult::Stopped;
    if (core_->maskGeneration != generation) return WaitResult::MaskChanged;
    events = std::exchange(core_->history, 0u);
    return WaitResult::Events;
  }

  void stopWaits() override {
    std::lock_guard lock(core_->m);
    core_->stopped = true;
    core_->cv.notify_all();
  }

  // The virtual line always carries RTS and DTR, so these never report LineSupport::Unsupported.
  LineSupport setRTS(bool on) override { return setOutput(&VirtualLineCore::rts, on); }
  LineSupport setDTR(bool on) override { return setOutput(&VirtualLineCore::dtr, on); }

  std::optional<uint32_t> modemStatus() override {
    std::lock_guard lock(core_->m);
    return (core_->cts ? MS_CTS_ON : 0u) | (core_->dsr ? MS_DSR_ON : 0u) | (core_->ring ? MS_RING_ON : 0u) |
           (core_->dcd ? MS_RLSD_ON : 0u);
  }

 private:
  LineSupport setOutput(bool VirtualLineCore::*line, bool on) {
    std::lock_guard lock(core_->m);
    // Settles before the change so that bytes already due carry the old level.
    core_->settle(lineNow());
    if (core_.get()->*line != on) {
      core_.get()->*line = on;
      core_->changed();
    }
    return LineSupport::Done;
  }

  std::shared_ptr<VirtualLineCore> core_;
};

}  // namespace

std::unique_ptr<VirtualLine> VirtualLine::Create(const std::string& name) {
  std::lock_guard lock(g_registryLock);
  std::string chosen = name;
  if (chosen.empty()) {
    // Counts up from auto1 and skips names already taken; a name given explicitly that is taken
    // yields nullptr.
    do {
      chosen = "auto" + std::to_string(g_autoName.fetch_add(1) + 1);
    } while (g_registry.count(chosen) != 0);
  } else if (g_registry.count(chosen) != 0) {
    return nullptr;
  }
  auto core = std::make_shared<VirtualLineCore>();
  g_registry.emplace(chosen, core);
  return std::unique_ptr<VirtualLine>(new VirtualLine(std::move(chosen), std::move(core)));
}

VirtualLine::VirtualLine(std::string name, std::shared_ptr<detail::VirtualLineCore> core)
    : name_(std::move(name)), core_(std::move(core)) {}

VirtualLine::~VirtualLine() {
  std::lock_guard lock(g_registryLock);
  // Frees the name for reuse; an open device still holds the core.
  g_registry.erase(name_);
}

std::string VirtualLine::path() const { return std::string(kVirtualLinePrefix) + name_; }

void VirtualLine::setFarSettings(const LineSettings& settings) {
  // Invalid settings are ignored and leave the current ones in place.
  if (!validSettings(settings)) return;
  std::lock_guard lock(core_->m);
  core_->settle(lineNow());
  core_->farSet = settings;
}

LineSettings VirtualLine::farSettings() const {
  std::lock_guard lock(core_->m);
  return core_->farSet;
}

std::optional<LineSettings> VirtualLine::nearSettings() const {
  std::lock_guard lock(core_->m);
  if (!core_->nearConfigured) return std::nullopt;
  return core_->nearSet;
}

bool VirtualLine::nearOpen() const {
  std::lock_guard lock(core_->m);
  return core_->nearOpen;
}

// Never blocks: every byte is accepted and timed onto the wire, so the result is always
// data.size().
std::size_t VirtualLine::write(std::span<const uint8_t> data) { return writeWithError(data, 0); }

// errors travels with each byte and is reported only when that byte arrives.
std::size_t VirtualLine::writeWithError(std::span<const uint8_t> data, uint32_t errors) {
  std::lock_guard lock(core_->m);
  const uint64_t now = lineNow();
  core_->settle(now);
  core_->toNear.send(data, errors, core_->farSet, now);
  core_->cv.notify_all();
  return data.size();
}

// Takes effect at once, not at a due time; it is ignored while the near end is closed.
void VirtualLine::injectError(uint32_t errors) {
  std::lock_guard lock(core_->m);
  core_->settle(lineNow());
  if (!core_->nearOpen) return;
  core_->toNear.errors |= errors;
  if (errors & kLineErrorBits) core_->raise(EV_ERR);
  core_->cv.notify_all();
}

bool VirtualLine::txIdle() const {
  std::lock_guard lock(core_->m);
  core_->settle(lineNow());
  return core_->toNear.onWire.empty();
}

std::size_t VirtualLine::available() const {
  std::lock_guard lock(core_->m);
  core_->settle(lineNow());
  return core_->farReceived.size();
}

// A zero time-out settles once and takes only what has already arrived.
std::size_t VirtualLine::read(std::span<uint8_t> out) { return read(out, std::chrono::milliseconds(0)); }

namespace {
// Moves up to out.size() arrived bytes from the far end's queue into out.
template <class T, class Project>
std::size_t takeFar(std::deque<VirtualLine::ReceivedByte>& q, std::span<T> out, Project project) {
  const std::size_t n = std::min(out.size(), q.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = project(q[i]);
  q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}
}  // namespace

std::size_t VirtualLine::read(std::span<uint8_t> out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->m);
  auto& q = core_->farReceived;
  // An empty out is treated as done, so the call returns at once.
  core_->waitSettled(lock, deadlineAfter(timeout), [&] { return !q.empty() || out.empty(); });
  return takeFar(q, out, [](const ReceivedByte& b) { return b.value; });
}

std::size_t VirtualLine::readDetailed(std::span<ReceivedByte> out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->m);
  auto& q = core_->farReceived;
  core_->waitSettled(lock, deadlineAfter(timeout), [&] { return !q.empty() || out.empty(); });
  return takeFar(q, out, [](const ReceivedByte& b) { return b; });
}

// Keeps taking bytes until out is full or the deadline passes, and then returns the partial count.
std::size_t VirtualLine::readFull(std::span<uint8_t> out, std::chrono::milliseconds timeout) {
  const uint64_t deadline = deadlineAfter(timeout);
  std::size_t got = 0;
  std::unique_lock lock(core_->m);
  auto& q = core_->farReceived;
  for (;;) {
    got += takeFar(q, out.subspan(got), [](const ReceivedByte& b) { return b.value; });
    if (got == out.size()) return got;
    if (!core_->waitSettled(lock, deadline, [&] { return !q.empty(); })) return got;
  }
}

// Only the received bytes are dropped; the far end's errors are kept.
void VirtualLine::clear() {
  std::lock_guard lock(core_->m);
  core_->settle(lineNow());
  core_->farReceived.clear();
}

uint32_t VirtualLine::takeFarErrors() {
  std::lock_guard lock(core_->m);
  core_->settle(lineNow());
  return std::exchange(core_->toFar.errors, 0u);
}

bool VirtualLine::rts() const {
  std::lock_guard lock(core_->m);
  return core_->rts;
}

bool VirtualLine::dtr() const {
  std::lock_guard lock(core_->m);
  return core_->dtr;
}

void VirtualLine::setCTS(bool on) {
  std::lock_guard lock(core_->m);
  core_->setModemInput(&VirtualLineCore::cts, on, EV_CTS);
}
void VirtualLine::setDSR(bool on) {
  std::lock_guard lock(core_->m);
  core_->setModemInput(&VirtualLineCore::dsr, on, EV_DSR);
}
void VirtualLine::setDCD(bool on) {
  std::lock_guard lock(core_->m);
  core_->setModemInput(&VirtualLineCore::dcd, on, EV_RLSD);
}
void VirtualLine::setRing(bool on) {
  std::lock_guard lock(core_->m);
  core_->setModemInput(&VirtualLineCore::ring, on, EV_RING);
}

uint64_t VirtualLine::changes() const {
  std::lock_guard lock(core_->m);
  core_->settle(lineNow());
  return core_->changes;
}

// Pass the value from changes(); true as soon as the counter differs from it.
bool VirtualLine::waitChange(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->m);
  return core_->waitSettled(lock, deadlineAfter(timeout), [&] { return core_->changes != seen; });
}

std::unique_ptr<SerialDevice> OpenVirtualLineDevice(const std::string& name) {
  std::shared_ptr<VirtualLineCore> core;
  {
    std::lock_guard lock(g_registryLock);
    auto it = g_registry.find(name);
    // Unknown names and expired cores give nullptr, and so does a second open while the near end
    // is open.
    if (it == g_registry.end()) return nullptr;
    core = it->second.lock();
  }
  if (!core) return nullptr;
  std::lock_guard lock(core->m);
  if (core->nearOpen) return nullptr;
  core->settle(lineNow());
  core->nearOpen = true;
  // nearConfigured stays false, so nearSettings() reports nothing until configure is called.
  core->nearSet = LineSettings{};
  core->toNear.received.clear();
  core->toNear.errors = 0;
  // Resetting busyUntil lets the first write start at its own now.
  core->toFar.busyUntil = 0;
  core->stopped = false;
  core->mask = core->history = 0;
  core->changed();
  return std::make_unique<VirtualLineDevice>(std::move(core));
}

}  // namespace zov::platform
