#pragma once
// Plain C functions with which a program that has no toolkit of its own pumps the message loop of
// the thread that drives the library (the shared library's users call these; on the original
// platform the operating system's loop did this work).
//
//   for (;;) {
//     struct pollfd p = {zov_loop_wakeup_fd(), POLLIN, 0};
//     poll(&p, 1, zov_loop_next_timer_ms());
//     zov_loop_process();
//   }
//
// or simply zov_loop_wait(-1) in a loop.
#ifdef __cplusplus
extern "C" {
#endif

// Descriptor that becomes readable when the calling thread's loop has messages to handle.
int zov_loop_wakeup_fd(void);
// Milliseconds until the calling thread's next timer is due; 0 when work is due now; -1 for none.
int zov_loop_next_timer_ms(void);
// One pass of the calling thread's loop, without waiting. Returns 1 when anything was handled.
int zov_loop_process(void);
// One pass that first sleeps up to timeout_ms (-1: no limit) when there is nothing to do.
int zov_loop_wait(int timeout_ms);

#ifdef __cplusplus
}
#endif
