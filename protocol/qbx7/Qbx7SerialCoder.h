#pragma once
// QBX7 telegrams as the serial driver codes them: this side's request ids in the nibble its station
// role gives, service -1 carried as service 1, every request and answer layout, requests from the
// inverter decoded, and answers to them built.
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "protocol/common/RecTel.h"
#include "protocol/common/ServRec.h"

namespace zov {

class Qbx7SerialCoder {
 public:
  static constexpr std::size_t BufSize = 40;
  using TelBuf = std::array<uint8_t, BufSize>;

  // A request with ReqId in this side's nibble (high when Master): its length, or 0 when the service
  // has no request of that direction.
  static uint8_t BuildRequest(int32_t Service, bool Write, int32_t ReqId, bool Master, const TServRec& rec, TelBuf& out);

  // The answer to an inverter's request, ReqId in the requester's nibble (low when Master): its
  // length; 0 when the service has no answer layout; -1 when ReqId is not 1..15 (it would spill
  // into the other nibble).
  static int32_t BuildAnswer(int32_t Service, bool Write, int32_t ReqId, bool Master, int32_t Status, const TServRec& rec,
                             TelBuf& out);

  // Decodes the first len bytes of rx into tel (record cleared first): 0, or -300 for a telegram of
  // the wrong length, a wrong check byte or a service without such a telegram. sentAsParamWord
  // tells whether the pending request with an id was sent as service -1.
  static int32_t ArrayToRec(std::span<const uint8_t> rx, int32_t len, bool Master,
                            const std::function<bool(int32_t ReqId)>& sentAsParamWord, TRecTel& tel);

  // Length-table entry for a service byte, and the check byte over bytes 0..n.
  static uint16_t getTelRefLen(uint8_t serviceByte);
  static uint8_t bcc(std::span<const uint8_t> bytes, uint8_t n);
};

}  // namespace zov
