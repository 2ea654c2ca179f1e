/*
 * Maps a device's process-data words onto the shared inverter model: output words are written to
 * it as signed 16-bit values, and input words are read back from it.
 */
#include "sim/ibs/IbsIoDevice.h"

#include <algorithm>
#include <array>

namespace zov::sim {

// The size is capped at 30 and rounded down to even, so 31 gives 30 and 9 gives 8.
IbsIoDevice::IbsIoDevice(std::shared_ptr<InverterModel> model, uint8_t pdBytes, uint8_t idCode)
    : model_(std::move(model)), pdBytes_(static_cast<uint8_t>(std::min<int>(pdBytes, 30) & ~1)), idCode_(idCode) {}

void IbsIoDevice::onOutputs(std::span<const uint16_t> words) {
  std::array<int32_t, 4> values{};
  const std::size_t n = std::min<std::size_t>(words.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<int16_t>(words[i]);
  model_->writePd(values, static_cast<int>(n));
}

void IbsIoDevice::inputs(std::span<uint16_t> words) {
  InverterModel::ProcessData pd;
  // Words are zeroed first, so a refused read shows all zeros.
  std::fill(words.begin(), words.end(), 0);
  if (model_->readPd(pd) != 0) return;
  const std::size_t n = std::min<std::size_t>(words.size(), pd.Values.size());
  for (std::size_t i = 0; i < n; ++i) words[i] = static_cast<uint16_t>(pd.Values[i]);
}

}  // namespace zov::sim
