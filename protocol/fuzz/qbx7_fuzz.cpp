// Feeds arbitrary bytes to both QBX7 decoders: they must refuse or decode, never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/Qbx7Coder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  zov::Qbx7Coder coder;
  zov::TRecTel tel{};
  // The claimed length may disagree with the bytes held: take it from the first byte.
  const int32_t claimed = size > 0 ? static_cast<int32_t>(data[0] % 50) - 1 : 0;
  (void)coder.QBX7_ArrayToRec(tel, static_cast<int32_t>(size), bytes);
  (void)coder.QBX7_ArrayToRec(tel, claimed, bytes);
  (void)zov::Qbx7ExpectedLen(bytes);
  return 0;
}
