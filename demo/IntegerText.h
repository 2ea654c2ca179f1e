#pragma once
// Reading an entry field as a signed 32-bit integer: leading blanks, an optional sign, then decimal
// digits or hexadecimal digits after "$" or "0x"; nothing may follow. Hexadecimal takes up to 32
// bits, so "$FFFFFFFF" reads as -1. Anything else throws EConvertError.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zov::demo {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int32_t StrToInt(std::string_view text);

}  // namespace zov::demo
