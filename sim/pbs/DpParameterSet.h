#pragma once
// The one part of a DP parameter set that both the simulated card and the simulated slave read: the
// configuration identifiers. Bytes 25-26 give their length (high byte first) counting the two length
// bytes themselves; the identifiers follow from byte 27.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zov::sim {

// The configuration identifiers of a parameter set, or nothing when the set does not hold them whole.
inline std::optional<std::span<const uint8_t>> configurationOf(std::span<const uint8_t> set) {
  if (set.size() < 27) return std::nullopt;
  const std::size_t c = static_cast<std::size_t>(set[25] << 8 | set[26]);
  if (c < 2 || 25 + c > set.size()) return std::nullopt;
  return set.subspan(27, c - 2);
}

}  // namespace zov::sim
