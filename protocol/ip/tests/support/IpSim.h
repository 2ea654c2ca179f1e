#pragma once
// Simulated inverters for the IP driver: the shared model behind the DIN 66019 II responder, served
// over TCP or UDP on loopback by the IP server of sim/.
#include <memory>
#include <mutex>
#include <vector>

#include "sim/ansi/AnsiResponder.h"
#include "sim/model/InverterModel.h"
#include "sim/ip/IpInverterServer.h"

namespace zov::testsupport {

// Inverters 7 and 12 (sample models, inverter 12's speed setpoint changed so the two differ) and the
// responders the server makes for them, one per connection or socket.
struct IpInverters {
  static constexpr int GroupAddress = 240;
  sim::InverterModel inv7, inv12;
  mutable std::mutex mutex;
  std::vector<sim::AnsiResponder*> responders;  // owned by the server
  sim::IpInverterServer server{[this](int station) { return makeDevice(station); }};

  IpInverters() {
    sim::InverterModel::fillSample(inv7);
    sim::InverterModel::fillSample(inv12);
    inv12.writeValue(0x0001, 0b1111, 2400);
  }

  // TCP: one device per connection serves both inverters. UDP: the socket 127.0.0.N serves inverter
  // N alone; the group socket serves both.
  std::unique_ptr<sim::ByteResponder> makeDevice(int station) {
    auto r = std::make_unique<sim::AnsiResponder>();
    if (station == -1 || station == 7 || station == GroupAddress) r->serve(7, inv7);
    if (station == -1 || station == 12 || station == GroupAddress) r->serve(12, inv12);
    std::lock_guard lk(mutex);
    responders.push_back(r.get());
    return r;
  }
  // The device made last (the current TCP connection's, or a UDP socket's by start order).
  sim::AnsiResponder& latest() const {
    std::lock_guard lk(mutex);
    return *responders.back();
  }
  sim::AnsiResponder& device(std::size_t i) const {
    std::lock_guard lk(mutex);
    return *responders.at(i);
  }
  std::size_t requestsSeen() const {
    std::lock_guard lk(mutex);
    std::size_t n = 0;
    for (auto* r : responders) n += r->requestCount();
    return n;
  }
};

}  // namespace zov::testsupport
