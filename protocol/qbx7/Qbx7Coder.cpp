/*
 * Builds the fieldbus length tables from one list at compile time and uses them to work out how
 * long an incoming telegram must be. It also computes the XOR check byte and converts between
 * telegrams and service records. QBX7_RecToArray writes the two header bytes, lets qbx7::putData
 * fill in the data and appends the check byte. QBX7_ArrayToRec checks the header, the length and
 * the check byte before qbx7::getData reads the data and the status byte is taken as Ack.
 */
#include "protocol/qbx7/Qbx7Coder.h"

#include <algorithm>

#include "protocol/qbx7/Qbx7Payload.h"
#include "protocol/common/Types.h"

namespace zov {
namespace {

struct Entry {
  int service;
  uint16_t rspRd, rspWr, reqRd, reqWr;
};

// Each row gives the four lengths of one service, and services not listed stay 0 in every column.
// Example of a coded entry: 0x0205 for a service 6 read answer means the string's length byte sits
// at position 2, and the telegram is that byte plus 5 (2 header bytes, the length byte, the status
// and the check byte).
constexpr Entry kLengths[] = {
    {0, 8, 4, 6, 10},          {1, 8, 4, 6, 10},          {2, 12, 4, 5, 13},  {3, 8, 4, 5, 9},
    {4, 12, 4, 5, 13},         {5, 12, 4, 5, 13},         {6, 0x0205, 4, 6, 0x0507},
    {7, 12, 4, 5, 13},         {8, 14, 4, 8, 18},         {9, 0x070A, 4, 8, 0x0C0E},
    {10, 12, 4, 5, 13},        {11, 0x0205, 4, 6, 0x0507}, {12, 0x070A, 4, 7, 0x0B0D},
    {16, 12, 4, 3, 11},        {17, 12, 4, 3, 11},        {18, 18, 4, 3, 17},
    {32, 4, 4, 6, 6},          {33, 4, 4, 6, 6},          {48, 12, 12, 11, 11},
    {49, 12, 12, 11, 11},      {50, 16, 16, 17, 17},
};

// Scatters one field of every row into a 64-slot array indexed by service number. It is constexpr,
// so the four tables are filled at compile time. Every service number in the list must stay below
// 64.
constexpr std::array<uint16_t, 64> column(uint16_t Entry::*field) {
  std::array<uint16_t, 64> t{};
  for (const Entry& e : kLengths) t[static_cast<std::size_t>(e.service)] = e.*field;
  return t;
}

}  // namespace

extern constexpr std::array<uint16_t, 64> Qbx7RspRdLen = column(&Entry::rspRd);
extern constexpr std::array<uint16_t, 64> Qbx7RspWrLen = column(&Entry::rspWr);
extern constexpr std::array<uint16_t, 64> Qbx7ReqRdLen = column(&Entry::reqRd);
extern constexpr std::array<uint16_t, 64> Qbx7ReqWrLen = column(&Entry::reqWr);

// The answer bit chooses between the answer and request tables, then the write bit chooses between
// read and write.
uint16_t Qbx7TableEntry(uint8_t serviceByte) {
  const std::size_t service = serviceByte & Qbx7ServiceMask;
  const bool write = (serviceByte & Qbx7WriteBit) != 0;
  if (serviceByte & Qbx7AnswerBit) return write ? Qbx7RspWrLen[service] : Qbx7RspRdLen[service];
  return write ? Qbx7ReqWrLen[service] : Qbx7ReqRdLen[service];
}

// Example: a read answer to service 9 has entry 0x070A. With 20 at position 7 the result is 20 +
// 10 = 30, and while only 7 bytes are in it is -1.
int32_t Qbx7ExpectedLen(std::span<const uint8_t> received) {
  if (received.size() < 2) return -1;
  const uint16_t entry = Qbx7TableEntry(received[1]);
  if (entry < 256) return entry;
  const std::size_t p = entry >> 8;
  if (p >= received.size()) return -1;
  return received[p] + (entry & 0xFF);
}

uint8_t QBX7_makebcc(std::span<const uint8_t> bytes, uint8_t n) {
  uint8_t x = 0;
  const std::size_t end = std::min<std::size_t>(std::size_t{n} + 1, bytes.size());
  for (std::size_t i = 0; i < end; ++i) x ^= bytes[i];
  return x;
}

uint8_t getbyte(std::span<const uint8_t> p) { return p[0]; }
uint16_t getword(std::span<const uint8_t> p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t getlong(std::span<const uint8_t> p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void getDisplString(std::span<const uint8_t> p, std::string& s) {
  const std::size_t n = std::min<std::size_t>(6, p.size());
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(p[i]));
}

namespace {
// These are the services whose requests this fieldbus form builds: reads 0-12, 18, 32 and 33, and
// writes 0-12, 16-18, 32, 33, 48 and 49. Service 50 is refused either way, and so are read
// requests for 16 and 17.
bool fieldbusBuilds(int32_t service, bool write) {
  const bool params = service >= 0 && service <= 12;
  if (!write) return params || service == 18 || service == 32 || service == 33;
  return params || (service >= 16 && service <= 18) || service == 32 || service == 33 || service == 48 || service == 49;
}
}  // namespace

int32_t Qbx7Coder::QBX7_RecToArray(int32_t Service, int32_t ReqId, const TServRec& ServRec, bool Write,
                                   std::span<uint8_t> buf) const {
  if (!fieldbusBuilds(Service, Write)) return rc::InvalidService;
  std::array<uint8_t, 40> tel{};
  // Only the low four bits of ReqId are kept, so ids 1 and 17 give the same byte.
  tel[0] = static_cast<uint8_t>((ReqId & 0x0F) << 4);
  tel[1] = static_cast<uint8_t>(Service | (Write ? Qbx7WriteBit : 0));
  // putData returns the position just past the data, which is where the check byte goes. Example:
  // a read request for service 0 carries the address and the mask, so pos is 5, the check byte
  // lands at 5 and the length is 6, as Qbx7ReqRdLen[0] says.
  const std::size_t pos = qbx7::putData(Write ? qbx7::Kind::WriteReq : qbx7::Kind::ReadReq, Service, ServRec, tel);
  // Passing pos - 1 as n makes the XOR cover bytes 0 to pos - 1, which is every byte before the
  // check byte.
  tel[pos] = QBX7_makebcc(tel, static_cast<uint8_t>(pos - 1));
  const std::size_t len = pos + 1;
  // The telegram is built in the local array first, so buf is left untouched when it is too short.
  if (buf.size() < len) return rc::InvalidTelegram;
  std::copy_n(tel.begin(), len, buf.begin());
  return static_cast<int32_t>(len);
}

int32_t Qbx7Coder::QBX7_ArrayToRec(TRecTel& Tel, int32_t RxLen, std::span<const uint8_t> rx) const {
  // Never read past what was received.
  if (RxLen < 2 || static_cast<std::size_t>(RxLen) > rx.size()) return rc::InvalidTelegram;
  const auto tel = rx.first(static_cast<std::size_t>(RxLen));
  if ((tel[1] & Qbx7AnswerBit) == 0) return rc::InvalidService;
  // The header fields are written before the length check, so they are set even when the telegram
  // is then rejected as invalid.
  Tel.ReqId = tel[0] >> 4;
  Tel.IsRequest = false;
  Tel.IsRead = (tel[1] & Qbx7WriteBit) == 0;
  Tel.Service = tel[1] & Qbx7ServiceMask;
  const int32_t expected = Qbx7ExpectedLen(tel);
  // The received count must equal the table's length exactly. A service with no such answer gives
  // 0 and is rejected here too.
  if (expected < 3 || expected >= Qbx7LenLimit || expected != RxLen) return rc::InvalidTelegram;
  // Takes the XOR of every byte except the last and compares it with the last byte.
  if (QBX7_makebcc(tel, static_cast<uint8_t>(RxLen - 2)) != tel[tel.size() - 1]) {
    Tel.Ack = rc::BlockCheckError;
    return rc::Ok;
  }
  if (Tel.Service == 50) return rc::Ok;  // accepted, but only the header is taken
  qbx7::getData(Tel.IsRead ? qbx7::Kind::ReadRsp : qbx7::Kind::WriteRsp, Tel.Service, tel, Tel.ServRec);
  // The status is the byte just before the check byte. For service 50 and for a failed check, Ack
  // keeps whatever value it had.
  Tel.Ack = tel[tel.size() - 2];
  return rc::Ok;
}

}  // namespace zov
