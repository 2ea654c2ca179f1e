// Message loop costs: post-to-dispatch within one thread and across threads, synchronous sends across
// threads, and the CPU time of a wait that sleeps for a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

using namespace zov::platform;

namespace {
constexpr uint32_t WM_PING = WM_USER + 1;

// Post one message and dispatch it, in the same thread.
void BM_PostDispatchSameThread(benchmark::State& state) {
  uint64_t got = 0;
  MessageWindow wnd([&](TMessage&) { ++got; });
  for (auto _ : state) {
    PostMessage(wnd.handle(), WM_PING, 0, 0);
    loop::ProcessMessages();
  }
  benchmark::DoNotOptimize(got);
  state.SetItemsProcessed(static_cast<int64_t>(got));
}
BENCHMARK(BM_PostDispatchSameThread);

// Throughput: a batch of posts, then one pass that dispatches them all.
void BM_PostBatchThroughput(benchmark::State& state) {
  uint64_t got = 0;
  MessageWindow wnd([&](TMessage&) { ++got; });
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) PostMessage(wnd.handle(), WM_PING, 0, 0);
    loop::ProcessMessages();
  }
  state.SetItemsProcessed(static_cast<int64_t>(got));
}
BENCHMARK(BM_PostBatchThroughput)->Arg(64)->Arg(1024);

// Latency across threads: a post from another thread wakes the sleeping loop, which posts back.
void BM_PostPingPongAcrossThreads(benchmark::State& state) {
  std::atomic<HWND> peer{0};
  std::atomic<bool> stop{false};
  std::thread t([&] {
    MessageWindow echo([&](TMessage& m) { PostMessage(static_cast<HWND>(m.WParam), WM_PING, 0, 0); });
    peer = echo.handle();
    while (!stop) loop::HandleMessage(NowMicros() + 20'000);
  });
  while (!peer) std::this_thread::yield();
  bool answered = false;
  MessageWindow wnd([&](TMessage&) { answered = true; });
  for (auto _ : state) {
    answered = false;
    PostMessage(peer, WM_PING, wnd.handle(), 0);
    while (!answered) loop::HandleMessage();
  }
  stop = true;
  t.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostPingPongAcrossThreads)->UseRealTime();

// A synchronous send from another thread, handled by this thread's loop.
void BM_SendAcrossThreads(benchmark::State& state) {
  MessageWindow wnd([](TMessage& m) { m.Result = 1; });
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sends{0};
  std::thread t([&, h = wnd.handle()] {
    while (!stop)
      if (SendMessage(h, WM_PING, 0, 0) == 1) ++sends;
  });
  for (auto _ : state) loop::HandleMessage(NowMicros() + 10'000);
  stop = true;
  while (t.joinable()) {
    loop::ProcessMessages();  // release a send in flight
    if (stop) {
      wnd.reset();
      t.join();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(sends.load()));
}
BENCHMARK(BM_SendAcrossThreads)->UseRealTime();

// A wait of one second for a timer: the CPU column should be near zero.
void BM_WaitOneSecondCpu(benchmark::State& state) {
  bool fired = false;
  MessageWindow wnd([&](TMessage&) { fired = true; });
  for (auto _ : state) {
    fired = false;
    SetTimer(wnd.handle(), 1, 1000);
    while (!fired) loop::HandleMessage();
    KillTimer(wnd.handle(), 1);
  }
}
BENCHMARK(BM_WaitOneSecondCpu)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
