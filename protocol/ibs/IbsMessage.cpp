/*
 * Converts controller messages between the host-order word array and the big-endian bytes the
 * board library takes, and decodes PCP confirmations received as raw bytes. MsgToRaw and RawToMsg
 * check the count in word 1 against both the message's capacity and the byte buffer before
 * touching any word. DecodePcpConfirmation reads the header bytes and maps a nonzero error class
 * through PcpErrorAck. Otherwise it writes the value or the data bytes into the pending telegram's
 * record, using IdentifyText for identify answers. No state is kept between calls.
 */
#include "protocol/ibs/IbsMessage.h"

#include <algorithm>

#include "protocol/common/Types.h"

namespace zov {

namespace {
// Reads past the end as 0, so a short negative confirmation without byte 9 yields additional code
// 0 instead of a read out of bounds.
uint8_t at(std::span<const uint8_t> raw, std::size_t i) { return i < raw.size() ? raw[i] : 0; }
}  // namespace

// The size check comes before any write, so a refused call leaves W as it was. With 510
// parameters, words 2..511 fill the array exactly. Words past the new count keep their old values.
bool TMbxMsg::set(uint16_t code, std::span<const uint16_t> params) {
  if (params.size() > MaxParams) return false;
  W[0] = code;
  W[1] = static_cast<uint16_t>(params.size());
  std::copy(params.begin(), params.end(), W.begin() + 2);
  return true;
}

// Swaps the two bytes, e.g. 0x1234 becomes 0x3412.
uint16_t uSwap16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

// Code, count and n parameters take two bytes each, high byte first: n = 4 gives (4 + 2) * 2 = 12
// bytes. Both checks run before the loop, so every raw index stays inside the span.
std::size_t MsgToRaw(const TMbxMsg& msg, std::span<uint8_t> raw) {
  const std::size_t n = msg.count();
  const std::size_t bytes = (n + 2) * 2;
  if (n > TMbxMsg::MaxParams || bytes > raw.size()) return 0;
  for (std::size_t k = 0; k < n + 2; ++k) {
    raw[2 * k] = static_cast<uint8_t>(msg.W[k] >> 8);
    raw[2 * k + 1] = static_cast<uint8_t>(msg.W[k]);
  }
  return bytes;
}

// The count comes from bytes 2 and 3. All checks run before the first write, so msg stays
// unchanged on failure. Bytes past (n + 2) * 2 are ignored.
bool RawToMsg(std::span<const uint8_t> raw, TMbxMsg& msg) {
  if (raw.size() < 4) return false;
  const std::size_t n = (std::size_t{raw[2]} << 8) | raw[3];
  if (n > TMbxMsg::MaxParams || (n + 2) * 2 > raw.size()) return false;
  for (std::size_t k = 0; k < n + 2; ++k) msg.W[k] = static_cast<uint16_t>((raw[2 * k] << 8) | raw[2 * k + 1]);
  return true;
}

// Only error classes 6 and 8 are told apart. Under class 6 the error code chooses, and the
// additional code matters only for codes 3 and 5. Under class 8 only the additional code counts.
// Every other combination gives ServiceNotAvailable.
int32_t PcpErrorAck(uint8_t errClass, uint8_t errCode, uint8_t addCode) {
  if (errClass == 6) {
    switch (errCode) {
      case 2: return ack::DeviceNotReady;
      case 3: return addCode == 0x30 ? ack::InvalidPassword : ack::ReadOnly;
      case 4: return ack::InvalidParamAddress;
      case 5:
        switch (addCode) {
          case 0x10: return ack::InvalidData;
          case 0x11: return ack::InvalidParamAddress;
          case 0x14: return ack::DeviceNotReady;
          default: return ack::ServiceNotAvailable;
        }
      case 6:
      case 7: return ack::InvalidParamAddress;
      case 8: return ack::InvalidData;
      default: return ack::ServiceNotAvailable;
    }
  }
  if (errClass == 8) {
    switch (addCode) {
      case 0x22: return ack::Busy;
      case 0x30: return ack::InvalidData;
      case 0x33: return ack::InvalidSetSelector;
      case 0x34: return ack::NotPossible;
      case 0x41: return ack::InvalidData;
      default: return ack::ServiceNotAvailable;
    }
  }
  return ack::ServiceNotAvailable;
}

// Each string is a length byte followed by its bytes. pos advances by the declared length even
// when fewer bytes were copied, so a string cut off by the end of raw ends the loop. The CR is
// added only while text is still below limit.
std::string IdentifyText(std::span<const uint8_t> raw, std::size_t limit) {
  std::string text;
  std::size_t pos = 8;
  for (int i = 0; i < 3 && pos < raw.size() && text.size() < limit; ++i) {
    if (i > 0) text += '\r';
    const std::size_t len = raw[pos++];
    const std::size_t n = std::min({len, raw.size() - pos, limit - text.size()});
    text.append(reinterpret_cast<const char*>(raw.data() + pos), n);
    pos += len;
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Layout used: byte 1 is the low byte of the confirmation code, byte 4 the request id, byte 6 the
// error class, byte 7 the error code, and byte 9 the additional code or the data length. Data
// starts at byte 10.
void DecodePcpConfirmation(std::span<const uint8_t> raw, TRecTel& tel, uint8_t funcCode) {
  if (raw.size() < 8) {
    tel.ReqId = 255;
    return;
  }
  const uint8_t code = raw[1];
  tel.ReqId = raw[4];
  tel.IsRequest = false;
  // The low byte 0x82 is PcpWrite plus Confirmation; any other code counts as a read.
  tel.IsRead = code != 0x82;
  tel.Ack = ack::Success;
  const uint8_t errClass = raw[6];
  if (errClass != 0) {
    tel.Ack = PcpErrorAck(errClass, raw[7], at(raw, 9));
    return;
  }
  const uint8_t len = at(raw, 9);
  if (tel.Service == -1) {
    if (!tel.IsRead) return;
    int32_t value = -1;
    // Length 1 takes byte 10, length 2 takes bytes 10 and 11, and length 4 takes only the low word
    // in bytes 12 and 13 (12 34 56 78 gives 0x5678). Other lengths, or too few bytes, leave value
    // at -1 and Data unchanged.
    if (len == 1 && raw.size() > 10) value = raw[10];
    else if (len == 2 && raw.size() > 11) value = (raw[10] << 8) | raw[11];
    else if (len == 4 && raw.size() > 13) value = (raw[12] << 8) | raw[13];
    if (value >= 0)
      tel.ServRec.modify<TSrvParamWord>([&](TSrvParamWord& p) { p.Data = static_cast<int16_t>(value); });
    return;
  }
  if (tel.Service == 13) {
    if (!tel.IsRead) return;
    if (funcCode == static_cast<uint8_t>(TServ13Func::fktVarAccess)) {
      tel.ServRec.modify<TSrvFunc>([&](TSrvFunc& f) {
        // Only the bytes the message holds are taken.
        const std::size_t avail = raw.size() > 10 ? raw.size() - 10 : 0;
        // Capped at 63 bytes, at the declared length and at what follows byte 10.
        const std::size_t n = std::min<std::size_t>({len, 63, avail});
        f.DLen = static_cast<uint8_t>(n);
        std::copy_n(raw.begin() + 10, n, f.DataBytes);
      });
    } else if (funcCode == static_cast<uint8_t>(TServ13Func::fktVfdIdentify)) {
      const std::string text = IdentifyText(raw);
      tel.ServRec.modify<TSrvFunc>([&](TSrvFunc& f) {
        f.DLen = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), f.DataBytes);
      });
    }
    return;
  }
  // Any other service is not a PCP confirmation for the pending request, so it is marked as not
  // taken.
  tel.ReqId = 255;
}

}  // namespace zov
