#pragma once
// A simulated InterBus device that serves parameters through a loop in its 4 bytes of process data,
// without PCP: the PC writes the parameter address into its first output word (bit 15 set for a
// write, with the value in the second word); the device echoes the address in its first input word
// with the value in the second, or the address with bit 15 set and its refusal code. While both
// output words are 0 its inputs show the loop identification value, low half first.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "sim/ibs/ibddi/IbsSim.h"
#include "sim/model/InverterModel.h"

namespace zov::sim {

class IbsLoopDevice : public ibssim::IbsDevice {
 public:
  static constexpr uint8_t LoopIdCode = 0xB3;
  static constexpr uint32_t Ident = 0x5A4F564C;

  explicit IbsLoopDevice(std::shared_ptr<InverterModel> model);

  uint8_t idCode() const override { return LoopIdCode; }
  uint8_t pdBytes() const override { return 4; }
  void onOutputs(std::span<const uint16_t> words) override;
  void inputs(std::span<uint16_t> words) override;

  // The value shown while idle (a device that is not one of ours shows another).
  void setIdent(uint32_t ident);
  // Requests are taken but not answered (the inputs keep what they showed).
  void setDeaf(bool deaf);

 private:
  std::shared_ptr<InverterModel> model_;
  mutable std::mutex m_;
  uint32_t ident_ = Ident;
  bool deaf_ = false;
  uint16_t in0_ = 0, in1_ = 0;
  bool idle_ = true;
};

}  // namespace zov::sim
