// Parameter-channel read round trips against a simulated DP slave: through tPBS (blocking, on the
// test clock so that the 55 ms tick does not dominate, and once on the real clock), and the same
// exchange done directly on the card library's entry points, which is the limit.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "protocol/pbs/Pbs.h"
#include "sim/model/InverterModel.h"
#include "sim/pbs/DpSlave.h"
#include "sim/pbs/papi/PapiSim.h"

namespace {

using namespace zov;

// Each benchmark builds its own Bus. The simulated card is reset before the slave at station 3 is
// attached, and reset again on destruction, so no slave or queued block carries over into the next
// benchmark.
struct Bus {
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();
  Bus() {
    papi::SimControl::Reset();
    platform::SetLibrarySearchDir(ZOV_PAPI_DIR);
    sim::InverterModel::fillSample(*model);
    papi::SimControl::AttachSlave(std::make_shared<sim::DpSlave>(3, model));
  }
  ~Bus() { papi::SimControl::Reset(); }
};

// A read request needs only the parameter address. The rest of the record keeps its default
// contents.
TServRec paramRec(uint16_t address) {
  TServRec r;
  r.modify<TSrvParamWord>([&](TSrvParamWord& p) { p.Address = address; });
  return r;
}

// Opens a driver for station 3 alone and times one blocking read per iteration. A nonzero return
// or a nonzero Ack ends the run as an error, so a broken line reports no time.
void throughDriver(benchmark::State& state) {
  Bus bus;
  tPBS drv(nullptr);
  drv.SetSlaveList({"3"});
  drv.setTimeOut(550);
  if (drv.OpenLine() != 0) {
    state.SkipWithError("OpenLine failed");
    return;
  }
  const TServRec rec = paramRec(1);
  for (auto _ : state) {
    TRecTel tel{};
    if (drv.WaitRdReq(3, -1, rec, tel) != 0 || tel.Ack != 0) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(tel.ServRec.as<TSrvParamWord>().Data);
  }
  state.SetItemsProcessed(state.iterations());
}

void ChannelReadThroughTPBS_TestClock(benchmark::State& state) {
  // Constructed before throughDriver's driver and destroyed after it, so the opening and every
  // read run under it.
  platform::VirtualTime vt;
  throughDriver(state);
}
BENCHMARK(ChannelReadThroughTPBS_TestClock);

void ChannelReadThroughTPBS_RealClock(benchmark::State& state) { throughDriver(state); }
// Only ten iterations, because each read waits on real ticks. The time is reported as wall time in
// milliseconds.
BENCHMARK(ChannelReadThroughTPBS_RealClock)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Brings the card to Operate with the standard slave at station 3, as the driver would.
bool startCard(uint16_t& inOffset, uint16_t& outOffset) {
  using namespace papi;
  if (profi_set_default(0, 0, 0, 0) != 0) return false;
  T_REQ_BLOCK rx{};
  std::array<uint8_t, DataBufferSize> data{};
  // A step counts only if the send succeeds, a block is received and its result is zero. data then
  // holds that confirmation's payload until the next step overwrites it.
  auto send = [&](uint8_t service, void* d) {
    T_REQ_BLOCK b{};
    b.layer = LayerDp;
    b.service = service;
    if (profi_snd_req_res(&b, d, 0) != 0) return false;
    uint16_t len = DataBufferSize;
    return profi_rcv_con_ind(&rx, data.data(), &len) == ResReceived && rx.result == 0;
  };
  std::array<uint8_t, 39> master{};
  if (!send(SrvInitMaster, master.data())) return false;
  std::array<uint8_t, 6 + SlaveParaSetRoom> download{};
  TSlaveParaSet set{};
  GenerateSlaveParaSet(StandardSlaveIdent(), set);
  // Byte 0 is the length of the 52-byte set copied behind the six-byte header, and byte 3 is the
  // station that Bus attached.
  download[0] = 52;
  download[3] = 3;
  std::copy_n(set.begin(), 52, download.begin() + 6);
  if (!send(SrvDownload, download.data())) return false;
  std::array<uint8_t, 2> io{6, 3};
  if (!send(SrvIoOffsets, io.data())) return false;
  // Read little-endian right away, because the mode loop's confirmations overwrite data.
  inOffset = static_cast<uint16_t>(data[6] | data[7] << 8);
  outOffset = static_cast<uint16_t>(data[8] | data[9] << 8);
  for (uint8_t mode : {ModeStop, ModeClear, ModeOperate}) {
    std::array<uint8_t, 3> m{0, 0x80, mode};
    if (!send(SrvActParamLoc, m.data())) return false;
  }
  return true;
}

void ChannelReadDirect(benchmark::State& state) {
  Bus bus;
  uint16_t inOffset = 0, outOffset = 0;
  if (!startCard(inOffset, outOffset)) {
    state.SkipWithError("card did not start");
    return;
  }
  std::array<uint8_t, 12> in{};
  std::array<uint8_t, 12> out{};
  for (auto _ : state) {
    uint16_t len = 12;
    profi_get_data(papi::AreaCyclic, inOffset, &len, in.data());
    // The request carries the opposite of the input's bit 0x40. With in[0] = 0x41 the request's
    // byte 0 is 0x01, and the answer is taken once bit 0x40 reads clear.
    const uint8_t toggle = (in[0] & 0x40) ? 0x00 : 0x40;
    out[0] = toggle | 0x01;
    out[1] = 0;
    out[2] = 0x20;
    out[3] = 0x01;
    profi_set_data(papi::AreaCyclic, outOffset, 12, out.data());
    int polls = 0;
    do {
      len = 12;
      profi_get_data(papi::AreaCyclic, inOffset, &len, in.data());
    } while ((in[0] & 0x40) != toggle && ++polls < 100);
    // polls reaches 100 only when the toggle never came back.
    if (polls >= 100) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(static_cast<int16_t>(in[4] << 8 | in[5]));
  }
  state.SetItemsProcessed(state.iterations());
  profi_end();
}
BENCHMARK(ChannelReadDirect);

}  // namespace
