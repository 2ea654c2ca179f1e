#pragma once
// The clock of the library: tick count, sleep and performance counter.
//
// Every driver takes its time from here. In tests the clock can be switched to virtual time
// (VirtualTime below): it then stands still until the message loop of a thread finds nothing to do
// but wait for a timer, and jumps to that timer's due time, so waits of seconds run in microseconds.
#include <cstdint>

namespace zov::platform {

// Milliseconds since an arbitrary start, wrapping like a 32-bit counter.
uint32_t GetTickCount();
// Milliseconds since an arbitrary start, never wrapping.
uint64_t GetTickCount64();
// Sleeps the calling thread; with virtual time, advances the virtual clock instead.
void Sleep(uint32_t ms);
// Performance counter and its frequency (counts per second).
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
// Monotonic microseconds, the base of everything above.
uint64_t NowMicros();

// Virtual time for tests. While an instance lives, the clock of the whole process is virtual: it
// starts at the real time of construction and moves only when a message loop jumps to its next
// timer, when Sleep is called, or when advance() is called. Use it where every party runs in the
// thread of the loop under test.
class VirtualTime {
 public:
  VirtualTime();
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;
  static void advance(uint64_t micros);
  static bool active();
};

}  // namespace zov::platform
