/*
 * Runs the far end of a virtual serial line in a thread of its own: each pass reads the line's
 * change counter, RTS and DTR, logs RTS changes, calls hangUp on a falling DTR, and hands any
 * bytes received to the device before sending its replies. The logs and the stop flag share one
 * mutex with the condition variable, so the destructor can wake a thread sleeping through a reply
 * delay. The thread starts in the constructor's initializer list and is joined in the destructor.
 */
#include "sim/line/LineServer.h"

#include <array>
#include <chrono>

namespace zov::sim {

LineServer::LineServer(platform::VirtualLine& line, ByteResponder& device)
    : line_(line), device_(device), thread_([this] { run(); }) {}

LineServer::~LineServer() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under the mutex means a wait in sleepUnlessStopped cannot check it and then
    // sleep through the notify.
    stop_ = true;
  }
  stopCv_.notify_all();
  thread_.join();
}

uint64_t LineServer::nowMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void LineServer::setEcho(bool echo) { echo_ = echo; }

std::vector<LineServer::Arrival> LineServer::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

std::vector<LineServer::RtsChange> LineServer::rtsChanges() const {
  std::lock_guard lock(mutex_);
  return rtsChanges_;
}

void LineServer::clearLog() {
  std::lock_guard lock(mutex_);
  arrivals_.clear();
  rtsChanges_.clear();
}

bool LineServer::sleepUnlessStopped(uint32_t ms) {
  std::unique_lock lock(mutex_);
  // False when stop was asked during the wait, which tells run() to quit without sending.
  return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void LineServer::run() {
  // The starting states are the baseline, so only later RTS changes are logged and only a later
  // DTR drop hangs the device up.
  bool rts = line_.rts();
  bool dtr = line_.dtr();
  std::array<platform::VirtualLine::ReceivedByte, 256> got{};
  std::array<uint8_t, 256> buf{};
  while (!stop_) {
    // Taken before the reads below, so waitChange gets the count from before them.
    const uint64_t seen = line_.changes();
    const bool nowRts = line_.rts();
    const bool nowDtr = line_.dtr();
    if (nowRts != rts) {
      rts = nowRts;
      std::lock_guard lock(mutex_);
      rtsChanges_.push_back({nowMicros(), rts});
    }
    if (dtr && !nowDtr) device_.hangUp();
    dtr = nowDtr;
    // Each byte with its own arrival time and RTS: this thread may come round long after the bytes
    // came, when RTS has changed since.
    const std::size_t n = line_.readDetailed(got, std::chrono::milliseconds(0));
    if (n > 0) {
      for (std::size_t i = 0; i < n; ++i) buf[i] = got[i].value;
      const auto bytes = std::span<const uint8_t>(buf.data(), n);
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < n; ++i) arrivals_.push_back({got[i].value, got[i].micros, got[i].rts});
      }
      // The echo goes out before any reply, as a two-wire line would hand it back.
      if (echo_) line_.write(bytes);
      for (const Reply& reply : device_.receive(bytes)) {
        if (reply.delayMs && !sleepUnlessStopped(reply.delayMs)) return;
        if (reply.lineErrors)
          line_.writeWithError(reply.bytes, reply.lineErrors);
        else
          line_.write(reply.bytes);
      }
      // Skips the wait so bytes still queued are read on the next pass at once.
      continue;
    }
    line_.waitChange(seen, std::chrono::milliseconds(20));
  }
}

}  // namespace zov::sim
