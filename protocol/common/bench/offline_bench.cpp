// Offline driver: an asynchronous request and its answer through the message loop, and a blocking one.
#include <benchmark/benchmark.h>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "protocol/common/Offline.h"

using namespace zov;

namespace {

void BM_OfflineRoundTrip(benchmark::State& state) {
  platform::VirtualTime vt;  // the driver's 10 ms time-out passes in virtual time: only the work is timed
  tOffline drv(nullptr);
  drv.setTimeOut(10);
  drv.OpenLine();
  int answers = 0;
  drv.setOnRspAvail([&](platform::TComponent*, TRecTel) { ++answers; });
  const TServRec rec{};
  for (auto _ : state) {
    const int before = answers;
    drv.SendRdReq(1, 0, rec);
    while (answers == before) platform::loop::HandleMessage();
  }
  state.SetItemsProcessed(answers);
}
BENCHMARK(BM_OfflineRoundTrip);

void BM_OfflineBlocking(benchmark::State& state) {
  tOffline drv(nullptr);
  drv.OpenLine();
  TRecTel tel{};
  const TServRec rec{};
  for (auto _ : state) benchmark::DoNotOptimize(drv.WaitRdReq(1, 0, rec, tel));
}
BENCHMARK(BM_OfflineBlocking);

}  // namespace
