/*
 * Runs the parameter loop against the shared model, one request per output write, under a mutex
 * that guards the ident, the deaf flag and the input words shown.
 */
#include "sim/ibs/IbsLoopDevice.h"

namespace zov::sim {

IbsLoopDevice::IbsLoopDevice(std::shared_ptr<InverterModel> model) : model_(std::move(model)) {}

void IbsLoopDevice::setIdent(uint32_t ident) {
  std::lock_guard lock(m_);
  ident_ = ident;
}

void IbsLoopDevice::setDeaf(bool deaf) {
  std::lock_guard lock(m_);
  deaf_ = deaf;
}

void IbsLoopDevice::onOutputs(std::span<const uint16_t> words) {
  if (words.size() < 2) return;
  std::lock_guard lock(m_);
  // A deaf device also keeps its idle state, so its inputs keep what they showed.
  if (deaf_) return;
  const uint16_t w0 = words[0], w1 = words[1];
  idle_ = w0 == 0 && w1 == 0;
  if (idle_) return;
  // Example: outputs 0x8005, 0x0064 write 100 to address 5 with set mask 0; if that is accepted,
  // the inputs show 0x0005, 0x0064.
  const auto address = static_cast<uint16_t>(w0 & 0x7FFF);
  int refusal = 0;
  uint16_t value = w1;
  if (w0 & 0x8000) {
    refusal = model_->writeValue(address, 0, static_cast<int16_t>(w1));
  } else {
    int32_t v = 0;
    refusal = model_->readValue(address, -1, v);
    value = static_cast<uint16_t>(v);
  }
  in0_ = refusal ? static_cast<uint16_t>(address | 0x8000) : address;
  in1_ = refusal ? static_cast<uint16_t>(refusal) : value;
}

void IbsLoopDevice::inputs(std::span<uint16_t> words) {
  if (words.size() < 2) return;
  std::lock_guard lock(m_);
  words[0] = idle_ ? static_cast<uint16_t>(ident_) : in0_;
  words[1] = idle_ ? static_cast<uint16_t>(ident_ >> 16) : in1_;
}

}  // namespace zov::sim
