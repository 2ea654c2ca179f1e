// QBX7 request round trips against the simulated inverter on a virtual line, with 1 and with 8
// requests pending, at 38400 and 115200 bit/s. wire_ratio compares the round trips per second with
// the limit that the bytes on the wire allow: a read of service 0 (6 bytes) and its answer (8
// bytes), 11 bits a character (8 data bits, even parity, start and stop bit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "protocol/qbx7/Qbx7.h"
#include "sim/model/InverterModel.h"
#include "sim/qbx7/Qbx7Responder.h"

namespace {

using namespace zov;
namespace pf = zov::platform;

void BM_Qbx7RoundTrips(benchmark::State& state) {
  const auto baud = static_cast<uint32_t>(state.range(0));
  const auto depth = static_cast<int>(state.range(1));
  auto line = pf::VirtualLine::Create();
  sim::InverterModel model;
  sim::InverterModel::fillSample(model);
  sim::Qbx7Responder inverter(model, sim::VirtualLineLink(*line, baud));
  pf::SetComPortPath(3, line->path());
  tQbx7 drv(nullptr);
  drv.setComport(TComPort::Com4);
  drv.setBaudrate(baud == 115200 ? TBaudRate::B_115200 : TBaudRate::B_38400);
  drv.setTimeOut(1000);
  if (drv.OpenLine() != rc::Ok) {
    state.SkipWithError("line did not open");
    return;
  }
  TServRec rec;
  rec.modify<TSrvValueMask>([](auto& l) { l.Address = 1; });
  int64_t answered = 0;
  int64_t failed = 0;
  drv.setOnRspAvail([&](pf::TComponent*, TRecTel t) {
    ++answered;
    if (t.Ack != 0) ++failed;
  });
  for (int i = 0; i < depth; ++i) drv.SendRdReq(1, 0, rec);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int64_t want = answered + 1;
    while (answered < want) pf::loop::HandleMessage();
    drv.SendRdReq(1, 0, rec);  // keep the same number pending
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  while (drv.pendingCount() > 0) pf::loop::HandleMessage();
  drv.CloseLine();
  pf::SetComPortPath(3, "");

  const double perSecond = static_cast<double>(state.iterations()) / seconds;
  const double wireLimit = static_cast<double>(baud) / ((6 + 8) * 11.0);
  state.counters["round_trips_per_s"] = perSecond;
  state.counters["wire_limit_per_s"] = wireLimit;
  state.counters["wire_ratio"] = perSecond / wireLimit;
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_Qbx7RoundTrips)
    ->ArgNames({"baud", "pending"})
    ->Args({38400, 1})
    ->Args({38400, 8})
    ->Args({115200, 1})
    ->Args({115200, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
