// IP driver: request round trips per second against a simulated inverter on loopback, asynchronous
// and blocking, over TCP and UDP, beside a plain blocking socket ping-pong of the same bytes with the
// same simulated inverter (the limit of this machine). items_per_second is round trips per second;
// CPU is the calling thread's, so CPU well below wall time means the driver sleeps between answers.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "platform/MessageLoop.h"
#include "protocol/ip/Ip.h"
#include "protocol/ip/tests/support/LoopbackPeers.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/model/InverterModel.h"
#include "sim/ip/IpInverterServer.h"

using namespace zov;

namespace {

constexpr int Inverter = 7;

// The simulated inverter 7, served over TCP on 127.0.0.1 or over UDP at 127.0.0.7.
struct Rig {
  sim::InverterModel model;
  sim::IpInverterServer server{[this](int) {
    auto r = std::make_unique<sim::AnsiResponder>();
    r->serve(Inverter, model);
    return r;
  }};
  explicit Rig(bool udp) {
    sim::InverterModel::fillSample(model);
    const bool ok = udp ? server.startUdp("127.0.0.", testsupport::freePort(), {Inverter})
                        : server.startTcp("127.0.0.1", 0);
    if (!ok) throw std::runtime_error("cannot serve on loopback");
  }
  uint16_t port(bool udp) const { return udp ? server.udpPort() : server.tcpPort(); }
};

TServRec readRec() {
  TServRec rec;
  rec.modify<TSrvValueMask>([](TSrvValueMask& l) {
    l.Address = 1;
    l.SetMask = 1;
  });
  return rec;
}

std::unique_ptr<TIp> openDriver(bool udp, uint16_t port) {
  auto drv = std::make_unique<TIp>(nullptr);
  drv->setUDP(udp);
  drv->setIpAddress(udp ? "127.0.0.255" : "127.0.0.1");
  drv->setIpPort(port);
  drv->setTimeOut(1000);
  if (drv->OpenLine() != 0) throw std::runtime_error("cannot open the line");
  return drv;
}

void Async(benchmark::State& state, bool udp) {
  Rig rig(udp);
  auto drv = openDriver(udp, rig.port(udp));
  int answers = 0, failures = 0;
  drv->setOnRspAvail([&](platform::TComponent*, TRecTel tel) {
    ++answers;
    failures += tel.Ack != 0;
  });
  const TServRec rec = readRec();
  for (auto _ : state) {
    const int before = answers;
    drv->SendRdReq(Inverter, 0, rec);
    while (answers == before) platform::loop::HandleMessage();
  }
  state.SetItemsProcessed(answers);
  if (failures) state.SkipWithError("a request failed");
}

void Blocking(benchmark::State& state, bool udp) {
  Rig rig(udp);
  auto drv = openDriver(udp, rig.port(udp));
  const TServRec rec = readRec();
  TRecTel tel;
  int failures = 0;
  for (auto _ : state) {
    drv->WaitRdReq(Inverter, 0, rec, tel);
    failures += tel.Ack != 0;
  }
  state.SetItemsProcessed(state.iterations());
  if (failures) state.SkipWithError("a request failed");
}

// The telegram the driver sends once the station is selected, and the length of its answer.
std::array<uint8_t, ansi::MaxRequest> request(int& length) {
  std::array<uint8_t, ansi::MaxRequest> out{};
  length = AnsiCoder::ANSI_RecToArray(0, 2, -1, readRec(), false, out);
  return out;
}

void RawPingPong(benchmark::State& state, bool udp) {
  Rig rig(udp);
  const int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(rig.port(udp));
  sa.sin_addr.s_addr = htonl(udp ? 0x7f000000u | Inverter : INADDR_LOOPBACK);
  const int one = 1;
  if (!udp) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // Select the station once, as the driver's first request does.
  std::array<uint8_t, ansi::MaxRequest> first{};
  const int firstLen = AnsiCoder::ANSI_RecToArray(0, 1, Inverter, readRec(), false, first);
  std::array<uint8_t, 256> answer{};
  ::send(fd, first.data(), static_cast<std::size_t>(firstLen), 0);
  const ssize_t answerLen = ::recv(fd, answer.data(), answer.size(), 0);
  int len = 0;
  const auto telegram = request(len);
  for (auto _ : state) {
    ::send(fd, telegram.data(), static_cast<std::size_t>(len), 0);
    for (ssize_t got = 0; got < answerLen;) {
      const ssize_t n = ::recv(fd, answer.data() + got, answer.size() - static_cast<std::size_t>(got), 0);
      if (n <= 0) {
        state.SkipWithError("the inverter went away");
        break;
      }
      got += n;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_RawTcpPingPong(benchmark::State& s) { RawPingPong(s, false); }
void BM_IpTcpAsync(benchmark::State& s) { Async(s, false); }
void BM_IpTcpBlocking(benchmark::State& s) { Blocking(s, false); }
void BM_RawUdpPingPong(benchmark::State& s) { RawPingPong(s, true); }
void BM_IpUdpAsync(benchmark::State& s) { Async(s, true); }
void BM_IpUdpBlocking(benchmark::State& s) { Blocking(s, true); }

BENCHMARK(BM_RawTcpPingPong)->UseRealTime();
BENCHMARK(BM_IpTcpAsync)->UseRealTime();
BENCHMARK(BM_IpTcpBlocking)->UseRealTime();
BENCHMARK(BM_RawUdpPingPong)->UseRealTime();
BENCHMARK(BM_IpUdpAsync)->UseRealTime();
BENCHMARK(BM_IpUdpBlocking)->UseRealTime();

}  // namespace
