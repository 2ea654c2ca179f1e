#pragma once
// A simulated Profibus DP slave with DPV1, serving the shared inverter model. Written from the DP
// formats (parameter set, configuration identifiers, diagnosis) and from the formats of the cyclic
// parameter channel, not from the driver's code.
//
// - Parameterisation: the slave checks the ident number (bytes 22-23) and the configuration (from
//   byte 25) of the set its master downloads against its own; a wrong ident is a parameterisation
//   fault (station status 1 bit 0x40), another configuration a configuration fault (0x04). Only a
//   slave parameterised without fault exchanges cyclic data and accepts a DPV1 connection.
// - Cyclic data: bytes 0-7 the parameter channel (request from the master, answer with the toggle
//   of the request; cleared, toggle 0, whenever the slave is parameterised), from byte 8 process
//   data: the first 32-bit value in bytes 8-11, the second in bytes 12-15, high byte first, as far
//   as the configuration reaches.
// - Parameters: index 0x2000 + a is parameter a of the model; sub-index 0 the active set's value in
//   16 bits, sub-index 1..4 the value of set 0..3 in 32 bits.
// - DPV1 data transport: a QBX7 telegram, answered by a QBX7 responder of the model.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/model/InverterModel.h"
#include "sim/pbs/papi/PapiSim.h"

namespace zov::sim {

class DpSlave : public papi::SimSlave {
 public:
  // An error of the parameter channel: class, code, additional code.
  struct ChannelError {
    uint8_t cls = 0;
    uint8_t code = 0;
    uint16_t add = 0;
  };
  using TransportScript = std::function<std::optional<papi::DpAnswer>(std::span<const uint8_t> frame)>;

  static constexpr uint16_t DefaultIdent = 0x0B6E;

  DpSlave(uint8_t station, std::shared_ptr<InverterModel> model);

  uint8_t station() const override { return station_; }
  void parameterise(uint8_t master, std::span<const uint8_t> paraSet) override;
  bool diagnosis(std::array<uint8_t, 6>& diag) override;
  std::vector<uint8_t> configuration() override;
  bool exchanging() override;
  void exchange(std::span<const uint8_t> out, std::span<uint8_t> in) override;
  bool initiate() override;
  void abort() override;
  papi::DpAnswer transport(std::span<const uint8_t> frame) override;

  // --- how this slave is built ---
  void setIdent(uint16_t ident);
  void setConfiguration(std::vector<uint8_t> identifiers);
  void setDpv1(bool supported);
  // --- faults ---
  void setSilent(bool silent);               // reports no diagnosis, never parameterised
  void setChannelDelay(int exchanges);       // answers after that many exchanges; -1 never
  void failNextChannel(ChannelError e);      // the next channel request gets this error
  void setTransportScript(TransportScript s);  // answers DPV1 transports instead of the model
  void setStationStatus(uint8_t extraBits);  // bits or'ed into station status 1 of the diagnosis
  // --- observation ---
  bool connected() const;
  int channelRequests() const;
  std::vector<std::vector<uint8_t>> transports() const;
  void clearTransports();
  std::array<uint8_t, 16> lastOutput() const;

 private:
  void answerChannel(std::span<const uint8_t> out);
  bool faultFree() const { return parameterised_ && prmOk_ && cfgOk_; }

  const uint8_t station_;
  std::shared_ptr<InverterModel> model_;
  mutable std::mutex m_;
  uint16_t ident_ = DefaultIdent;
  std::vector<uint8_t> config_{0xB7, 0xA3, 0x93};
  bool dpv1_ = true;
  bool silent_ = false;
  int delay_ = 0;
  std::optional<ChannelError> nextError_;
  TransportScript script_;
  uint8_t extraStatus_ = 0;

  bool parameterised_ = false;
  bool prmOk_ = false;
  bool cfgOk_ = false;
  uint8_t master_ = 0xFF;
  bool connected_ = false;
  std::array<uint8_t, 8> answer_{};  // the channel answer in the input
  int countdown_ = -1;              // exchanges until the pending answer; -1 none pending
  std::array<uint8_t, 8> pending_{};
  int channelRequests_ = 0;
  std::array<uint8_t, 16> lastOut_{};
  std::vector<std::vector<uint8_t>> transports_;
};

}  // namespace zov::sim
