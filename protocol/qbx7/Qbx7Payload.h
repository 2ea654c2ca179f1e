#pragma once
// The data of every QBX7 service in each of the four kinds of telegram, shared by the fieldbus and
// the serial form of the coder. The data starts at position 2; the status byte and the check byte
// are the callers' business.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/common/ServRec.h"

namespace zov::qbx7 {

enum class Kind : uint8_t { ReadReq, WriteReq, ReadRsp, WriteRsp };

constexpr Kind kindOf(uint8_t serviceByte) {
  const bool write = (serviceByte & 0x40) != 0;
  if (serviceByte & 0x80) return write ? Kind::WriteRsp : Kind::ReadRsp;
  return write ? Kind::WriteReq : Kind::ReadReq;
}

// Writes the data of `service` of this kind from rec at position 2 of out and returns the position
// behind it; 0 when the kind has no layout for the service. out must hold 40 bytes.
std::size_t putData(Kind kind, int32_t service, const TServRec& rec, std::span<uint8_t, 40> out);

// Reads the data of `service` of this kind from a telegram whose length has been checked against
// the tables, into the record fields that the telegram carries. False when there is no layout.
bool getData(Kind kind, int32_t service, std::span<const uint8_t> tel, TServRec& rec);

}  // namespace zov::qbx7
