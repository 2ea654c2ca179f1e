// Asynchronous round trips per second through the selector beside the same requests made directly
// on its driver: the offline driver (in virtual time, so only the work is timed) and the IP driver
// over TCP against a simulated inverter on loopback. items_per_second is round trips per second;
// the selector's figure over the driver's is what routing and slot bookkeeping cost.
#include <benchmark/benchmark.h>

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

// One request, then the loop until its answer; `send` returns the request's handle.
template <class Send>
void roundTrips(benchmark::State& state, int& answers, int& failures, Send send) {
  for (auto _ : state) {
    const int before = answers;
    if (send() < 0) {
      state.SkipWithError("a request was refused");
      break;
    }
    while (answers == before) platform::loop::HandleMessage();
  }
  state.SetItemsProcessed(answers);
  if (failures) state.SkipWithError("a request failed");
}

void Run(benchmark::State& state, TProt prot, bool viaSelector) {
  std::unique_ptr<platform::VirtualTime> vt;
  std::unique_ptr<testsupport::IpInverters> inverters;
  TProtSel sel(nullptr);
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
  tCustomZovProt& drv = *sel.Driver(prot);
  int answers = 0, failures = 0;
  const auto count = [&](platform::TComponent*, TRecTel tel) {
    ++answers;
    failures += tel.Ack != (prot == TProt::prOffline ? ack::Offline : 0);
  };
  const TServRec rec = testsupport::valueRec(1);
  if (viaSelector) {
    sel.OnRspAvail = count;
    roundTrips(state, answers, failures, [&] { return sel.SendRdReq(Inverter, 0, rec); });
  } else {
    drv.setOnRspAvail(count);  // the selector is left out of the answer's road too
    roundTrips(state, answers, failures, [&] { return drv.SendRdReq(Inverter, 0, rec); });
  }
}

BENCHMARK_CAPTURE(Run, OfflineDriver, TProt::prOffline, false);
BENCHMARK_CAPTURE(Run, OfflineSelector, TProt::prOffline, true);
BENCHMARK_CAPTURE(Run, IpTcpDriver, TProt::prIP, false)->UseRealTime();
BENCHMARK_CAPTURE(Run, IpTcpSelector, TProt::prIP, true)->UseRealTime();

}  // namespace
