// Feeds the Profibus driver arbitrary confirmations and indications from the card, and arbitrary
// cyclic input from a slave, while it serves a blocking request: every request must end with one
// telegram of its own, and no block may make the driver read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/pbs/Pbs.h"
#include "sim/model/InverterModel.h"
#include "sim/pbs/DpSlave.h"
#include "sim/pbs/papi/PapiSim.h"

namespace {

using namespace zov;

// A slave whose cyclic input comes from the fuzz input, after the first bytes of a real slave.
struct FuzzSlave : sim::DpSlave {
  using DpSlave::DpSlave;
  std::vector<uint8_t> input;
  void exchange(std::span<const uint8_t> out, std::span<uint8_t> in) override {
    DpSlave::exchange(out, in);
    if (!input.empty()) std::copy_n(input.begin(), std::min(input.size(), in.size()), in.begin());
  }
};

struct Rig {
  platform::VirtualTime vt;
  std::shared_ptr<FuzzSlave> slave;
  tPBS drv{nullptr};
  Rig() {
    platform::SetLibrarySearchDir(ZOV_PAPI_DIR);
    auto model = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*model);
    slave = std::make_shared<FuzzSlave>(3, model);
    papi::SimControl::AttachSlave(slave);
    drv.SetSlaveList({"3", "7"});
    drv.setTimeOut(110);
    drv.setRetryCnt(1);
    if (drv.OpenLine() != 0) __builtin_trap();
  }
  bool running() { return drv.getActiveState() && drv.dpState() == T_DP_STATE::DPST_CYCLE; }
  void runTicks(int n) {
    const int32_t end = drv.tick() + n;
    while (!running() && drv.tick() < end && drv.lineOpen()) platform::loop::HandleMessage();
  }
  // Brings the line back to Operate, so that the next input starts from a running line. A mode
  // indication of the input can leave the driver below Operate for good (the card never indicates
  // again by itself): the card then reports a drop to Stop, from which the driver ramps up again,
  // and only a line that still does not run is opened anew.
  void settle() {
    runTicks(6);
    if (running()) return;
    papi::SimControl::IndicateMode(0x40);
    runTicks(8);
    if (running()) return;
    drv.CloseLine();
    if (drv.OpenLine() != 0) __builtin_trap();
  }
  // The fuzzer takes an input whose allocations outlive it for a possible leak and scans the whole
  // heap for it: the card's queue, its call log and the slave's record of transports are emptied.
  void drain() {
    const int32_t end = drv.tick() + 8;
    while (papi::SimControl::QueuedBlocks() != 0 && drv.tick() < end && drv.lineOpen()) platform::loop::HandleMessage();
    papi::SimControl::ClearLog();
    slave->clearTransports();
  }
};

constexpr uint8_t services[] = {194, 229, 2, 64, 65, 68, 232, 27, 193, 225, 0};
constexpr int32_t requestServices[] = {-1, 13, 16, 17, 48, 0, 6, 9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The rig lives as long as the process: closing its line with DPV1 connections up waits in the
  // message loop, which is gone once the thread's storage has been torn down at exit.
  static Rig& rig = *std::make_unique<Rig>().release();
  if (size < 2) return 0;
  const int32_t service = requestServices[data[0] % std::size(requestServices)];
  const bool write = data[1] & 1;
  rig.slave->input.assign(data + 2, data + std::min<std::size_t>(size, 18));
  // Blocks: service choice, primitive, reference, result (2 bytes), length, data.
  for (std::size_t at = 18; at + 6 <= size;) {
    T_REQ_BLOCK b{};
    b.service = services[data[at] % std::size(services)];
    b.layer = 11;
    b.primitive = static_cast<uint8_t>(1 + (data[at + 1] & 1));
    b.reference = data[at + 2];
    b.result = static_cast<int16_t>(data[at + 3] | data[at + 4] << 8);
    const std::size_t n = std::min<std::size_t>(data[at + 5], size - at - 6);
    papi::SimControl::InjectBlock(b, std::span<const uint8_t>(data + at + 6, n));
    at += 6 + n;
  }
  TServRec rec;
  rec.modify<TSrvFunc>([&](TSrvFunc& f) {
    f.ObjIndex = 0x2001;
    f.DLen = 2;
  });
  TRecTel tel{};
  const int32_t result =
      write ? rig.drv.WaitWrReq(3, service, rec, tel) : rig.drv.WaitRdReq(3, service, rec, tel);
  if (result == 0 && (tel.Service != service || tel.InvAdr != 3 || tel.IsRead == write)) __builtin_trap();
  if (result != 0 && result != rc::ChannelClosed && result != rc::InvalidService && result != rc::InvalidTelegram)
    __builtin_trap();
  rig.slave->input.clear();
  rig.settle();
  rig.drain();
  return 0;
}
