/*
 * Converts between byte vectors and hex text for test telegrams. hex reads each blank-separated
 * token in base 16 and keeps its low byte, so "1FF" gives FF, and toHex writes two upper-case
 * digits per byte, separated by single blanks.
 */
#pragma once
// Telegrams written as hex text in tests: "50 00 12 34".
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace zov::testsupport {

inline std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string toHex(const uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace zov::testsupport
