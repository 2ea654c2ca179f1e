// Feeds arbitrary bytes to both QBX7 decoders: they must refuse or decode, never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/qbx7/Qbx7Coder.h"
#include "protocol/qbx7/Qbx7SerialCoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // The claimed length may disagree with the bytes held: take it from the first byte too.
  const int32_t claimed = size > 0 ? static_cast<int32_t>(data[0] % 50) - 1 : 0;
  for (const int32_t len : {static_cast<int32_t>(size), claimed}) {
    zov::Qbx7Coder coder;
    zov::TRecTel tel{};
    (void)coder.QBX7_ArrayToRec(tel, len, bytes);
    for (const bool master : {true, false}) {
      zov::TRecTel serial{};
      (void)zov::Qbx7SerialCoder::ArrayToRec(bytes, len, master, [](int32_t id) { return id & 1; }, serial);
    }
  }
  (void)zov::Qbx7ExpectedLen(bytes);
  return 0;
}
