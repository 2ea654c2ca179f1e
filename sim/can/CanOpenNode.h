#pragma once
// A simulated CANopen node on the stand-in CAN bus, serving the shared inverter model: expedited SDO
// upload and download (parameters at 0x2000 + address), NMT, node guarding, the first receive and
// transmit PDO, and the QBX7 tunnel on COB-ID 0x7EB with its chunk confirmations and a QBX7 responder
// of its own. Written from CANopen and from the tunnel's frame formats, not from the driver's code.
//
// Object dictionary:
//   0x1000/0  device type (32 bit, read only)      0x1001/0  error register (8 bit, read only)
//   0x1008/0  device name (a string: offered only as a segmented upload, which is not served)
//   0x1017/0  producer heartbeat time (16 bit)
//   0x2000 + a / 0  parameter a, active set, 16 bit   0x2000 + a / 1..4  parameter a, set 0..3, 32 bit
// A download confirmation repeats the bytes written in its bytes 4 to 7 (this inverter's habit).
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/model/InverterModel.h"
#include "sim/can/nican/NiCanSim.h"

namespace zov::sim {

class CanOpenNode : public nican::SimNode {
 public:
  enum class NmtState : uint8_t { Stopped = 0x04, Operational = 0x05, PreOperational = 0x7F };
  // How the 8 bytes of the PDOs map onto the model's four process values.
  enum class PdoMapping : uint8_t { FourWords, TwoLongs };

  static constexpr uint16_t TunnelCobId = 0x7EB;
  static constexpr uint32_t DeviceType = 0x00010192;
  static constexpr const char* DeviceName = "ZOV inverter";

  CanOpenNode(uint8_t nodeId, std::shared_ptr<InverterModel> model);

  void onFrame(const nican::CanFrame& frame, nican::FrameSink& bus) override;

  uint8_t nodeId() const { return nodeId_; }
  NmtState state() const;
  void setState(NmtState state);
  void setPdoMapping(PdoMapping mapping);
  // The next SDO request is answered with this abort code.
  void abortNextSdo(uint32_t code);
  // The next tunnelled request is aborted with this code: while it is delivered, or instead of its
  // answer.
  void abortNextTunnel(bool whileDelivering, uint32_t code);
  // False: download confirmations carry zeros instead of the value written.
  void setConfirmRepeatsValue(bool repeat);
  // Telegrams that came through the tunnel, as received.
  std::vector<std::vector<uint8_t>> tunnelRequests() const;

  // The node's QBX7 answer to one request telegram; empty when the telegram cannot be read.
  std::vector<uint8_t> answerQbx7(std::span<const uint8_t> request);

 private:
  void onSdo(const nican::CanFrame& f, nican::FrameSink& bus);
  void onNmt(const nican::CanFrame& f, nican::FrameSink& bus);
  void onGuard(nican::FrameSink& bus);
  void onRpdo(const nican::CanFrame& f);
  void onTpdoRequest(nican::FrameSink& bus);
  void onTunnel(const nican::CanFrame& f, nican::FrameSink& bus);
  void sendAnswerChunk(nican::FrameSink& bus);
  int upload(uint16_t index, uint8_t sub, uint32_t& value, int& size, uint32_t& abort);
  int download(uint16_t index, uint8_t sub, uint32_t value, int size, uint32_t& abort);
  nican::CanFrame frame(uint32_t cobId, std::initializer_list<uint8_t> bytes) const;

  const uint8_t nodeId_;
  std::shared_ptr<InverterModel> model_;
  mutable std::mutex m_;
  NmtState state_ = NmtState::PreOperational;
  bool toggle_ = false;
  PdoMapping mapping_ = PdoMapping::FourWords;
  std::deque<uint32_t> sdoAborts_;
  bool abortDelivering_ = false;
  uint32_t tunnelAbort_ = 0;
  bool confirmRepeats_ = true;
  uint16_t heartbeat_ = 0;

  // Tunnel state.
  bool receiving_ = false;     // a request is coming in
  int expectedChunk_ = 0;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> answer_;
  int answerChunk_ = -1;       // number of the answer chunk awaiting its confirmation; -1: none
  std::vector<std::vector<uint8_t>> requests_;
};

}  // namespace zov::sim
