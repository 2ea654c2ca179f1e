// Cost of a request through the exports of the loaded library, answered by the offline driver: a
// blocking one (no timer), and the round trip of an asynchronous one to its callback (which waits
// out the offline driver's 10 ms timer, so it shows the loop's wake-up rather than the library).
#include <benchmark/benchmark.h>

#include <cstring>

#include "support/OlvaneLibrary.h"

namespace {

using zov::testsupport::OlvaneLibrary;

TServRec ValueRec() {
  TServRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.Value.Address = 1;
  rec.Value.SetMask = 1;
  return rec;
}

void BM_WaitRdReqOffline(benchmark::State& state) {
  OlvaneLibrary lib;
  const TServRec rec = ValueRec();
  TRecTel tel{};
  for (auto _ : state) {
    if (lib.waitrdreq(5, 0, &rec, &tel) != 0 || tel.Ack != 16) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(tel);
  }
}
BENCHMARK(BM_WaitRdReqOffline);

int g_answers = 0;
void Count(TRecTel*) { ++g_answers; }

void BM_SendRdReqToCallbackOffline(benchmark::State& state) {
  OlvaneLibrary lib;
  lib.setonrspavail(Count);
  const TServRec rec = ValueRec();
  for (auto _ : state) {
    const int before = g_answers;
    if (lib.sendrdreq(5, 0, &rec) <= 0) state.SkipWithError("refused");
    if (!lib.pumpUntil([&] { return g_answers != before; })) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_SendRdReqToCallbackOffline)->Unit(benchmark::kMillisecond);

void BM_LoadAndUnload(benchmark::State& state) {
  for (auto _ : state) {
    OlvaneLibrary lib;
    benchmark::DoNotOptimize(lib.getinvprot(0));
  }
}
BENCHMARK(BM_LoadAndUnload)->Unit(benchmark::kMicrosecond);

}  // namespace
