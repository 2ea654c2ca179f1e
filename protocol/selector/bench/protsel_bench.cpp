// Asynchronous round trips per second through the selector beside the same requests made directly
// on its driver: the offline driver (in virtual time, so only the work is timed) and the IP driver
// over TCP against a simulated inverter on loopback. items_per_second is round trips per second;
// the selector's figure over the driver's is what routing and slot bookkeeping cost, and the
// interleaved runs give that ratio from one run of both roads side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "protocol/common/tests/support/Records.h"
#include "protocol/ip/tests/support/IpSim.h"
#include "protocol/selector/ProtSel.h"

using namespace zov;

namespace {

constexpr int32_t Inverter = 7;

// A selector whose driver for `prot` is ready: the offline one in virtual time, or the IP one
// connected to a simulated inverter on loopback.
struct Rig {
  std::unique_ptr<platform::VirtualTime> vt;
  std::unique_ptr<testsupport::IpInverters> inverters;
  TProtSel sel{nullptr};
  tCustomZovProt* drv = nullptr;
  tOnRsp selectorBinding;  // the driver's event as the selector bound it
  int answers = 0, failures = 0;
  tOnRsp count;
  TServRec rec = testsupport::valueRec(1);

  explicit Rig(TProt prot) {
    if (prot == TProt::prOffline) {
      vt = std::make_unique<platform::VirtualTime>();
    } else {
      inverters = std::make_unique<testsupport::IpInverters>();
      if (!inverters->server.startTcp("127.0.0.1", 0)) throw std::runtime_error("cannot listen on loopback");
      sel.Ip().setIpAddress("127.0.0.1");
      sel.Ip().setIpPort(inverters->server.tcpPort());
      sel.setInvProt(Inverter, TProt::prIP);
      if (sel.getActInvProt(Inverter) != TProt::prIP) throw std::runtime_error("cannot open the line");
    }
    drv = sel.Driver(prot);
    selectorBinding = drv->getOnRspAvail();
    const int32_t good = prot == TProt::prOffline ? ack::Offline : 0;
    count = [this, good](platform::TComponent*, TRecTel tel) {
      ++answers;
      failures += tel.Ack != good;
    };
    sel.OnRspAvail = count;
  }
  // Through the selector, or straight to the driver with the selector out of the answer's road too.
  void route(bool viaSelector) { drv->setOnRspAvail(viaSelector ? selectorBinding : count); }
  bool roundTrip(bool viaSelector) {
    const int before = answers;
    const int32_t r = viaSelector ? sel.SendRdReq(Inverter, 0, rec) : drv->SendRdReq(Inverter, 0, rec);
    if (r < 0) return false;
    while (answers == before) platform::loop::HandleMessage();
    return true;
  }
};

void Run(benchmark::State& state, TProt prot, bool viaSelector) {
  Rig rig(prot);
  rig.route(viaSelector);
  for (auto _ : state) {
    if (!rig.roundTrip(viaSelector)) {
      state.SkipWithError("a request was refused");
      break;
    }
  }
  state.SetItemsProcessed(rig.answers);
  if (rig.failures) state.SkipWithError("a request failed");
}

// Both roads in turn, each round trip timed on its own, so that a load that comes and goes on the
// machine weighs on both alike: selector_ratio is the selector's round trips per second over the
// driver's.
void Interleaved(benchmark::State& state, TProt prot) {
  using Clock = std::chrono::steady_clock;
  Rig rig(prot);
  Clock::duration direct{}, selected{};
  for (auto _ : state) {
    for (bool viaSelector : {false, true}) {
      rig.route(viaSelector);
      const auto start = Clock::now();
      if (!rig.roundTrip(viaSelector)) {
        state.SkipWithError("a request was refused");
        return;
      }
      (viaSelector ? selected : direct) += Clock::now() - start;
    }
  }
  state.SetItemsProcessed(rig.answers);
  if (selected.count() > 0) state.counters["selector_ratio"] = static_cast<double>(direct.count()) / selected.count();
  if (rig.failures) state.SkipWithError("a request failed");
}

BENCHMARK_CAPTURE(Run, OfflineDriver, TProt::prOffline, false);
BENCHMARK_CAPTURE(Run, OfflineSelector, TProt::prOffline, true);
BENCHMARK_CAPTURE(Interleaved, Offline, TProt::prOffline);
BENCHMARK_CAPTURE(Run, IpTcpDriver, TProt::prIP, false)->UseRealTime();
BENCHMARK_CAPTURE(Run, IpTcpSelector, TProt::prIP, true)->UseRealTime();
BENCHMARK_CAPTURE(Interleaved, IpTcp, TProt::prIP)->UseRealTime();

}  // namespace
