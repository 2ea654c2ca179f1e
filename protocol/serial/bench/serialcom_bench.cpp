// How quickly the port's threads react: the time from handing one byte to SerXmit until the
// transmitter-empty callback ran, and from the far end sending one byte until the received-character
// callback ran and the byte was read with SerRecv, on a virtual line at 1 Mbit/s (10 us a byte on the
// wire). line_us is that wire time.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <memory>

#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "protocol/serial/SerialCom.h"

namespace {

using namespace zov;
namespace pf = zov::platform;

constexpr uint32_t kBaud = 1'000'000;

struct OpenPort {
  std::unique_ptr<pf::VirtualLine> line = pf::VirtualLine::Create();
  TSerialCom com;
  std::atomic<uint32_t> calls{0};

  explicit OpenPort(uint32_t mask) {
    line->setFarSettings({kBaud, 8, pf::Parity::None, 1});
    pf::SetComPortPath(4, line->path());
    if (com.OpenComPort(4, kBaud, 8, 'N') != 0) return;
    com.SetComEvent(mask,
                    [this](uint32_t, void*) {
                      calls.fetch_add(1);
                      calls.notify_one();
                    },
                    nullptr);
  }
  ~OpenPort() {
    com.ComReset();
    pf::SetComPortPath(4, "");
  }
  void awaitCall(uint32_t before) {
    for (uint32_t now = calls.load(); now == before; now = calls.load()) calls.wait(now);
  }
};

void BM_TransmitToTxEmptyCallback(benchmark::State& state) {
  OpenPort port(EV_TXEMPTY);
  if (!port.com.ComIsOpen()) {
    state.SkipWithError("port did not open");
    return;
  }
  const std::array<uint8_t, 1> byte{0x55};
  for (auto _ : state) {
    const uint32_t before = port.calls.load();
    port.com.SerXmit(byte);
    port.awaitCall(before);
  }
  port.line->clear();
  state.counters["line_us"] = 10;
}
BENCHMARK(BM_TransmitToTxEmptyCallback)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FarByteToRxCharCallback(benchmark::State& state) {
  OpenPort port(EV_RXCHAR);
  if (!port.com.ComIsOpen()) {
    state.SkipWithError("port did not open");
    return;
  }
  const std::array<uint8_t, 1> byte{0x55};
  std::array<uint8_t, 64> sink{};
  uint16_t got = 0;
  for (auto _ : state) {
    const uint32_t before = port.calls.load();
    port.line->write(byte);
    port.awaitCall(before);
    port.com.SerRecv(sink.data(), sink.size(), got);
  }
  state.counters["line_us"] = 10;
}
BENCHMARK(BM_FarByteToRxCharCallback)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
