// Blocking DIN 66019 II round trips through TAnsi against the simulated inverter on the virtual
// line, compared with the wire-time limit: the characters of request and answer, 10 bits each
// (7E1), at the baud rate. Counters: round trips per second, the limit, their ratio, and the time
// a round trip takes beyond the wire time, in character times.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <span>

#include "protocol/ansi/Ansi.h"
#include "sim/ansi/SimulatedAnsiLine.h"

namespace {

using namespace zov;

// Request "J" id, 4 address digits, ENQ, BCC; answer STX "J" id, 8 digits, ETX, BCC.
constexpr double kChars = 8 + 13;

void addLimit(benchmark::State& state, double bitsPerSecond, int failures) {
  state.counters["trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["wire_limit_per_s"] = bitsPerSecond / (kChars * 10.0);
  state.counters["failures"] = failures;
}

// The same exchange written and read directly on the port's device, without the driver: what the
// simulated line and inverter cost by themselves.
void BareLine(benchmark::State& state) {
  const auto baud = static_cast<TBaudRate>(state.range(0));
  const double bitsPerSecond = baudrates[static_cast<std::size_t>(baud)];
  sim::SimulatedAnsiLine line(5, static_cast<uint32_t>(bitsPerSecond));
  auto dev = platform::OpenVirtualLineDevice(line.line().name());
  if (!dev || !dev->configure({static_cast<uint32_t>(bitsPerSecond), 7, platform::Parity::Even, 1})) {
    state.SkipWithError("no device");
    return;
  }
  dev->setEventMask(platform::EV_RXCHAR);
  // BCC of "J20001" ENQ: 4A^32^30^30^30^31^05 = 7C.
  const std::array<uint8_t, 11> first{0x04, '0', '1', 'J', '2', '0', '0', '0', '1', 0x05, 0x7C};
  const std::span<const uint8_t> request(first.data() + 3, 8);
  auto exchange = [&](std::span<const uint8_t> telegram) {
    dev->write(telegram, 1000);
    std::array<uint8_t, 32> answer{};
    std::size_t got = 0;
    while (got < 13) {
      uint32_t events = 0;
      if (dev->queued() == 0 && dev->waitEvent(events) != platform::WaitResult::Events) return false;
      got += dev->read(std::span(answer).subspan(got));
    }
    return answer[0] == 0x02 && answer[11] == 0x03;
  };
  exchange(first);
  int failures = 0;
  for (auto _ : state)
    if (!exchange(request)) ++failures;
  addLimit(state, bitsPerSecond, failures);
}

void RoundTrip(benchmark::State& state) {
  const auto baud = static_cast<TBaudRate>(state.range(0));
  const double bitsPerSecond = baudrates[static_cast<std::size_t>(baud)];
  sim::SimulatedAnsiLine line(5, static_cast<uint32_t>(bitsPerSecond));
  TAnsi drv(nullptr);
  drv.setComport(TComPort::Com6);
  drv.setBaudrate(baud);
  drv.setTimeOut(500);
  if (drv.OpenLine() != 0) {
    state.SkipWithError("line did not open");
    return;
  }
  TServRec rec;
  rec.modify<TSrvDefault>([](auto& l) { l.Address = 1; });
  TRecTel tel;
  drv.WaitRdReq(1, 3, rec, tel);  // selects the station once; the telegrams below carry no selection
  int failures = 0;
  for (auto _ : state) {
    if (drv.WaitRdReq(1, 3, rec, tel) != 0 || tel.Ack != 0) ++failures;
  }
  addLimit(state, bitsPerSecond, failures);
  drv.CloseLine();
}

// Reported after the run: the ratio and the overhead need the measured rate.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> extended = runs;
    for (Run& r : extended) {
      const auto rate = r.counters.find("trips_per_s");
      const auto limit = r.counters.find("wire_limit_per_s");
      if (rate == r.counters.end() || limit == r.counters.end() || rate->second.value <= 0) continue;
      const double charSeconds = 1.0 / (limit->second.value * kChars);  // one character on the wire
      const double overhead = 1.0 / rate->second.value - 1.0 / limit->second.value;
      r.counters["ratio_to_limit"] = rate->second.value / limit->second.value;
      r.counters["overhead_chars"] = overhead / charSeconds;
    }
    ConsoleReporter::ReportRuns(extended);
  }
};

}  // namespace

BENCHMARK(BareLine)
    ->Arg(static_cast<int>(zov::TBaudRate::B_9600))
    ->Arg(static_cast<int>(zov::TBaudRate::B_115200))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(RoundTrip)
    ->Arg(static_cast<int>(zov::TBaudRate::B_9600))
    ->Arg(static_cast<int>(zov::TBaudRate::B_115200))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
