#include "protocol/pbs/PbsParaSet.h"

#include <algorithm>

namespace zov {

namespace {
constexpr std::array<uint8_t, BusParaSetLen> makeBusParaSet() {
  std::array<uint8_t, BusParaSetLen> s{};
  auto put16 = [&](std::size_t at, uint16_t v) {
    s[at] = static_cast<uint8_t>(v >> 8);
    s[at + 1] = static_cast<uint8_t>(v);
  };
  put16(0, BusParaSetLen);
  s[2] = 0;     // master address
  s[3] = 2;     // baud-rate code
  put16(4, 200);  // slot time
  put16(6, 11);   // min T_SDR
  put16(8, 100);  // max T_SDR
  s[10] = 0;      // T_QUI
  s[11] = 1;      // T_SET
  const uint32_t ttr = 100000;
  for (std::size_t i = 0; i < 4; ++i) s[12 + i] = static_cast<uint8_t>(ttr >> (24 - 8 * i));
  s[16] = 1;   // gap update factor
  s[17] = 32;  // highest station address
  s[18] = 1;   // max retry limit
  s[19] = 0;   // bus parameter flags
  put16(20, 1);    // min slave interval
  put16(22, 500);  // poll time-out
  put16(24, 100);  // data control time
  return s;
}
}  // namespace

const std::array<uint8_t, BusParaSetLen> dp_bus_para_set = makeBusParaSet();

bool isAcceptedIdent(uint16_t ident) {
  return std::find(PbsAcceptedIdents.begin(), PbsAcceptedIdents.end(), ident) != PbsAcceptedIdents.end();
}

T_SLAVE_IDENT StandardSlaveIdent() {
  T_SLAVE_IDENT id{};
  id.setIdentNumber(PbsDefaultIdent);
  id.CfgLen[0] = 0;
  id.CfgLen[1] = 5;
  id.Cfg[0] = 0xB7;
  id.Cfg[1] = 0xA3;
  id.Cfg[2] = 0x93;
  return id;
}

void GenerateSlaveParaSet(const T_SLAVE_IDENT& ident, std::span<uint8_t, SlaveParaSetRoom> set) {
  const std::size_t c = ident.cfgLength();
  if (c + SlaveParaSetFixed > SlaveParaSetMax) {
    set[0] = 0;
    set[1] = 0;
    return;
  }
  const std::size_t len = c + SlaveParaSetFixed;
  std::fill(set.begin(), set.end(), uint8_t{0});
  set[0] = static_cast<uint8_t>(len >> 8);
  set[1] = static_cast<uint8_t>(len);
  set[2] = 0xE0;  // slave flags
  set[3] = 0;     // slave type
  set[16] = 0;    // parameter data length, counting itself
  set[17] = 9;
  set[18] = 0x38;  // station status of the parameter telegram
  set[19] = 1;     // watchdog factors
  set[20] = 0x32;
  set[21] = 11;    // min T_SDR
  set[SlaveParaIdentAt] = ident.IdentNumber[0];
  set[SlaveParaIdentAt + 1] = ident.IdentNumber[1];
  set[24] = 0;     // group ident
  // The configuration length field and the identifiers as they stand: c bytes from byte 2 of ident.
  const auto* from = reinterpret_cast<const uint8_t*>(&ident) + offsetof(T_SLAVE_IDENT, CfgLen);
  std::copy_n(from, c, set.begin() + SlaveParaCfgAt);
  std::size_t at = SlaveParaCfgAt + c;
  // Address table, then slave user data, each with a length word counting itself.
  set[at + 1] = 4;
  at += 4;
  set[at + 1] = 18;
}

}  // namespace zov
