#pragma once
// Controller messages of the InterBus board and the decoding of the PCP confirmations.
//
// A message is 512 16-bit words in host order: word 0 the code, word 1 the number n of parameter
// words, then the parameters. Towards the board library every word is big-endian and the message
// is (n + 2) * 2 bytes long. These functions use no driver state, so the fuzz target and the tests
// reach them directly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/common/RecTel.h"

namespace zov {

struct TMbxMsg {
  static constexpr std::size_t Words = 512;
  static constexpr uint16_t MaxParams = 510;
  std::array<uint16_t, Words> W{};

  uint16_t code() const { return W[0]; }
  uint16_t count() const { return W[1]; }
  // Sets code and parameters; false (and nothing set) when there are more than MaxParams.
  bool set(uint16_t code, std::span<const uint16_t> params);
};
static_assert(sizeof(TMbxMsg) == 1024);

// Message codes.
namespace ibsmsg {
inline constexpr uint16_t AlarmStop = 0x1303;
inline constexpr uint16_t LoadConfiguration = 0x0710;
inline constexpr uint16_t StartDataTransfer = 0x0701;
inline constexpr uint16_t StopDataTransfer = 0x0702;
inline constexpr uint16_t ReadConfiguration = 0x0309;
inline constexpr uint16_t SetPcpValue = 0x0264;
inline constexpr uint16_t PcpInitiate = 0x008B;
inline constexpr uint16_t PcpIdentify = 0x0087;
inline constexpr uint16_t ReadMap = 0x0327;
inline constexpr uint16_t BusInfo = 0x032B;
inline constexpr uint16_t PcpRead = 0x0081;
inline constexpr uint16_t PcpWrite = 0x0082;
inline constexpr uint16_t PcpFrame = 0x0885;
inline constexpr uint16_t FrameIndication = 0x4885;
inline constexpr uint16_t AbortIndication = 0x488D;
inline constexpr uint16_t ResetIndication = 0x6342;
inline constexpr uint16_t Confirmation = 0x8000;  // added to a request's code
inline constexpr uint16_t FrameObject = 0x5FFB;
}  // namespace ibsmsg

uint16_t uSwap16(uint16_t value);

// Big-endian form of words 0 .. n + 1 into raw; the byte count, 0 when n exceeds the message or raw.
std::size_t MsgToRaw(const TMbxMsg& msg, std::span<uint8_t> raw);
// Host form of a raw message; false (msg unchanged) when raw is shorter than 4 bytes, or its count
// exceeds MaxParams or the bytes at hand.
bool RawToMsg(std::span<const uint8_t> raw, TMbxMsg& msg);

// Ack for a negative PCP confirmation: error class, error code, low byte of the additional code.
int32_t PcpErrorAck(uint8_t errClass, uint8_t errCode, uint8_t addCode);

// The three counted strings of an Identify confirmation from raw byte 8, joined with CR, cut to
// `limit` bytes and to what the message holds.
std::string IdentifyText(std::span<const uint8_t> raw, std::size_t limit = 63);

// Decodes a PCP confirmation (raw big-endian bytes, as many as were received) into tel, whose
// Service, IsRead and record are those of the pending request; funcCode is its function code for
// service 13. ReqId becomes 255 when the confirmation is not one for such a request.
void DecodePcpConfirmation(std::span<const uint8_t> raw, TRecTel& tel, uint8_t funcCode);

}  // namespace zov
