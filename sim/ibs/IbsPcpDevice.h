#pragma once
// A simulated InterBus device with a PCP channel, serving the shared inverter model. Written from
// the PCP message formats, not from the driver's code:
//   Initiate 0x008B -> 0x808B; Identify 0x0087 -> 0x8087 with three counted strings (vendor, model,
//   revision) from byte 8; Read 0x0081 and Write 0x0082 of object 0x2000 + a (sub-index 0: the
//   active set's value, 2 bytes; 1..4: the value of set 0..3, 4 bytes) -> 0x8081 / 0x8082; the frame
//   message 0x0885 on object 0x5FFB carries a QBX7 telegram, answered by the indication 0x4885
//   that carries the answer of a QBX7 responder of its own. Refusals of the model become PCP error
//   classes and codes.
// Its process data serve the model as an I/O device's do.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ibs/IbsIoDevice.h"

namespace zov::sim {

class IbsPcpDevice : public IbsIoDevice {
 public:
  static constexpr uint8_t PcpIdCode = 0xE3;
  static constexpr const char* Vendor = "ZOV Antriebstechnik";
  static constexpr const char* Model = "ZOV inverter";
  static constexpr const char* Revision = "1.40";

  enum class InitiateFault : uint8_t {
    Negative,  // a negative confirmation
    Abort,     // an abort indication instead of the confirmation
    Silence,   // nothing
  };
  // A PCP error: class, code, additional code.
  struct PcpError {
    uint8_t errClass = 0;
    uint8_t errCode = 0;
    uint16_t addCode = 0;
  };

  explicit IbsPcpDevice(std::shared_ptr<InverterModel> model, uint8_t pdBytes = 8);

  void onPcp(const ibssim::Message& request, ibssim::MessageSink& mailbox) override;

  void setVendor(std::string vendor);
  void setIdentity(std::string vendor, std::string model, std::string revision);
  // The next n Initiates fail so.
  void failInitiate(int n, InitiateFault fault);
  // The next request with this code is refused with the error.
  void refuseNext(uint16_t code, PcpError error);
  // QBX7 frames are taken but not answered.
  void setFramesUnanswered(bool unanswered);

  // The QBX7 telegrams that came in frame messages, as received.
  std::vector<std::vector<uint8_t>> frames() const;
  // Forgets them, so that a device serving for long keeps no growing record.
  void clearFrames();
  int initiates() const;

  // The PCP error a refusal code of the model is sent as.
  static PcpError ErrorOf(int refusal);

 private:
  ibssim::Message readConfirmation(const ibssim::Message& req);
  ibssim::Message writeConfirmation(const ibssim::Message& req);

  mutable std::mutex m_;
  std::string vendor_ = Vendor, modelName_ = Model, revision_ = Revision;
  std::deque<InitiateFault> initiateFaults_;
  std::map<uint16_t, std::deque<PcpError>> refusals_;
  bool framesUnanswered_ = false;
  std::vector<std::vector<uint8_t>> frames_;
  int initiates_ = 0;
};

}  // namespace zov::sim
