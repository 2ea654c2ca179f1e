#pragma once
// Profibus DP parameter records downloaded to the master card: the constant bus parameter set and the
// slave parameter sets generated from a slave description. Multi-byte values are high byte first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zov {

#pragma pack(push, 1)
// Description of one slave: ident number, configuration length (counting its own two bytes) and
// the configuration identifiers.
struct T_SLAVE_IDENT {
  uint8_t IdentNumber[2];
  uint8_t CfgLen[2];
  uint8_t Cfg[28];

  uint16_t identNumber() const { return static_cast<uint16_t>(IdentNumber[0] << 8 | IdentNumber[1]); }
  uint16_t cfgLength() const { return static_cast<uint16_t>(CfgLen[0] << 8 | CfgLen[1]); }
  void setIdentNumber(uint16_t v) {
    IdentNumber[0] = static_cast<uint8_t>(v >> 8);
    IdentNumber[1] = static_cast<uint8_t>(v);
  }
};
#pragma pack(pop)
static_assert(sizeof(T_SLAVE_IDENT) == 32 && offsetof(T_SLAVE_IDENT, CfgLen) == 2 && offsetof(T_SLAVE_IDENT, Cfg) == 4);

inline constexpr std::size_t BusParaSetLen = 66;
inline constexpr std::size_t SlaveParaSetRoom = 65;
inline constexpr std::size_t SlaveParaSetMax = 64;   // longest set the generator builds
inline constexpr std::size_t SlaveParaSetFixed = 47; // bytes of a set besides the configuration
inline constexpr std::size_t SlaveParaIdentAt = 22;  // ident number inside a slave set
inline constexpr std::size_t SlaveParaCfgAt = 25;    // configuration length field inside a slave set

using TSlaveParaSet = std::array<uint8_t, SlaveParaSetRoom>;

// The bus parameter template; a download copies it and sets the master address (byte 2) and the
// baud-rate code (byte 3) in the copy.
extern const std::array<uint8_t, BusParaSetLen> dp_bus_para_set;

// Ident numbers of the supported inverters: the default one (every generated set carries it, and
// only its slaves get DPV1 connections), and the three whose parameterisation faults are counted.
inline constexpr uint16_t PbsDefaultIdent = 0x0B6E;
inline constexpr std::array<uint16_t, 3> PbsAcceptedIdents{0x0B6E, 0x0B6F, 0x0B70};
bool isAcceptedIdent(uint16_t ident);

// The standard slave: default ident, 8 bytes in and out consistent (parameter channel), then 4 bytes
// output and 4 bytes input consistent (process data).
T_SLAVE_IDENT StandardSlaveIdent();

// Builds the slave parameter set of ident into set. A configuration too long for the 64-byte limit
// writes 0 into the length field and nothing else.
void GenerateSlaveParaSet(const T_SLAVE_IDENT& ident, std::span<uint8_t, SlaveParaSetRoom> set);

// Length of a generated set (its bytes 0-1).
inline std::size_t slaveParaSetLength(std::span<const uint8_t, SlaveParaSetRoom> set) {
  return static_cast<std::size_t>(set[0] << 8 | set[1]);
}

}  // namespace zov
