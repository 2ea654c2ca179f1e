#include "platform/MessageLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/Clock.h"

namespace zov::platform {
namespace {

struct LoopState;

// A call of SendMessage from another thread, waiting for the owner to handle it.
struct SentCall {
  HWND wnd;
  TMessage msg;
  std::vector<uint8_t> data;
  // The sender's loop: woken when the call completes, since it waits on its own wake-up descriptor.
  std::shared_ptr<LoopState> sender;
  std::mutex m;  // guards result
  std::atomic<bool> done{false};
  intptr_t result = 0;

  void complete(intptr_t r);
};

struct Posted {
  HWND wnd;
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
  std::vector<uint8_t> data;
  bool destroy = false;  // DeallocateHWnd called from another thread: the owner destroys the window
};

struct Timer {
  uint64_t intervalUs;
  uint64_t dueUs;
};

struct Watch {
  short events;
  std::shared_ptr<loop::FdCallback> cb;
};

struct LoopState {
  loop::LoopId id;
  std::thread::id thread = std::this_thread::get_id();  // the owner
  int wakeFd;
  std::atomic<bool> wakePending{false};
  std::mutex m;  // guards posted, sent, timers
  std::deque<Posted> posted;
  std::deque<std::shared_ptr<SentCall>> sent;
  std::map<std::pair<HWND, uintptr_t>, Timer> timers;
  // owner thread only:
  std::map<int, Watch> watches;
  std::function<void()> nestedHook;
  int nestedHookMinDepth = 2;
  int depth = 0;
  bool quit = false;
  int quitCode = 0;

  // What a host loop polls: readable while the wake-up descriptor or a watched descriptor is ready.
  int hostFd;

  explicit LoopState(loop::LoopId i) : id(i), wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), hostFd(::epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd;
    if (wakeFd < 0 || hostFd < 0 || ::epoll_ctl(hostFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
      if (wakeFd >= 0) ::close(wakeFd);
      if (hostFd >= 0) ::close(hostFd);
      throw std::runtime_error("eventfd or epoll failed");
    }
  }
  ~LoopState() {
    ::close(hostFd);
    ::close(wakeFd);
  }

  // Posters enqueue first and then wake; the descriptor is written only by the wake that finds the
  // flag clear. The owner drains the descriptor first and clears the flag after, and only then looks
  // at its queues. A wake that lands before the clear skips its write, but its message is already
  // queued for this pass to see, and a bare wake is counted by the drain that ran just before (the
  // flag was set, so a write was made or is on its way). A wake after the clear writes. So the flag
  // is never left set with nothing to read, and no wake is lost.
  void wake() {
    if (wakePending.exchange(true, std::memory_order_acq_rel)) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
  // True when a wake was read.
  bool drainWake() {
    uint64_t v = 0;
    const bool woken = ::read(wakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
    const bool pending = wakePending.exchange(false, std::memory_order_acq_rel);
    return woken || pending;
  }
};

void SentCall::complete(intptr_t r) {
  {
    std::lock_guard lk(m);
    if (done.load(std::memory_order_relaxed)) return;
    result = r;
    done.store(true, std::memory_order_release);
  }
  sender->wake();
}

struct Slot {
  uint32_t gen = 1;
  bool alive = false;
  std::shared_ptr<LoopState> loop;
  std::shared_ptr<TWndMethod> method;
};

// Every window of the process, and every loop by id.
struct Registry {
  std::mutex m;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
  std::unordered_map<loop::LoopId, std::weak_ptr<LoopState>> loops;
  loop::LoopId nextLoop = 1;
};

// Never destroyed in a program: threads may outlive static destruction. A shared library that holds
// this code frees it when it is unloaded (loop::ReleaseAtUnload).
Registry* g_registry = nullptr;
std::once_flag g_registryOnce;
Registry& registry() {
  std::call_once(g_registryOnce, [] { g_registry = new Registry; });
  return *g_registry;
}

constexpr uint32_t slotOf(HWND w) { return static_cast<uint32_t>(w & 0xffffffffu); }
constexpr uint32_t genOf(HWND w) { return static_cast<uint32_t>(w >> 32); }
constexpr HWND makeHandle(uint32_t slot, uint32_t gen) { return (HWND{gen} << 32) | slot; }

void releaseWindowsOf(LoopState* loop);

// The calling thread's loop, made on first use and ended with the thread.
struct ThreadLoop {
  std::shared_ptr<LoopState> state;
  ThreadLoop() {
    auto& r = registry();
    std::lock_guard lk(r.m);
    state = std::make_shared<LoopState>(r.nextLoop++);
    r.loops[state->id] = state;
  }
  ~ThreadLoop() {
    releaseWindowsOf(state.get());
    {
      std::lock_guard lk(registry().m);
      registry().loops.erase(state->id);
    }
    std::deque<std::shared_ptr<SentCall>> sent;
    {
      std::lock_guard lk(state->m);
      sent.swap(state->sent);
    }
    for (auto& c : sent) c->complete(0);
  }
};

// Each thread's loop is held through a thread key, not a thread_local object: a thread_local with a
// destructor keeps the shared object that holds this code loaded until its thread ends (so the thread
// that loaded a shared library could never unload it), and registering one takes the loader's lock,
// which a thread must never need while the library is being unloaded.
pthread_key_t g_loopKey;
std::once_flag g_loopKeyOnce;
pthread_key_t loopKey() {
  std::call_once(g_loopKeyOnce, [] {
    if (pthread_key_create(&g_loopKey, [](void* p) { delete static_cast<ThreadLoop*>(p); }) != 0)
      throw std::runtime_error("pthread_key_create failed");
  });
  return g_loopKey;
}

const std::shared_ptr<LoopState>& currentShared() {
  const pthread_key_t key = loopKey();
  auto* t = static_cast<ThreadLoop*>(pthread_getspecific(key));
  if (!t) {
    auto made = std::make_unique<ThreadLoop>();
    pthread_setspecific(key, made.get());
    t = made.release();
  }
  return t->state;
}
LoopState& current() { return *currentShared(); }

std::atomic<int> g_failTimers{0};

std::mutex g_handlerMutex;
std::function<void(std::exception_ptr)> g_exceptionHandler;

// Looks up a live window; returns its loop and method.
bool lookup(HWND w, std::shared_ptr<LoopState>* loop, std::shared_ptr<TWndMethod>* method) {
  auto& r = registry();
  std::lock_guard lk(r.m);
  const uint32_t s = slotOf(w);
  if (w == 0 || s == 0 || s > r.slots.size()) return false;
  const Slot& slot = r.slots[s - 1];
  if (!slot.alive || slot.gen != genOf(w)) return false;
  if (loop) *loop = slot.loop;
  if (method) *method = slot.method;
  return true;
}

void releaseWindowsOf(LoopState* loop) {
  auto& r = registry();
  std::lock_guard lk(r.m);
  for (std::size_t i = 0; i < r.slots.size(); ++i) {
    Slot& s = r.slots[i];
    if (s.alive && s.loop.get() == loop) {
      s.alive = false;
      s.loop.reset();
      s.method.reset();
      ++s.gen;
      r.freeSlots.push_back(static_cast<uint32_t>(i + 1));
    }
  }
}

// Calls the window method of a live window of this loop, exceptions to the application's handler.
intptr_t dispatch(LoopState& self, HWND w, TMessage& msg) {
  std::shared_ptr<LoopState> owner;
  std::shared_ptr<TWndMethod> method;
  if (!lookup(w, &owner, &method) || owner.get() != &self) return 0;
  try {
    (*method)(msg);
  } catch (...) {
    Application::HandleException(std::current_exception());
  }
  return msg.Result;
}

bool handleSent(LoopState& self) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentCall> call;
    {
      std::lock_guard lk(self.m);
      if (self.sent.empty()) break;
      call = std::move(self.sent.front());
      self.sent.pop_front();
    }
    any = true;
    TMessage msg = call->msg;
    msg.Data = call->data;
    call->complete(dispatch(self, call->wnd, msg));
  }
  return any;
}

bool handlePosted(LoopState& self) {
  std::size_t budget;
  {
    std::lock_guard lk(self.m);
    budget = self.posted.size();
  }
  bool any = false;
  // One at a time from the front: a nested pass inside a handler takes the next ones in order.
  while (budget-- > 0) {
    Posted p;
    {
      std::lock_guard lk(self.m);
      if (self.posted.empty()) break;
      p = std::move(self.posted.front());
      self.posted.pop_front();
    }
    any = true;
    if (p.wnd == 0 && p.msg == WM_QUIT) {
      self.quit = true;
      self.quitCode = static_cast<int>(p.wParam);
      continue;
    }
    if (p.destroy) {
      DeallocateHWnd(p.wnd);
      continue;
    }
    TMessage msg{p.msg, p.wParam, p.lParam, 0, p.data};
    dispatch(self, p.wnd, msg);
  }
  return any;
}

bool handleTimers(LoopState& self) {
  std::vector<std::pair<HWND, uintptr_t>> due;
  const uint64_t now = NowMicros();
  {
    std::lock_guard lk(self.m);
    for (auto& [key, t] : self.timers)
      if (t.dueUs <= now) due.push_back(key);
  }
  for (const auto& key : due) {
    {
      std::lock_guard lk(self.m);
      auto it = self.timers.find(key);
      if (it == self.timers.end() || it->second.dueUs > now) continue;  // killed or replaced meanwhile
      it->second.dueUs = now + it->second.intervalUs;  // missed periods coalesce into this one
    }
    TMessage msg{WM_TIMER, key.second, 0, 0, {}};
    dispatch(self, key.first, msg);
  }
  return !due.empty();
}

bool handleWatches(LoopState& self, int timeoutMs) {
  std::vector<pollfd> fds;
  // The watch each entry was polled for: a callback may unwatch a descriptor, and a descriptor opened
  // under the same number may be watched anew, before its turn comes; the results are not its own.
  std::vector<std::shared_ptr<loop::FdCallback>> polled;
  fds.reserve(self.watches.size());
  polled.reserve(self.watches.size());
  for (const auto& [fd, w] : self.watches) {
    fds.push_back({fd, w.events, 0});
    polled.push_back(w.cb);
  }
  if (fds.empty()) return false;
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return false;
  bool any = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const pollfd& p = fds[i];
    if (!p.revents) continue;
    auto it = self.watches.find(p.fd);
    if (it == self.watches.end() || it->second.cb != polled[i]) continue;  // unwatched or watched anew
    auto cb = it->second.cb;
    any = true;
    try {
      (*cb)(p.fd, p.revents);
    } catch (...) {
      Application::HandleException(std::current_exception());
    }
  }
  return any;
}

std::optional<uint64_t> nextTimerDue(LoopState& self) {
  std::lock_guard lk(self.m);
  std::optional<uint64_t> due;
  for (const auto& [key, t] : self.timers)
    if (!due || t.dueUs < *due) due = t.dueUs;
  return due;
}

bool pass(LoopState& self, bool* woken = nullptr) {
  struct DepthGuard {
    LoopState& s;
    explicit DepthGuard(LoopState& st) : s(st) { ++s.depth; }
    ~DepthGuard() { --s.depth; }
  } guard(self);
  if (self.depth >= self.nestedHookMinDepth && self.nestedHook) {
    auto hook = self.nestedHook;
    hook();
  }
  const bool wakeRead = self.drainWake();
  if (woken) *woken = wakeRead;
  bool any = handleSent(self);
  any |= handlePosted(self);
  any |= handleTimers(self);
  any |= handleWatches(self, 0);
  return any;
}

bool hasQueued(LoopState& self) {
  std::lock_guard lk(self.m);
  return !self.posted.empty() || !self.sent.empty();
}

// Sleeps until something may be due: the wake descriptor, a watched descriptor, a timer, the deadline.
void sleepUntilWork(LoopState& self, std::optional<uint64_t> deadline) {
  std::optional<uint64_t> until = nextTimerDue(self);
  if (deadline && (!until || *deadline < *until)) until = deadline;
  std::vector<pollfd> fds;
  fds.push_back({self.wakeFd, POLLIN, 0});
  for (const auto& [fd, w] : self.watches) fds.push_back({fd, w.events, 0});
  if (VirtualTime::active()) {
    // Nothing can come from outside this thread: jump to the next due time.
    if (::poll(fds.data(), fds.size(), 0) > 0) return;
    if (until) {
      const uint64_t now = NowMicros();
      if (*until > now) VirtualTime::advance(*until - now);
      return;
    }
  }
  int timeoutMs = -1;
  if (until) {
    const uint64_t now = NowMicros();
    timeoutMs = *until <= now ? 0 : static_cast<int>(std::min<uint64_t>((*until - now + 999) / 1000, 1 << 30));
  }
  ::poll(fds.data(), fds.size(), timeoutMs);
}

bool post(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, std::vector<uint8_t> data) {
  std::shared_ptr<LoopState> owner;
  if (!lookup(wnd, &owner, nullptr)) return false;
  {
    std::lock_guard lk(owner->m);
    owner->posted.push_back({wnd, msg, wParam, lParam, std::move(data)});
  }
  owner->wake();
  return true;
}

intptr_t send(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, std::span<const uint8_t> data) {
  std::shared_ptr<LoopState> owner;
  if (!lookup(wnd, &owner, nullptr)) return 0;
  LoopState& self = current();
  if (owner.get() == &self) {
    TMessage m{msg, wParam, lParam, 0, data};
    return dispatch(self, wnd, m);
  }
  auto call = std::make_shared<SentCall>();
  call->wnd = wnd;
  call->msg = TMessage{msg, wParam, lParam, 0, {}};
  call->data.assign(data.begin(), data.end());
  call->sender = currentShared();
  {
    std::lock_guard lk(owner->m);
    owner->sent.push_back(call);
  }
  owner->wake();
  // Re-check after queueing: a window destroyed in between would never release the call.
  if (!lookup(wnd, nullptr, nullptr)) call->complete(0);
  // While it waits, the sender handles what other threads send to its own windows (posted messages
  // wait for its loop): two threads that send to each other do not deadlock.
  bool tookWake = false;
  for (;;) {
    tookWake |= self.drainWake();
    handleSent(self);
    if (call->done.load(std::memory_order_acquire)) break;
    pollfd p{self.wakeFd, POLLIN, 0};
    ::poll(&p, 1, -1);
  }
  // The wakes taken here may have been meant for posted messages or for a host loop: hand them on.
  if (tookWake) self.wake();
  std::lock_guard lk(call->m);
  return call->result;
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  std::shared_ptr<LoopState> self = currentShared();
  auto& r = registry();
  std::lock_guard lk(r.m);
  uint32_t s;
  if (!r.freeSlots.empty()) {
    s = r.freeSlots.back();
    r.freeSlots.pop_back();
  } else {
    r.slots.emplace_back();
    s = static_cast<uint32_t>(r.slots.size());
  }
  Slot& slot = r.slots[s - 1];
  slot.alive = true;
  slot.loop = std::move(self);
  slot.method = std::make_shared<TWndMethod>(std::move(method));
  return makeHandle(s, slot.gen);
}

void DeallocateHWnd(HWND wnd) {
  std::shared_ptr<LoopState> owner;
  bool remote = false;
  {
    auto& r = registry();
    std::lock_guard lk(r.m);
    const uint32_t s = slotOf(wnd);
    if (wnd == 0 || s == 0 || s > r.slots.size()) return;
    Slot& slot = r.slots[s - 1];
    if (!slot.alive || slot.gen != genOf(wnd)) return;
    remote = slot.loop->thread != std::this_thread::get_id();
    if (remote) {
      owner = slot.loop;
    } else {
      owner = std::move(slot.loop);
      // The method itself lives on in any dispatch that is running it.
      slot.method.reset();
      slot.alive = false;
      ++slot.gen;
      r.freeSlots.push_back(s);
    }
  }
  if (remote) {
    // The owner may be running the window's method at this moment: it destroys the window itself,
    // after the messages queued before this request.
    {
      std::lock_guard lk(owner->m);
      owner->posted.push_back({wnd, 0, 0, 0, {}, true});
    }
    owner->wake();
    return;
  }
  std::vector<std::shared_ptr<SentCall>> release;
  {
    std::lock_guard lk(owner->m);
    for (auto it = owner->timers.begin(); it != owner->timers.end();)
      it = it->first.first == wnd ? owner->timers.erase(it) : std::next(it);
    for (auto it = owner->sent.begin(); it != owner->sent.end();) {
      if ((*it)->wnd == wnd) {
        release.push_back(*it);
        it = owner->sent.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(owner->posted, [&](const Posted& p) { return p.wnd == wnd; });
  }
  for (auto& c : release) c->complete(0);
}

bool IsWindow(HWND wnd) { return lookup(wnd, nullptr, nullptr); }

void DefWindowProc(HWND, TMessage& msg) { msg.Result = 0; }

bool PostMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return post(wnd, msg, wParam, lParam, {});
}

bool PostMessageData(HWND wnd, uint32_t msg, uintptr_t wParam, std::span<const uint8_t> data) {
  return post(wnd, msg, wParam, 0, std::vector<uint8_t>(data.begin(), data.end()));
}

intptr_t SendMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return send(wnd, msg, wParam, lParam, {});
}

intptr_t SendMessageData(HWND wnd, uint32_t msg, uintptr_t wParam, std::span<const uint8_t> data) {
  return send(wnd, msg, wParam, 0, data);
}

uintptr_t SetTimer(HWND wnd, uintptr_t id, uint32_t intervalMs) {
  if (id == 0) return 0;
  std::shared_ptr<LoopState> owner;
  if (!lookup(wnd, &owner, nullptr) || owner.get() != &current()) return 0;
  for (int n = g_failTimers.load(); n > 0;)
    if (g_failTimers.compare_exchange_weak(n, n - 1)) return 0;
  const uint64_t interval = uint64_t{std::clamp(intervalMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM)} * 1000;
  {
    std::lock_guard lk(owner->m);
    owner->timers[{wnd, id}] = Timer{interval, NowMicros() + interval};
  }
  return id;
}

bool KillTimer(HWND wnd, uintptr_t id) {
  std::shared_ptr<LoopState> owner;
  if (!lookup(wnd, &owner, nullptr)) return false;
  std::lock_guard lk(owner->m);
  return owner->timers.erase({wnd, id}) > 0;
}

void PostQuitMessage(int exitCode) {
  LoopState& self = current();
  {
    std::lock_guard lk(self.m);
    self.posted.push_back({0, WM_QUIT, static_cast<uintptr_t>(exitCode), 0, {}});
  }
  self.wake();
}

namespace loop {

bool ProcessMessages() { return pass(current()); }

bool HandleMessage(std::optional<uint64_t> deadlineMicros) {
  LoopState& self = current();
  bool woken = false;
  if (pass(self, &woken)) return true;
  // A wake taken by this pass may be the one the caller waits for: do not sleep through it.
  if (woken) return false;
  if (hasQueued(self)) return pass(self);
  sleepUntilWork(self, deadlineMicros);
  return pass(self);
}

int Run() {
  LoopState& self = current();
  self.quit = false;
  while (!self.quit) HandleMessage();
  self.quit = false;
  return self.quitCode;
}

LoopId CurrentLoop() { return current().id; }

void Wake(LoopId id) {
  std::shared_ptr<LoopState> loop;
  {
    auto& r = registry();
    std::lock_guard lk(r.m);
    auto it = r.loops.find(id);
    if (it == r.loops.end()) return;
    loop = it->second.lock();
  }
  if (loop) loop->wake();
}

void Watch(int fd, short events, FdCallback cb) {
  LoopState& self = current();
  const bool known = self.watches.contains(fd);
  self.watches[fd] = {events, std::make_shared<FdCallback>(std::move(cb))};
  // The poll event bits IN, PRI and OUT are epoll's too.
  epoll_event ev{};
  ev.events = static_cast<uint32_t>(events) & (EPOLLIN | EPOLLPRI | EPOLLOUT);
  ev.data.fd = fd;
  if (::epoll_ctl(self.hostFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0)
    ::epoll_ctl(self.hostFd, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);  // closed and reused, or not yet known
}

void Unwatch(int fd) {
  LoopState& self = current();
  if (self.watches.erase(fd)) ::epoll_ctl(self.hostFd, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly when fd is closed
}

int WakeupFd() { return current().hostFd; }

int NextTimerMs() {
  LoopState& self = current();
  if (hasQueued(self)) return 0;
  auto due = nextTimerDue(self);
  if (!due) return -1;
  const uint64_t now = NowMicros();
  return *due <= now ? 0 : static_cast<int>(std::min<uint64_t>((*due - now + 999) / 1000, 1 << 30));
}

void SetNestedPassHook(std::function<void()> hook, int minDepth) {
  LoopState& self = current();
  self.nestedHook = std::move(hook);
  self.nestedHookMinDepth = std::max(minDepth, 1);
}

std::vector<WatchedFd> Watched() {
  std::vector<WatchedFd> out;
  for (const auto& [fd, w] : current().watches) out.push_back({fd, w.events});
  return out;
}

int Depth() { return current().depth; }

void ReleaseAtUnload() {
  // The calling thread's loop goes now; a thread key cannot outlive the code of its destructor.
  if (g_registry) {
    const pthread_key_t key = loopKey();
    delete static_cast<ThreadLoop*>(pthread_getspecific(key));
    pthread_setspecific(key, nullptr);
    pthread_key_delete(key);
    delete g_registry;
    g_registry = nullptr;
  }
}

}  // namespace loop

namespace Application {

void SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lk(g_handlerMutex);
  g_exceptionHandler = std::move(handler);
}

void HandleException(std::exception_ptr e) {
  std::function<void(std::exception_ptr)> h;
  {
    std::lock_guard lk(g_handlerMutex);
    h = g_exceptionHandler;
  }
  if (h) {
    h(e);
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "zov: unhandled exception in a message handler: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "zov: unhandled exception in a message handler\n");
  }
}

}  // namespace Application

namespace testing {
void FailTimers(int n) { g_failTimers.store(n); }
}  // namespace testing

}  // namespace zov::platform
