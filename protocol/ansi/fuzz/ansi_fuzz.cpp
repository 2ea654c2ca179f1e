// Feeds arbitrary received bytes to the DIN 66019 II answer checkers and the decoder the way the
// drivers do (check again until nothing more is consumed), and arbitrary records to the encoder.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "protocol/ansi/AnsiCoder.h"

namespace {
constexpr int32_t kServices[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 32, 33, 48, 49, 50, 51};

void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zov;
  if (size < 2) return 0;
  const int32_t service = kServices[data[0] % std::size(kServices)];
  const uint8_t id = data[1] & 0x0F;
  const std::span<const uint8_t> rest(data + 2, size - 2);

  // The decoder and the BCC functions on exactly the bytes that arrived (a heap copy of that size,
  // so that a read past them is caught).
  {
    auto* exact = static_cast<uint8_t*>(std::malloc(rest.size() ? rest.size() : 1));
    if (!rest.empty()) std::memcpy(exact, rest.data(), rest.size());
    const std::span<const uint8_t> bytes(exact, rest.size());
    TServRec rec;
    const int32_t r = AnsiCoder::ANSI_ArrayToRec(service, rec, bytes);
    require(r == 0 || r == -1 || r == -300);
    (void)ANSI_makebcc(bytes);
    (void)ANSI_checkbcc(bytes);
    std::free(exact);
  }

  // The checkers in the order the evaluation runs them, on the 120-byte receive buffer.
  std::array<uint8_t, ansi::RxBufSize> buf{};
  const std::size_t n = std::min(rest.size(), buf.size());
  std::copy_n(rest.begin(), n, buf.begin());
  uint8_t count = static_cast<uint8_t>(n);
  TServRec rec;
  for (int guard = 0; guard < 200 && count > 0; ++guard) {
    const uint8_t before = count;
    int32_t err = 0;
    const int32_t a = AnsiCoder::ANSI_CheckRspACK(buf, count, id);
    require(a >= 0 && a <= 2 && count <= before);
    const int32_t s = AnsiCoder::ANSI_CheckRspSTX(buf, count, id, rec, service);
    require(s >= -2 && s <= 2 && count <= before);
    const int32_t e = AnsiCoder::ANSI_CheckRspEOTNAK(buf, count, id, err);
    require(e >= -2 && e <= 2 && count <= before);
    if (a == 0 && s == 0 && e == 0) break;
    require(count < before);  // every classification consumes
  }

  // The encoder on a record made of the input.
  TServRec src;
  std::copy_n(rest.begin(), std::min(rest.size(), src.Bytes.size()), src.Bytes.begin());
  std::array<uint8_t, ansi::MaxRequest> out{};
  const int32_t len = AnsiCoder::ANSI_RecToArray(service, id, (data[0] & 0x80) ? data[1] : -1, src,
                                                 (data[1] & 0x10) != 0, out);
  require(len == -104 || (len > 0 && len <= static_cast<int32_t>(out.size())));
  return 0;
}
