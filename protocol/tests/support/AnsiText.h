#pragma once
// Writes DIN 66019 II telegrams readably in tests: "{STX}G3FFFFFF85{ETX}z" with the control
// characters by name and any other byte as {hh}.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zov::testing {

std::vector<uint8_t> tel(std::string_view text);
// The reverse, for failure messages.
std::string show(const std::vector<uint8_t>& bytes);

}  // namespace zov::testing
