// PCP read round trips against a simulated PCP inverter: through tIbs (asynchronous and blocking),
// and the same exchange done directly on the board library's entry points, which is the limit.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/common/bench/RoundTrips.h"
#include "protocol/ibs/Ibs.h"
#include "protocol/ibs/IbsApi.h"
#include "sim/ibs/IbsPcpDevice.h"
#include "sim/ibs/ibddi/IbsSim.h"

namespace {

using namespace zov;
using ibssim::SimControl;

struct Bus {
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();
  Bus() {
    SimControl::Reset();
    platform::SetLibrarySearchDir(ZOV_IBDDI_DIR);
    sim::InverterModel::fillSample(*model);
    SimControl::AttachDevice(1, std::make_shared<sim::IbsPcpDevice>(model));
  }
  ~Bus() { SimControl::Reset(); }
};

TServRec paramRec(uint16_t address) {
  TServRec r;
  r.modify<TSrvParamWord>([&](TSrvParamWord& p) { p.Address = address; });
  return r;
}

// Sends words as a message and returns the status.
IbsResult send(IbsNode node, std::initializer_list<uint16_t> words) {
  std::array<uint8_t, 64> raw{};
  std::size_t n = 0;
  for (uint16_t w : words) {
    raw[n++] = static_cast<uint8_t>(w >> 8);
    raw[n++] = static_cast<uint8_t>(w);
  }
  TMxiAccess acc{0, static_cast<uint16_t>(n), 0, raw.data()};
  return DDI_MXI_SndMessage(node, &acc);
}

void PcpReadDirect(benchmark::State& state) {
  Bus bus;
  IbsNode mbx = 0;
  DDI_DevOpenNode("IBB1N1_M", ibs::AccessReadWrite, &mbx);
  std::array<uint8_t, ibs::MailboxBytes> rx{};
  TMxiAccess acc{0, static_cast<uint16_t>(rx.size()), 0, rx.data()};
  // Configuration header and the set-up that binds reference 2 to the device; confirmations drained.
  send(mbx, {0x0309, 4, 1, 0, 0, 1});
  send(mbx, {0x0264, 4, 0x14, 1, 2, 0x80});
  for (int i = 0; i < 2; ++i) {
    acc.MsgLength = static_cast<uint16_t>(rx.size());
    DDI_MXI_RcvMessage(mbx, &acc);
  }
  for (auto _ : state) {
    send(mbx, {0x0081, 3, 0x0102, 0x2001, 0});
    acc.MsgLength = static_cast<uint16_t>(rx.size());
    if (DDI_MXI_RcvMessage(mbx, &acc) != 0 || rx[0] != 0x80 || rx[1] != 0x81) {
      state.SkipWithError("no confirmation");
      break;
    }
    benchmark::DoNotOptimize(rx[10] << 8 | rx[11]);
  }
  state.SetItemsProcessed(state.iterations());
  DDI_DevCloseNode(mbx);
}
BENCHMARK(PcpReadDirect);

void PcpReadTIbsBlocking(benchmark::State& state) {
  Bus bus;
  tIbs drv(nullptr);
  if (drv.OpenLine() != 0) return state.SkipWithError("open failed");
  benchsupport::BlockingReads(state, drv, 2, -1, paramRec(1));
}
BENCHMARK(PcpReadTIbsBlocking);

void PcpReadTIbsAsync(benchmark::State& state) {
  Bus bus;
  tIbs drv(nullptr);
  if (drv.OpenLine() != 0) return state.SkipWithError("open failed");
  benchsupport::AsyncReads(state, drv, 2, -1, paramRec(1));
}
BENCHMARK(PcpReadTIbsAsync);

}  // namespace
