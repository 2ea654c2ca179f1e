#pragma once
// Service records for requests, filled in the layout of their service.
#include <cstdint>

#include "protocol/common/ServRec.h"

namespace zov::testsupport {

// Services 0 and 32 (and the value of 1 and 33, whose selector byte sits where the mask does).
inline TServRec valueRec(uint16_t address, uint8_t setMask = 1, int32_t data = 0) {
  TServRec rec;
  rec.modify<TSrvValueMask>([&](TSrvValueMask& l) {
    l.Address = address;
    l.SetMask = setMask;
    l.Data = data;
  });
  return rec;
}

// Services 6 and 11.
inline TServRec nameRec(uint16_t address, uint8_t language) {
  TServRec rec;
  rec.modify<TSrvName>([&](TSrvName& l) {
    l.Address = address;
    l.Language = language;
  });
  return rec;
}

// Service -1.
inline TServRec wordRec(uint16_t address, int16_t data = 0) {
  TServRec rec;
  rec.modify<TSrvParamWord>([&](TSrvParamWord& l) {
    l.Address = address;
    l.Data = data;
  });
  return rec;
}

// Services 16 and 48.
inline TServRec pdRec(int32_t pd1, int32_t pd2) {
  TServRec rec;
  rec.modify<TSrvPd32>([&](TSrvPd32& l) {
    l.PD1 = pd1;
    l.PD2 = pd2;
  });
  return rec;
}

}  // namespace zov::testsupport
