#pragma once
// Loop helpers for tests whose peers run in other threads or in the kernel: real time, generous bounds.
#include <cstdint>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

namespace zov::testsupport {

// Runs loop passes until done() or about timeoutMs have gone by; false on time-out.
template <class F>
bool pumpUntil(F done, uint32_t timeoutMs = 5000) {
  const uint64_t deadline = platform::NowMicros() + uint64_t{timeoutMs} * 1000;
  while (!done()) {
    if (platform::NowMicros() > deadline) return false;
    platform::loop::HandleMessage(platform::NowMicros() + 20'000);
  }
  return true;
}

// Runs loop passes for ms milliseconds.
inline void pumpFor(uint32_t ms) {
  const uint64_t until = platform::NowMicros() + uint64_t{ms} * 1000;
  while (platform::NowMicros() < until) platform::loop::HandleMessage(until);
}

}  // namespace zov::testsupport
