/*
 * Computes all library time from one microsecond counter. That counter reads either the steady
 * clock plus an offset or, while any VirtualTime lives, a stored virtual value. VirtualTime
 * instances are counted. The first one seeds the virtual value from real time. The last one, when
 * destroyed, raises the offset by however far virtual time ran ahead.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zov::platform {
namespace {
std::atomic<int> g_virtualUsers{0};
std::atomic<uint64_t> g_virtualNow{0};
// Added to real time so that the clock never goes back when virtual time ends ahead of it.
std::atomic<uint64_t> g_offset{0};

uint64_t realMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count()) +
         g_offset.load();
}
}  // namespace

uint64_t NowMicros() { return g_virtualUsers.load(std::memory_order_acquire) ? g_virtualNow.load() : realMicros(); }
uint64_t GetTickCount64() { return NowMicros() / 1000; }
// Keeps only the low 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void Sleep(uint32_t ms) {
  if (VirtualTime::active()) {
    // The whole sleep is added to the virtual clock and the thread only yields. A 5000 ms sleep
    // thus adds 5,000,000 µs and returns at once.
    VirtualTime::advance(uint64_t{ms} * 1000);
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t QueryPerformanceCounter() { return static_cast<int64_t>(NowMicros()); }
int64_t QueryPerformanceFrequency() { return 1'000'000; }

VirtualTime::VirtualTime() {
  if (g_virtualUsers.fetch_add(1) == 0) g_virtualNow.store(realMicros());
}
VirtualTime::~VirtualTime() {
  if (g_virtualUsers.load() == 1) {
    const uint64_t now = realMicros(), v = g_virtualNow.load();
    // If virtual time ended 10 s ahead of real time, the offset grows by 10,000,000 µs, and
    // NowMicros continues from there instead of jumping back.
    if (v > now) g_offset.fetch_add(v - now);
  }
  g_virtualUsers.fetch_sub(1);
}
void VirtualTime::advance(uint64_t micros) { g_virtualNow.fetch_add(micros); }
bool VirtualTime::active() { return g_virtualUsers.load(std::memory_order_acquire) > 0; }

}  // namespace zov::platform
