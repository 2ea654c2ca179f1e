#pragma once
// Hidden message windows, window timers, posted and sent messages and the per-thread message loop.
//
// A window is a handle bound to a window method and owned by the thread that allocated it. Messages
// and timers of a window are dispatched only by that thread's loop. Handles carry a generation
// count: a message, a timer or a send aimed at a window that no longer exists is dropped, never
// dispatched. A window may be deallocated inside its own window method.
//
// The loop of a thread runs in passes. One pass handles, in this order, the messages sent to the
// thread's windows from other threads, the messages posted before the pass began, the timers that
// are due, and the watched descriptors that are ready. Passes nest: a handler may run passes of its
// own (blocking waits do), to any depth. An exception thrown by a handler goes to the application's
// exception handler and the loop goes on.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zov::platform {

inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;

// Timer intervals are clamped to these, as the system's window timers are.
inline constexpr uint32_t USER_TIMER_MINIMUM = 10;
inline constexpr uint32_t USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// 0 is no window. Low 32 bits: slot; high 32 bits: generation.
using HWND = uint64_t;

struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
  // Bytes carried by PostMessageData or SendMessageData; valid only during the call.
  std::span<const uint8_t> Data{};
};

using TWndMethod = std::function<void(TMessage&)>;

// Creates a hidden window owned by the calling thread. Never fails.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window: its timers and queued messages are dropped, and senders waiting on it are
// released with result 0. Safe for 0, for a window already gone, and inside the window's own method.
// Must be called by the owning thread; from another thread it only posts the destruction.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);

// Does what the system does for a message nobody handles: Result 0.
void DefWindowProc(HWND wnd, TMessage& msg);

// Queues a message for the window's thread; false when the window does not exist.
bool PostMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Same, with a copy of the bytes that the window method gets in TMessage::Data.
bool PostMessageData(HWND wnd, uint32_t msg, uintptr_t wParam, std::span<const uint8_t> data);
// Calls the window method synchronously and returns its Result. From the owning thread: a direct
// call. From another thread: the owner handles it in its next pass, while the sender waits; the
// sender is released with 0 when the window is destroyed or its thread's loop ends. While it waits,
// the sender handles the messages other threads send to its own windows (not its posted messages),
// so two threads may send to each other.
intptr_t SendMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
intptr_t SendMessageData(HWND wnd, uint32_t msg, uintptr_t wParam, std::span<const uint8_t> data);

// Starts or replaces timer (wnd, id) with the interval clamped to USER_TIMER_MINIMUM..MAXIMUM;
// returns id, or 0 when no timer could be started (no such window, called from another thread, id 0,
// or a failure injected by testing::FailTimers). A due timer posts one WM_TIMER with WParam = id;
// periods missed while the loop was busy are coalesced into one.
uintptr_t SetTimer(HWND wnd, uintptr_t id, uint32_t intervalMs);
bool KillTimer(HWND wnd, uintptr_t id);

// Posts WM_QUIT to the calling thread's loop: Run() returns after the current pass.
void PostQuitMessage(int exitCode = 0);

// The message loop of the calling thread.
namespace loop {
// One pass; does not wait. Returns true when anything was handled.
bool ProcessMessages();
// One pass that, when it finds nothing to do, first sleeps until a message is posted or sent, a
// timer falls due, a watched descriptor is ready, Wake() is called, or the deadline passes. Blocking
// waits use it: they never spin. Returns true when anything was handled.
bool HandleMessage(std::optional<uint64_t> deadlineMicros = std::nullopt);
// Passes until WM_QUIT; returns its exit code.
int Run();
// Wakes a sleeping loop of the given thread (any thread may call it).
using LoopId = uint64_t;
LoopId CurrentLoop();
void Wake(LoopId loop);

// Watching descriptors: the callback runs in a pass of the calling thread's loop when poll() reports
// the events on fd. Re-armed after each call until Unwatch.
using FdCallback = std::function<void(int fd, short revents)>;
void Watch(int fd, short events, FdCallback cb);
void Unwatch(int fd);

// Host-loop integration. The descriptor becomes readable whenever the calling thread's loop has
// something to do (posted or sent messages, Wake, a watched descriptor that is ready); poll it
// together with the host's own descriptors and with a time-out of NextTimerMs().
int WakeupFd();
// Milliseconds until the calling thread's next timer is due (0 when one is due), -1 when none.
int NextTimerMs();
// Called by every nested pass (a pass that runs inside a handler), so that a host toolkit can
// process its own events while a blocking wait runs. Per thread. A pass calls the hook when its
// depth is at least minDepth: a host whose own loop is the outermost one passes 1, so that the passes
// of a blocking wait started from one of its handlers (depth 1) call the hook too.
void SetNestedPassHook(std::function<void()> hook, int minDepth = 2);
// The descriptors watched by the calling thread's loop, for a host that polls them itself.
struct WatchedFd {
  int fd;
  short events;
};
std::vector<WatchedFd> Watched();
// Nesting depth of the calling thread's passes (0 outside any pass).
int Depth();
// For a shared library that holds this code, when it is unloaded: frees the calling thread's loop and
// the window registry. Every other thread that used a loop must have ended, and no window may be left.
void ReleaseAtUnload();
}  // namespace loop

namespace Application {
// The application's exception handler: gets every exception that a window method or a timer handler
// lets escape. The default writes the message to standard error.
void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);
void HandleException(std::exception_ptr e);
inline bool ProcessMessages() { return loop::ProcessMessages(); }
}  // namespace Application

namespace testing {
// The next n calls of SetTimer fail (return 0), for tests of the paths where no timer can be had.
void FailTimers(int n);
}  // namespace testing

// RAII owner of a hidden window.
class MessageWindow {
 public:
  MessageWindow() = default;
  explicit MessageWindow(TWndMethod method) : wnd_(AllocateHWnd(std::move(method))) {}
  ~MessageWindow() { reset(); }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  MessageWindow(MessageWindow&& o) noexcept : wnd_(o.wnd_) { o.wnd_ = 0; }
  MessageWindow& operator=(MessageWindow&& o) noexcept {
    if (this != &o) {
      reset();
      wnd_ = o.wnd_;
      o.wnd_ = 0;
    }
    return *this;
  }
  void reset() {
    if (wnd_) {
      HWND w = wnd_;
      wnd_ = 0;
      DeallocateHWnd(w);
    }
  }
  HWND handle() const { return wnd_; }
  explicit operator bool() const { return wnd_ != 0; }

 private:
  HWND wnd_ = 0;
};

}  // namespace zov::platform
