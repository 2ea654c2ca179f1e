#pragma once
// DIN 66019 II telegram coder: the methods that the driver base offers (they use no driver state)
// and the module functions for digits and block check characters.
//
// Every function that reads received bytes is handed their length: nothing ever reads past what
// arrived, and an answer too short for the layout of its service is refused (-300) instead of being
// decoded from the bytes behind it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/common/ServRec.h"

namespace zov {

namespace ansi {
inline constexpr uint8_t STX = 0x02;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t EOT = 0x04;
inline constexpr uint8_t ENQ = 0x05;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15;
// The longest request: a write of service 50 with station selection.
inline constexpr std::size_t MaxRequest = 36;
// Receive buffer of the DIN 66019 II drivers.
inline constexpr std::size_t RxBufSize = 120;
}  // namespace ansi

class AnsiCoder {
 public:
  // Builds a request into out. Station -1: no station selection. Returns the length, or -104 for a
  // service or direction without a request (out may then hold the station selection, STX and letter).
  static int32_t ANSI_RecToArray(int32_t Service, int32_t ReqId, int32_t Station, const TServRec& ServRec,
                                 bool IsWrite, std::span<uint8_t, ansi::MaxRequest> out);
  // Decodes a data answer that begins with its STX and holds Answer.size() received bytes.
  // 0 on success; -1 for a service without a data answer (nothing written); -300 when the answer
  // has no ETX or its fields do not fit before the ETX (nothing written).
  static int32_t ANSI_ArrayToRec(int32_t Service, TServRec& ServRec, std::span<const uint8_t> Answer);

  // The answer checkers. Buf holds Count received bytes (Count is clamped to Buf's size); what a
  // checker consumes is removed from the front and Count lowered. Results: 0 nothing complete of this
  // kind, 1 the answer of this request, 2 an answer to another request, -1 BCC wrong (STX only),
  // -2 invalid. ReqId 0 stands for a request without id digit.
  static int32_t ANSI_CheckRspACK(std::span<uint8_t> Buf, uint8_t& Count, uint8_t ReqId);
  static int32_t ANSI_CheckRspEOTNAK(std::span<uint8_t> Buf, uint8_t& Count, uint8_t ReqId, int32_t& ErrCode);
  static int32_t ANSI_CheckRspSTX(std::span<uint8_t> Buf, uint8_t& Count, uint8_t ReqId, TServRec& ServRec,
                                  int32_t Service);
};

// BCC of a request telegram: from the byte after the STX, or from the service letter, through the
// first ETX or ENQ; results below $20 get $20 added.
uint8_t ANSI_makebcc(std::span<const uint8_t> Telegram);
// Given a data answer from its STX: true when the byte after the first ETX is NOT the block's BCC
// (also when there is no ETX, or nothing after it).
bool ANSI_checkbcc(std::span<const uint8_t> Answer);
// 0..15 as '0'..'9', 'A'..'F' (larger values give the characters that follow).
char ANSI_itoa(uint8_t value);
// One hex digit to 0..15 (masked to 4 bits).
uint8_t ANSI_atoNib(char c);
// Upper-case hex digits, most significant first (digits are not masked, so lower case misreads).
uint8_t ANSI_atob(std::span<const uint8_t, 2> digits);
uint16_t ANSI_atow(std::span<const uint8_t, 4> digits);
int32_t ANSI_atol(std::span<const uint8_t, 8> digits);
// Write 2, 4 (low 16 bits) or 8 digits and advance out past them; nothing is written when out is
// too short.
void ANSI_enter_byte(std::span<uint8_t>& out, uint8_t value);
void ANSI_enter_word(std::span<uint8_t>& out, int32_t value);
void ANSI_enter_long(std::span<uint8_t>& out, int32_t value);

}  // namespace zov
