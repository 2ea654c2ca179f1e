#pragma once
// The 92-byte telegram record: every answer, every request from an inverter and every result of a
// blocking call is delivered in this form.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "protocol/common/ServRec.h"

namespace zov {

#pragma pack(push, 1)
struct TRecTel {
  int32_t ReqId = 0;
  int32_t InvAdr = 0;
  int32_t Service = 0;
  int32_t Ack = 0;
  bool IsRead = false;
  bool IsRequest = false;  // true only for a request that an inverter sent
  uint8_t Filler[2] = {};  // never written, never read
  TServRec ServRec;
};
#pragma pack(pop)

static_assert(sizeof(bool) == 1);
static_assert(sizeof(TRecTel) == 92 && std::is_standard_layout_v<TRecTel> && std::is_trivially_copyable_v<TRecTel>);
static_assert(offsetof(TRecTel, ReqId) == 0 && offsetof(TRecTel, InvAdr) == 4 && offsetof(TRecTel, Service) == 8 &&
              offsetof(TRecTel, Ack) == 12 && offsetof(TRecTel, IsRead) == 16 && offsetof(TRecTel, IsRequest) == 17 &&
              offsetof(TRecTel, ServRec) == 20);

// Telegrams compare equal when every byte but the filler does.
inline bool sameTelegram(const TRecTel& a, const TRecTel& b) {
  return a.ReqId == b.ReqId && a.InvAdr == b.InvAdr && a.Service == b.Service && a.Ack == b.Ack &&
         a.IsRead == b.IsRead && a.IsRequest == b.IsRequest && a.ServRec == b.ServRec;
}

}  // namespace zov
