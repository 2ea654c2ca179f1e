#pragma once
// Read round trips through a driver for the drivers' benchmarks: blocking, and asynchronous with
// the answer taken from OnRspAvail, one request at a time.
#include <benchmark/benchmark.h>

#include "platform/MessageLoop.h"
#include "protocol/common/CustomZovProt.h"

namespace zov::benchsupport {

inline void BlockingReads(benchmark::State& state, tCustomZovProt& drv, int32_t invAdr, int32_t service,
                          const TServRec& rec) {
  TRecTel tel;
  for (auto _ : state) {
    if (drv.WaitRdReq(invAdr, service, rec, tel) != 0 || tel.Ack != 0) {
      state.SkipWithError("no answer");
      break;
    }
    platform::loop::ProcessMessages();  // what a program's loop would take meanwhile
    benchmark::DoNotOptimize(tel.ServRec.Bytes[2]);
  }
  state.SetItemsProcessed(state.iterations());
}

inline void AsyncReads(benchmark::State& state, tCustomZovProt& drv, int32_t invAdr, int32_t service,
                       const TServRec& rec) {
  int answered = 0;
  drv.setOnRspAvail([&](platform::TComponent*, TRecTel) { ++answered; });
  for (auto _ : state) {
    const int before = answered;
    if (drv.SendRdReq(invAdr, service, rec) <= 0) {
      state.SkipWithError("send refused");
      break;
    }
    while (answered == before) platform::loop::HandleMessage();
  }
  state.SetItemsProcessed(state.iterations());
  drv.setOnRspAvail({});
}

}  // namespace zov::benchsupport
