/*
 * Converts between telegram bytes and a readable text form for tests. tel parses text into bytes
 * and show renders bytes back as text, and both use kNames for the control characters, so show's
 * output parses back to the same bytes through tel.
 */
#pragma once
// Writes DIN 66019 II telegrams readably in tests: "{STX}G3FFFFFF85{ETX}z" with the control
// characters by name and any other byte as {hh}. Header-only, so the sim tests use it too.
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::testing {

inline constexpr std::array<std::pair<std::string_view, uint8_t>, 6> kNames{
    {{"STX", 0x02}, {"ETX", 0x03}, {"EOT", 0x04}, {"ENQ", 0x05}, {"ACK", 0x06}, {"NAK", 0x15}}};

inline std::vector<uint8_t> tel(std::string_view text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      out.push_back(static_cast<uint8_t>(text[i]));
      continue;
    }
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) throw std::invalid_argument("unclosed { in telegram text");
    const std::string_view name = text.substr(i + 1, close - i - 1);
    bool named = false;
    for (const auto& [n, v] : kNames) {
      if (n == name) {
        out.push_back(v);
        named = true;
      }
    }
    // Any other text in braces is read as hex, so {41} gives 0x41; std::stoul throws
    // std::invalid_argument on text that is not hex, including empty braces.
    if (!named) out.push_back(static_cast<uint8_t>(std::stoul(std::string(name), nullptr, 16)));
    // Jumps to the closing brace; the loop's increment then steps past it.
    i = close;
  }
  return out;
}

inline std::string show(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    bool named = false;
    for (const auto& [n, v] : kNames) {
      if (v == b) {
        s += "{" + std::string(n) + "}";
        named = true;
      }
    }
    if (named) continue;
    // A literal '{' is written as {7B}, because tel would otherwise read it as the start of a
    // name.
    if (b >= 0x20 && b < 0x7F && b != '{') {
      s += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "{%02X}", b);
      s += hex;
    }
  }
  return s;
}

}  // namespace zov::testing
