#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

#include <poll.h>
#include <unistd.h>

using namespace zov::platform;

namespace {

constexpr uint32_t WM_TEST = WM_USER + 1;

// Runs passes until pred holds or the pass budget is spent.
template <class Pred>
bool pumpUntil(Pred pred, int passes = 10000) {
  for (int i = 0; i < passes && !pred(); ++i) loop::HandleMessage(NowMicros() + 5'000'000);
  return pred();
}

struct Recorder {
  std::vector<std::pair<uint32_t, uintptr_t>> seen;
  MessageWindow wnd{[this](TMessage& m) { seen.emplace_back(m.Msg, m.WParam); }};
};

TEST(MessageLoop, PostedMessagesArriveInOrderAndOnlyInTheOwningThread) {
  Recorder r;
  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(r.wnd.handle(), WM_TEST, i, 0));
  EXPECT_TRUE(r.seen.empty());  // nothing runs before a pass
  loop::ProcessMessages();
  ASSERT_EQ(r.seen.size(), 3u);
  EXPECT_EQ(r.seen[0].second, 1u);
  EXPECT_EQ(r.seen[2].second, 3u);
}

TEST(MessageLoop, NestedPassInsideAHandlerKeepsTheOrder) {
  std::vector<int> order;
  HWND self = 0;
  MessageWindow wnd([&](TMessage& m) {
    order.push_back(static_cast<int>(m.WParam));
    if (m.WParam == 1) {
      EXPECT_EQ(loop::Depth(), 1);
      loop::ProcessMessages();  // takes 2 and 3 while 1 is still being handled
      EXPECT_EQ(loop::Depth(), 1);
    }
  });
  self = wnd.handle();
  for (uintptr_t i = 1; i <= 3; ++i) PostMessage(self, WM_TEST, i, 0);
  loop::ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MessageLoop, NestedPassHookRunsOnlyInNestedPasses) {
  int hookCalls = 0;
  loop::SetNestedPassHook([&] { ++hookCalls; });
  MessageWindow wnd([&](TMessage&) { loop::ProcessMessages(); });
  loop::ProcessMessages();
  EXPECT_EQ(hookCalls, 0);
  PostMessage(wnd.handle(), WM_TEST, 0, 0);
  loop::ProcessMessages();
  EXPECT_EQ(hookCalls, 1);
  loop::SetNestedPassHook(nullptr);
}

// A host whose own loop is outermost: the passes its handlers run (depth 1) call the hook too.
TEST(MessageLoop, NestedPassHookFromAChosenDepth) {
  std::vector<int> depths;
  loop::SetNestedPassHook([&] { depths.push_back(loop::Depth()); }, 1);
  MessageWindow wnd([&](TMessage&) { loop::ProcessMessages(); });
  PostMessage(wnd.handle(), WM_TEST, 0, 0);
  loop::ProcessMessages();
  EXPECT_EQ(depths, (std::vector<int>{1, 2}));
  loop::SetNestedPassHook(nullptr);
  depths.clear();
  loop::ProcessMessages();
  EXPECT_TRUE(depths.empty());
}

TEST(MessageLoop, WatchedListsTheWatchedDescriptors) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_TRUE(loop::Watched().empty());
  loop::Watch(p[0], POLLIN, [](int, short) {});
  loop::Watch(p[1], POLLOUT, [](int, short) {});
  auto w = loop::Watched();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].fd, p[0]);
  EXPECT_EQ(w[0].events, POLLIN);
  EXPECT_EQ(w[1].fd, p[1]);
  EXPECT_EQ(w[1].events, POLLOUT);
  loop::Unwatch(p[0]);
  w = loop::Watched();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].fd, p[1]);
  loop::Unwatch(p[1]);
  ::close(p[0]);
  ::close(p[1]);
}

// A callback closes a descriptor that is ready, and a new one comes under the same number and is
// watched anew, all in one pass: the old descriptor's events are not the new watch's.
TEST(MessageLoop, AWatchMadeInAPassDoesNotGetTheEventsOfTheDescriptorItReplaced) {
  int x[2], y[2], z[2];
  ASSERT_EQ(::pipe(x), 0);
  ASSERT_EQ(::pipe(y), 0);
  ASSERT_EQ(::pipe(z), 0);
  ASSERT_LT(x[0], y[0]);  // x's result is handled first
  const int reused = y[0];
  ASSERT_EQ(::write(x[1], "x", 1), 1);
  ASSERT_EQ(::write(y[1], "y", 1), 1);
  int oldCalls = 0;
  std::vector<short> newEvents;
  loop::Watch(reused, POLLIN, [&](int, short) { ++oldCalls; });
  loop::Watch(x[0], POLLIN, [&](int fd, short) {
    char c;
    ASSERT_EQ(::read(fd, &c, 1), 1);
    loop::Unwatch(reused);
    ASSERT_EQ(::dup2(z[0], reused), reused);  // closes y's read end; the number now reads from z
    loop::Watch(reused, POLLIN, [&](int, short ev) { newEvents.push_back(ev); });
  });
  loop::ProcessMessages();
  EXPECT_EQ(oldCalls, 0);
  EXPECT_TRUE(newEvents.empty()) << "the new watch got the replaced descriptor's events";
  loop::ProcessMessages();
  EXPECT_TRUE(newEvents.empty()) << "nothing was written to the new descriptor";
  ASSERT_EQ(::write(z[1], "z", 1), 1);
  loop::ProcessMessages();
  EXPECT_EQ(newEvents, std::vector<short>{POLLIN});
  loop::Unwatch(x[0]);
  loop::Unwatch(reused);
  for (int fd : {x[0], x[1], reused, y[1], z[0], z[1]}) ::close(fd);
}

TEST(MessageLoop, MessageDataIsACopy) {
  std::string got;
  MessageWindow wnd([&](TMessage& m) { got.assign(m.Data.begin(), m.Data.end()); });
  std::vector<uint8_t> bytes{'a', 'b', 'c'};
  PostMessageData(wnd.handle(), WM_TEST, 0, bytes);
  bytes[0] = 'x';
  loop::ProcessMessages();
  EXPECT_EQ(got, "abc");
}

TEST(MessageLoop, MessagesToADestroyedWindowAreDropped) {
  int calls = 0;
  auto wnd = std::make_unique<MessageWindow>([&](TMessage&) { ++calls; });
  const HWND h = wnd->handle();
  PostMessage(h, WM_TEST, 0, 0);
  wnd.reset();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, WM_TEST, 0, 0));
  // A new window may reuse the slot; the old handle must still not reach it.
  MessageWindow other([&](TMessage&) { calls += 100; });
  EXPECT_FALSE(PostMessage(h, WM_TEST, 0, 0));
  EXPECT_EQ(SetTimer(h, 1, 10), 0u);
  loop::ProcessMessages();
  EXPECT_EQ(calls, 0);
}

TEST(MessageLoop, WindowDestroyedInsideItsOwnProcedure) {
  int calls = 0;
  HWND h = 0;
  std::string captured = "kept alive";
  h = AllocateHWnd([&, captured](TMessage&) {
    ++calls;
    DeallocateHWnd(h);
    EXPECT_EQ(captured, "kept alive");  // the method's captures outlive its own destruction
  });
  PostMessage(h, WM_TEST, 0, 0);
  PostMessage(h, WM_TEST, 0, 0);
  loop::ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(IsWindow(h));
}

TEST(MessageLoop, ExceptionInAHandlerReachesTheHandlerAndTheLoopGoesOn) {
  std::vector<std::string> caught;
  Application::SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      caught.push_back(ex.what());
    }
  });
  int after = 0;
  MessageWindow wnd([&](TMessage& m) {
    if (m.WParam == 1) throw std::runtime_error("boom");
    ++after;
  });
  PostMessage(wnd.handle(), WM_TEST, 1, 0);
  PostMessage(wnd.handle(), WM_TEST, 2, 0);
  loop::ProcessMessages();
  Application::SetExceptionHandler(nullptr);
  EXPECT_EQ(caught, std::vector<std::string>{"boom"});
  EXPECT_EQ(after, 1);
}

TEST(MessageLoop, PostFromAnotherThreadWakesASleepingLoop) {
  std::atomic<int> got{0};
  MessageWindow wnd([&](TMessage& m) { got = static_cast<int>(m.WParam); });
  const HWND h = wnd.handle();
  std::thread t([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessage(h, WM_TEST, 42, 0);
  });
  // No timer and no deadline: only the post can end this wait.
  while (got == 0) loop::HandleMessage();
  t.join();
  EXPECT_EQ(got, 42);
}

TEST(MessageLoop, WakeEndsAWaitWithoutAMessage) {
  const auto id = loop::CurrentLoop();
  std::thread t([id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop::Wake(id);
  });
  const uint64_t start = NowMicros();
  loop::HandleMessage(start + 10'000'000);
  EXPECT_LT(NowMicros() - start, 5'000'000u);
  t.join();
}

// Another thread wakes or posts without pause while the owner waits, in the loop's own wait or in a
// host loop that polls the wake-up descriptor. No wait may sleep out its time-out while wakes keep
// landing: a wake lost between the drain of the descriptor and the clear of the pending flag would
// leave every later wake skipped.
enum class Waker { Wake, Post };
enum class Waiter { OwnWait, HostPoll };
struct WakeRaceCase {
  Waker waker;
  Waiter waiter;
};
class WakeRace : public ::testing::TestWithParam<WakeRaceCase> {};

TEST_P(WakeRace, NoWaitSleepsThroughWakesFromAnotherThread) {
  const auto [waker, waiter] = GetParam();
  constexpr int kTimeoutMs = 2000;
  std::atomic<uint64_t> done{0};  // wakes or posts that have returned
  std::atomic<uint64_t> handled{0};
  MessageWindow wnd([&](TMessage&) { handled.fetch_add(1, std::memory_order_relaxed); });
  const HWND h = wnd.handle();
  const auto id = loop::CurrentLoop();
  std::atomic<bool> stop{false};
  auto wakeWithoutPause = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (waker == Waker::Wake) {
        loop::Wake(id);
      } else {
        // Keep the queue short; the poster still never waits for the owner to sleep.
        if (done.load() - handled.load() > 256) {
          std::this_thread::yield();
          continue;
        }
        PostMessage(h, WM_TEST, 0, 0);
      }
      done.fetch_add(1);
    }
  };
  // Several wakers make the narrow windows of a wake easy to hit.
  std::vector<std::thread> wakers;
  for (int i = 0; i < 3; ++i) wakers.emplace_back(wakeWithoutPause);
  int waits = 0, slept = 0;
  const uint64_t end = NowMicros() + 2'000'000;
  while (NowMicros() < end && slept == 0) {
    const uint64_t before = done.load();
    bool timedOut;
    if (waiter == Waiter::OwnWait) {
      const uint64_t deadline = NowMicros() + kTimeoutMs * 1000;
      loop::HandleMessage(deadline);
      timedOut = NowMicros() >= deadline;
    } else {
      pollfd p{loop::WakeupFd(), POLLIN, 0};
      timedOut = ::poll(&p, 1, kTimeoutMs) == 0;
      loop::ProcessMessages();
    }
    ++waits;
    // Several wakes returned during this wait: it may not have run to its time-out.
    if (timedOut && done.load() - before >= 3) ++slept;
  }
  stop = true;
  for (auto& t : wakers) t.join();
  loop::ProcessMessages();
  EXPECT_EQ(slept, 0) << "a wait slept " << kTimeoutMs << " ms while wakes kept coming, after " << waits << " waits";
  EXPECT_GT(waits, 10);
}

INSTANTIATE_TEST_SUITE_P(MessageLoop, WakeRace,
                         ::testing::Values(WakeRaceCase{Waker::Wake, Waiter::OwnWait},
                                           WakeRaceCase{Waker::Wake, Waiter::HostPoll},
                                           WakeRaceCase{Waker::Post, Waiter::HostPoll}),
                         [](const auto& info) {
                           return std::string(info.param.waker == Waker::Wake ? "Wake" : "Post") +
                                  (info.param.waiter == Waiter::OwnWait ? "OwnWait" : "HostPoll");
                         });

TEST(MessageLoop, SendFromAnotherThreadIsHandledByTheOwnerAndReturnsItsResult) {
  std::thread::id handledOn;
  MessageWindow wnd([&](TMessage& m) {
    handledOn = std::this_thread::get_id();
    m.Result = static_cast<intptr_t>(m.Data.size()) * 10;
  });
  const HWND h = wnd.handle();
  std::atomic<intptr_t> result{-1};
  std::thread t([&] {
    const uint8_t bytes[3] = {1, 2, 3};
    result = SendMessageData(h, WM_TEST, 0, bytes);
  });
  pumpUntil([&] { return handledOn != std::thread::id{}; });
  t.join();
  EXPECT_EQ(result, 30);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

// A sends to B's window, whose handler sends to a window of A while A still waits: A must handle
// that inner send during its own wait, or both threads wait for good.
TEST(MessageLoop, ThreadsThatSendToEachOtherDoNotDeadlock) {
  std::atomic<HWND> bWnd{0};
  std::atomic<bool> stop{false};
  HWND aWnd = 0;
  std::thread b([&] {
    MessageWindow w([&](TMessage& m) {
      m.Result = 1 + SendMessage(aWnd, WM_TEST, m.WParam, 0);
      EXPECT_EQ(loop::Depth(), 1);
    });
    bWnd = w.handle();
    while (!stop) loop::HandleMessage(NowMicros() + 100'000);
  });
  std::thread::id innerOn;
  MessageWindow a([&](TMessage& m) {
    innerOn = std::this_thread::get_id();
    m.Result = static_cast<intptr_t>(m.WParam) * 10;
  });
  aWnd = a.handle();
  while (bWnd == 0) std::this_thread::yield();
  int posted = 0;
  MessageWindow p([&](TMessage&) { ++posted; });
  PostMessage(p.handle(), WM_TEST, 0, 0);  // posted messages wait for the loop, not for a send

  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) {
      std::fputs("ThreadsThatSendToEachOtherDoNotDeadlock: the two senders deadlocked\n", stderr);
      std::abort();  // nothing can release them
    }
  });
  for (uintptr_t i = 1; i <= 50; ++i) {
    EXPECT_EQ(SendMessage(bWnd, WM_TEST, i, 0), static_cast<intptr_t>(i * 10 + 1));
    EXPECT_EQ(posted, 0);
  }
  returned = true;
  watchdog.join();
  stop = true;
  b.join();
  EXPECT_EQ(innerOn, std::this_thread::get_id());
  loop::ProcessMessages();
  EXPECT_EQ(posted, 1);
  pollfd pf{loop::WakeupFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 0), 0) << "nothing is left to do";
}

// Another thread deallocates a window while its owner runs the window's method: the window lives on
// until the owner has returned from the method and handled the request; what was posted before the
// request is handled first, and nothing after it.
TEST(MessageLoop, DeallocateFromAnotherThreadOnlyPostsTheDestruction) {
  std::atomic<HWND> h{0};
  std::atomic<bool> inMethod{false}, requested{false}, stop{false};
  std::atomic<bool> aliveAfterRequest{false}, timerAfterRequest{false};
  std::atomic<int> calls{0};
  std::thread owner([&] {
    h = AllocateHWnd([&](TMessage& m) {
      ++calls;
      if (m.WParam != 1) return;
      inMethod = true;
      while (!requested) std::this_thread::yield();
      // Still in the method: the window and its timers are still there.
      aliveAfterRequest = IsWindow(h);
      timerAfterRequest = SetTimer(h, 1, 10'000) == 1;
    });
    while (!stop) loop::HandleMessage(NowMicros() + 50'000);
  });
  while (h == 0) std::this_thread::yield();
  ASSERT_TRUE(PostMessage(h, WM_TEST, 1, 0));
  while (!inMethod) std::this_thread::yield();
  ASSERT_TRUE(PostMessage(h, WM_TEST, 2, 0));  // queued before the request: handled
  DeallocateHWnd(h);
  EXPECT_TRUE(IsWindow(h)) << "the owner is still in the method";
  PostMessage(h, WM_TEST, 3, 0);  // queued after the request: dropped with the window
  requested = true;
  const uint64_t end = NowMicros() + 10'000'000;
  while (IsWindow(h) && NowMicros() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(IsWindow(h));
  stop = true;
  owner.join();
  EXPECT_TRUE(aliveAfterRequest);
  EXPECT_TRUE(timerAfterRequest);
  EXPECT_EQ(calls, 2);
}

TEST(MessageLoop, SenderIsReleasedWhenTheWindowIsDestroyed) {
  int handled = 0;
  auto wnd = std::make_unique<MessageWindow>([&](TMessage&) { ++handled; });
  const HWND h = wnd->handle();
  std::atomic<bool> returned{false};
  std::thread t([&] {
    SendMessage(h, WM_TEST, 0, 0);
    returned = true;
  });
  // Let the send get queued, then destroy the window without running a pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  wnd.reset();
  t.join();  // would hang if the sender were not released
  EXPECT_TRUE(returned);
  loop::ProcessMessages();
  EXPECT_EQ(handled, 0);
}

TEST(MessageLoop, SenderIsReleasedWhenTheOwningThreadEnds) {
  HWND h = 0;
  std::atomic<bool> ready{false}, stop{false};
  std::thread owner([&] {
    h = AllocateHWnd([](TMessage&) {});
    ready = true;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });  // never pumps
  while (!ready) std::this_thread::yield();
  std::thread sender([&] { SendMessage(h, WM_TEST, 0, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop = true;
  owner.join();
  sender.join();
  EXPECT_FALSE(IsWindow(h));
}

struct TimerFixture : ::testing::Test {
  VirtualTime vt;
  std::vector<std::pair<uintptr_t, uint64_t>> fired;  // id, time in ms since start
  uint64_t start = NowMicros();
  MessageWindow wnd{[this](TMessage& m) {
    if (m.Msg == WM_TIMER) fired.emplace_back(m.WParam, (NowMicros() - start) / 1000);
  }};
  void runFor(uint64_t ms) {
    const uint64_t end = NowMicros() + ms * 1000;
    while (NowMicros() < end) loop::HandleMessage(end);
  }
};

TEST_F(TimerFixture, RepeatsAtItsInterval) {
  ASSERT_EQ(SetTimer(wnd.handle(), 7, 55), 7u);
  runFor(55 * 300 + 10);  // 300 ticks of 55 ms in virtual time
  ASSERT_EQ(fired.size(), 300u);
  EXPECT_EQ(fired.front().second, 55u);
  EXPECT_EQ(fired.back().second, 55u * 300);
}

TEST_F(TimerFixture, SettingTheSameIdAgainReplacesTheTimer) {
  SetTimer(wnd.handle(), 1, 100);
  runFor(50);
  SetTimer(wnd.handle(), 1, 100);  // restarts: due 100 ms from now, not from the first start
  runFor(120);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].second, 150u);
}

TEST_F(TimerFixture, AKilledTimerNeverFires) {
  SetTimer(wnd.handle(), 1, 10);
  SetTimer(wnd.handle(), 2, 10);
  EXPECT_TRUE(KillTimer(wnd.handle(), 1));
  EXPECT_FALSE(KillTimer(wnd.handle(), 1));
  runFor(15);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 2u);
}

TEST_F(TimerFixture, KilledWhileAlreadyDueItDoesNotFire) {
  SetTimer(wnd.handle(), 1, 10);
  VirtualTime::advance(20'000);  // due now, but not yet dispatched
  KillTimer(wnd.handle(), 1);
  loop::ProcessMessages();
  EXPECT_TRUE(fired.empty());
}

TEST_F(TimerFixture, MissedPeriodsAreCoalesced) {
  SetTimer(wnd.handle(), 3, 10);
  VirtualTime::advance(1'000'000);  // the loop was busy for a second
  loop::ProcessMessages();
  loop::ProcessMessages();
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(TimerFixture, IntervalsAreClampedAndFailuresInjectable) {
  EXPECT_EQ(SetTimer(wnd.handle(), 0, 10), 0u);  // id 0 is no timer
  SetTimer(wnd.handle(), 4, 0);                  // 0 ms runs at the minimum
  runFor(USER_TIMER_MINIMUM);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].second, USER_TIMER_MINIMUM);
  zov::platform::testing::FailTimers(1);
  EXPECT_EQ(SetTimer(wnd.handle(), 5, 10), 0u);
  EXPECT_EQ(SetTimer(wnd.handle(), 5, 10), 5u);
}

TEST_F(TimerFixture, ATimerHandlerMayRunTheLoopNestedInsideItself) {
  int depthSeen = 0, calls = 0;
  MessageWindow nested([&](TMessage& m) {
    if (m.Msg != WM_TIMER) return;
    ++calls;
    depthSeen = std::max(depthSeen, loop::Depth());
    if (calls == 1) {
      const int before = calls;
      while (calls == before) loop::HandleMessage();  // the same timer fires again inside this handler
    }
  });
  SetTimer(nested.handle(), 9, 55);
  runFor(200);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(depthSeen, 2);
}

TEST_F(TimerFixture, TimersDieWithTheirWindow) {
  auto w = std::make_unique<MessageWindow>([&](TMessage&) { fired.emplace_back(99, 0); });
  SetTimer(w->handle(), 1, 10);
  w.reset();
  runFor(50);
  EXPECT_TRUE(fired.empty());
}

TEST_F(TimerFixture, TimersOnlyFromTheOwningThread) {
  uintptr_t r = 1;
  std::thread([&] { r = SetTimer(wnd.handle(), 1, 10); }).join();
  EXPECT_EQ(r, 0u);
}

TEST(VirtualClock, WaitsOfSecondsTakeNoRealTimeAndTheClockNeverGoesBack) {
  const auto realStart = std::chrono::steady_clock::now();
  uint64_t before;
  {
    VirtualTime vt;
    before = NowMicros();
    int fired = 0;
    MessageWindow wnd([&](TMessage&) { ++fired; });
    SetTimer(wnd.handle(), 1, 30'000);
    while (fired == 0) loop::HandleMessage();
    EXPECT_GE(NowMicros() - before, 30'000'000u);
    Sleep(5000);
    EXPECT_GE(NowMicros() - before, 35'000'000u);
  }
  EXPECT_GE(NowMicros(), before + 35'000'000u);  // real time resumes ahead of the virtual time
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST(MessageLoop, RunEndsOnQuit) {
  MessageWindow wnd([&](TMessage&) { PostQuitMessage(3); });
  PostMessage(wnd.handle(), WM_TEST, 0, 0);
  EXPECT_EQ(loop::Run(), 3);
}

TEST(MessageLoop, HostIntegrationDescriptorAndNextTimer) {
  VirtualTime vt;
  MessageWindow wnd([](TMessage&) {});
  EXPECT_EQ(loop::NextTimerMs(), -1);
  SetTimer(wnd.handle(), 1, 250);
  EXPECT_EQ(loop::NextTimerMs(), 250);
  PostMessage(wnd.handle(), WM_TEST, 0, 0);
  EXPECT_EQ(loop::NextTimerMs(), 0);
  pollfd p{loop::WakeupFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  loop::ProcessMessages();
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// A host loop that polls only the wake-up descriptor must also learn of watched descriptors.
TEST(MessageLoop, HostDescriptorCoversWatchedDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  char got = 0;
  loop::Watch(fds[0], POLLIN, [&](int fd, short) {
    ++calls;
    ASSERT_EQ(::read(fd, &got, 1), 1);
  });
  pollfd p{loop::WakeupFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(::poll(&p, 1, 1000), 1);
  loop::ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing is left to do once the descriptor is read";

  // Once unwatched, the descriptor no longer wakes the host.
  loop::Unwatch(fds[0]);
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
