// SDO read round trips against a simulated CANopen node: through TCan (blocking and asynchronous),
// and the same exchange done directly on the interface library's entry points, which is the limit.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/common/bench/RoundTrips.h"
#include "protocol/can/Can.h"
#include "sim/can/CanOpenNode.h"
#include "protocol/can/NiCanApi.h"
#include "sim/can/nican/NiCanSim.h"

namespace {

using namespace zov;

// Each benchmark owns a Bus, which resets the simulation and sets the library search directory so
// the interface library loaded by name is found there. It attaches a CANopen node with id 1 and a
// sample model to CAN0, and the destructor resets again so nothing carries over.
struct Bus {
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();
  Bus() {
    nican::SimControl::Reset();
    platform::SetLibrarySearchDir(ZOV_NICAN_DIR);
    sim::InverterModel::fillSample(*model);
    nican::SimControl::AttachNode("CAN0", std::make_shared<sim::CanOpenNode>(1, model));
  }
  ~Bus() { nican::SimControl::Reset(); }
};

TServRec paramRec(uint16_t address) {
  TServRec r;
  r.modify<TSrvParamWord>([&](TSrvParamWord& p) { p.Address = address; });
  return r;
}

void SdoReadDirect(benchmark::State& state) {
  Bus bus;
  const uint32_t ids[] = {nican::AttrBaudRate, nican::AttrStartOnOpen};
  const uint32_t values[] = {125000, 1};
  NcHandle iface = 0, obj = 0;
  ncConfig("CAN0", 2, ids, values);
  ncOpenObject("CAN0", &iface);
  const uint32_t objIds[] = {nican::AttrCommType, nican::AttrReadQueueLen, nican::AttrDataLen};
  const uint32_t objValues[] = {0, 10, 8};
  // COB-ID 1409 is 0x581, node 1's SDO answers; 0x601 below carries its expedited upload request
  // for index 0x2001, sub-index 0.
  ncConfig("CAN0::STD1409", 3, objIds, objValues);
  ncOpenObject("CAN0::STD1409", &obj);
  nican::NcOutFrame out{0x601, 0, 8, {0x40, 0x01, 0x20, 0x00, 0, 0, 0, 0}};
  nican::NcInFrame in{};
  for (auto _ : state) {
    ncWrite(iface, sizeof out, &out);
    NcState st = 0;
    ncGetAttribute(obj, nican::AttrState, 4, &st);
    // The state is read once, without waiting, so the answer must already be queued when ncWrite
    // returns; otherwise the run stops with an error.
    if (!(st & nican::StateReadAvail) || ncRead(obj, sizeof in, &in) != nican::StatusOk) {
      state.SkipWithError("no answer");
      break;
    }
    // Bytes 4 and 5 hold the value's low word, low byte first.
    benchmark::DoNotOptimize(in.Data[4] | in.Data[5] << 8);
  }
  state.SetItemsProcessed(state.iterations());
  ncCloseObject(obj);
  ncCloseObject(iface);
}
BENCHMARK(SdoReadDirect);

void SdoReadTCanBlocking(benchmark::State& state) {
  Bus bus;
  TCan drv(nullptr);
  if (drv.OpenLine() != 0) return state.SkipWithError("open failed");
  // Inverter address 0 is node 1, the node the Bus attached; service -1 is an expedited SDO read.
  benchsupport::BlockingReads(state, drv, 0, -1, paramRec(1));
}
BENCHMARK(SdoReadTCanBlocking);

void SdoReadTCanAsync(benchmark::State& state) {
  Bus bus;
  TCan drv(nullptr);
  if (drv.OpenLine() != 0) return state.SkipWithError("open failed");
  benchsupport::AsyncReads(state, drv, 0, -1, paramRec(1));
}
BENCHMARK(SdoReadTCanAsync);

}  // namespace
