#pragma once
// A simulated InterBus device without a PCP channel: its process data serve the shared inverter
// model, one 16-bit word per process value (the first four words; further words read 0).
#include <cstdint>
#include <memory>
#include <span>

#include "sim/ibs/ibddi/IbsSim.h"
#include "sim/model/InverterModel.h"

namespace zov::sim {

class IbsIoDevice : public ibssim::IbsDevice {
 public:
  static constexpr uint8_t IoIdCode = 0x03;

  IbsIoDevice(std::shared_ptr<InverterModel> model, uint8_t pdBytes = 8, uint8_t idCode = IoIdCode);

  uint8_t idCode() const override { return idCode_; }
  uint8_t pdBytes() const override { return pdBytes_; }
  void onOutputs(std::span<const uint16_t> words) override;
  void inputs(std::span<uint16_t> words) override;

  InverterModel& model() { return *model_; }

 protected:
  std::shared_ptr<InverterModel> model_;

 private:
  const uint8_t pdBytes_;
  const uint8_t idCode_;
};

}  // namespace zov::sim
