/*
 * Parses in one pass, accumulating the digits in 64 bits and checking the 32-bit bound after each
 * digit.
 */
#include "demo/IntegerText.h"

namespace zov::demo {

int32_t StrToInt(std::string_view text) {
  auto fail = [&]() -> int32_t { throw EConvertError("'" + std::string(text) + "' is not a valid integer value"); };
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits after it, as "-" or "$", throws; "0" alone reads as decimal.
  if (i == text.size()) return fail();
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return fail();
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return fail();
  }
  if (hex) {
    const auto u = static_cast<uint32_t>(v);
    // Hexadecimal is negated modulo 2^32: "-$1" gives -1, and "$80000000" gives the most negative
    // value.
    return static_cast<int32_t>(negative ? 0u - u : u);
  }
  // Decimal allows -2147483648 but not 2147483648.
  if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return fail();
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
}

}  // namespace zov::demo
