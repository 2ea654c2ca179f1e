/*
 * Exposes the calling thread's message loop through C entry points, with results turned into 1 or
 * 0.
 */
#include "platform/PumpApi.h"

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

using namespace zov::platform;

extern "C" int zov_loop_wakeup_fd(void) { return loop::WakeupFd(); }
extern "C" int zov_loop_next_timer_ms(void) { return loop::NextTimerMs(); }
extern "C" int zov_loop_process(void) { return loop::ProcessMessages() ? 1 : 0; }
extern "C" int zov_loop_wait(int timeout_ms) {
  std::optional<uint64_t> deadline;
  // A negative timeout means no deadline. For example, 250 ms becomes now plus 250000
  // microseconds.
  if (timeout_ms >= 0) deadline = NowMicros() + static_cast<uint64_t>(timeout_ms) * 1000;
  return loop::HandleMessage(deadline) ? 1 : 0;
}
