#pragma once
// QBX7 telegrams, fieldbus form: the coder methods that the driver base offers (they use no driver
// state), the four length tables and the module helpers.
//
// A telegram: request-id byte, service byte (bits 0-5 service, $40 write, $80 answer), the data of
// the service big-endian, in answers the status byte, and last the XOR of all bytes before it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/common/RecTel.h"
#include "protocol/common/ServRec.h"

namespace zov {

// Length of every telegram by service number (bits 0-5 of the service byte). Below 256: the whole
// length. 256 or more: a telegram with a counted string, whose length byte sits at position
// (entry >> 8); the whole length is that byte plus (entry & $FF). 0: no such telegram.
extern const std::array<uint16_t, 64> Qbx7RspRdLen;  // answers to reads
extern const std::array<uint16_t, 64> Qbx7RspWrLen;  // answers to writes
extern const std::array<uint16_t, 64> Qbx7ReqRdLen;  // read requests
extern const std::array<uint16_t, 64> Qbx7ReqWrLen;  // write requests

inline constexpr std::size_t Qbx7MaxTelLen = 38;     // longest telegram built (strings cut to 24)
inline constexpr int32_t Qbx7LenLimit = 48;          // an expected length from here on is invalid
inline constexpr std::size_t Qbx7StrMax = 24;        // characters of a counted string on the wire

inline constexpr uint8_t Qbx7WriteBit = 0x40;
inline constexpr uint8_t Qbx7AnswerBit = 0x80;
inline constexpr uint8_t Qbx7ServiceMask = 0x3F;

// The table entry for a service byte.
uint16_t Qbx7TableEntry(uint8_t serviceByte);
// Expected whole length of the telegram in `received` (at least the service byte): -1 while the
// length byte of its counted string has not been received, 0 when the service has no such telegram.
int32_t Qbx7ExpectedLen(std::span<const uint8_t> received);

// XOR of bytes 0 to n (n + 1 bytes); stops at the end of the span.
uint8_t QBX7_makebcc(std::span<const uint8_t> bytes, uint8_t n);

// Byte readers; each reads at the start of the span, which must hold the bytes read.
uint8_t getbyte(std::span<const uint8_t> p);
uint16_t getword(std::span<const uint8_t> p);  // first byte high
uint32_t getlong(std::span<const uint8_t> p);  // first byte highest
// Appends the six characters at p, bytes of 0 included (fewer when the span is shorter).
void getDisplString(std::span<const uint8_t> p, std::string& s);
// Copies the counted string at p (length byte, then its characters), cut to the capacity of `out`
// and to the bytes that the span holds.
template <std::size_t N>
void getCVString(std::span<const uint8_t> p, TCountedStr<N>& out) {
  if (p.empty()) {
    out.Len = 0;
    return;
  }
  const std::size_t n = std::min<std::size_t>({p[0], N, p.size() - 1});
  for (std::size_t i = 0; i < n; ++i) out.Chars[i] = static_cast<char>(p[1 + i]);
  out.Len = static_cast<uint8_t>(n);
}

class Qbx7Coder {
 public:
  // Builds a request with the id in the high nibble into buf: the telegram's length, -104 when the
  // service has no such request in this form, -300 when buf cannot hold the telegram.
  int32_t QBX7_RecToArray(int32_t Service, int32_t ReqId, const TServRec& ServRec, bool Write,
                          std::span<uint8_t> buf) const;
  // Decodes the answer held in the first RxLen bytes of rx into Tel: 0 decoded (Ack -11 and the data
  // untouched when the check byte fails), -104 not an answer, -300 invalid telegram. InvAdr and the
  // record fields the telegram does not carry keep their values.
  int32_t QBX7_ArrayToRec(TRecTel& Tel, int32_t RxLen, std::span<const uint8_t> rx) const;
};

}  // namespace zov
