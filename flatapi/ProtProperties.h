#pragma once
// The line settings record of the flat interface, applied to and read from the selector's property
// objects. Only the fields of the selected line are read or written.
#include <cstdint>

#include "flatapi/olvane.h"

namespace zov {

class TProtSel;

// The flat interface reads the low byte of its byte-sized arguments and fields.
inline uint8_t LowByte(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF); }

void SetProtProperties(TProtSel& sel, const TProtPropRec& rec);
void GetProtProperties(TProtSel& sel, TProtPropRec& rec);
// 1 when the line of selector 1..4 is open, else 0.
int32_t GetProtState(TProtSel& sel, uint8_t selector);

}  // namespace zov
