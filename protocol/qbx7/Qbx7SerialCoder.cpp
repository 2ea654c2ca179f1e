/*
 * Codes QBX7 serial telegrams. Byte 0 holds a request id in one nibble and byte 1 the service with
 * its answer and write flags. The data written or read by qbx7::putData or getData follows, then a
 * status byte in answers, then a closing check byte. Both builders clear the 40-byte buffer, write
 * the header and data, and end through finish, which yields the length. ArrayToRec checks the
 * length and check byte, then fills the record or maps a service 1 answer back to -1.
 */
#include "protocol/qbx7/Qbx7SerialCoder.h"

#include "protocol/qbx7/Qbx7Coder.h"
#include "protocol/qbx7/Qbx7Payload.h"
#include "protocol/common/Types.h"

namespace zov {
namespace {

// Keeps the id's low four bits and moves them to the high nibble for the master: id 1 gives 0x10
// as master and 0x01 as slave.
uint8_t ownNibble(int32_t id, bool master) {
  const auto n = static_cast<uint8_t>(id & 0x0F);
  return master ? static_cast<uint8_t>(n << 4) : n;
}

// Writes the check byte over bytes 0..end-1 into out[end] and returns the full length, end + 1.
uint8_t finish(Qbx7SerialCoder::TelBuf& out, std::size_t end) {
  out[end] = QBX7_makebcc(out, static_cast<uint8_t>(end - 1));
  return static_cast<uint8_t>(end + 1);
}

}  // namespace

uint8_t Qbx7SerialCoder::BuildRequest(int32_t Service, bool Write, int32_t ReqId, bool Master, const TServRec& rec,
                                      TelBuf& out) {
  out.fill(0);
  TServRec sent = rec;
  int32_t wire = Service;
  if (Service == -1) {
    // A parameter by its address goes out as service 1 with set byte 1 and the 16-bit value widened.
    const auto w = rec.as<TSrvParamWord>();
    TSrvValueSet v = TServRec{}.as<TSrvValueSet>();
    v.Address = w.Address;
    v.Data = w.Data;
    v.ActiveSet = 0;  // selector byte 1
    sent.assign(v);
    wire = 1;
  }
  if (wire < 0 || wire > Qbx7ServiceMask) return 0;
  out[0] = ownNibble(ReqId, Master);
  out[1] = static_cast<uint8_t>(wire | (Write ? Qbx7WriteBit : 0));
  const std::size_t end = qbx7::putData(Write ? qbx7::Kind::WriteReq : qbx7::Kind::ReadReq, wire, sent, out);
  return end == 0 ? 0 : finish(out, end);
}

int32_t Qbx7SerialCoder::BuildAnswer(int32_t Service, bool Write, int32_t ReqId, bool Master, int32_t Status,
                                     const TServRec& rec, TelBuf& out) {
  out.fill(0);
  if (Service < 0 || Service > Qbx7ServiceMask) return 0;
  if (ReqId < 1 || ReqId > 15) return -1;
  // An answer carries the requester's id in the nibble opposite to our own, so as master the
  // inverter's id 3 goes out as 0x03.
  out[0] = ownNibble(ReqId, !Master);
  out[1] = static_cast<uint8_t>(Service | Qbx7AnswerBit | (Write ? Qbx7WriteBit : 0));
  std::size_t end = 2;
  // Any write up to 33 is answered with its status alone, whatever its number.
  if (!(Write && Service <= 33)) {
    end = qbx7::putData(Write ? qbx7::Kind::WriteRsp : qbx7::Kind::ReadRsp, Service, rec, out);
    if (end == 0) return 0;
  }
  out[end] = static_cast<uint8_t>(Status);
  return finish(out, end + 1);
}

int32_t Qbx7SerialCoder::ArrayToRec(std::span<const uint8_t> rx, int32_t len, bool Master,
                                    const std::function<bool(int32_t)>& sentAsParamWord, TRecTel& tel) {
  if (len < 2 || static_cast<std::size_t>(len) > rx.size()) return rc::InvalidTelegram;
  const auto t = rx.first(static_cast<std::size_t>(len));
  const bool answer = (t[1] & Qbx7AnswerBit) != 0;
  const bool highNibble = answer == Master;  // our requests' ids sit high when we are master
  tel.ReqId = highNibble ? t[0] >> 4 : t[0] & 0x0F;
  tel.IsRequest = !answer;
  tel.IsRead = (t[1] & Qbx7WriteBit) == 0;
  tel.Service = t[1] & Qbx7ServiceMask;
  tel.InvAdr = 0;
  tel.ServRec = TServRec{};
  // Qbx7ExpectedLen gives -1 while a length byte is still missing and 0 for a service without such
  // a telegram; the lower bound refuses both.
  const int32_t expected = Qbx7ExpectedLen(t);
  if (expected < 3 || expected >= Qbx7LenLimit || expected != len) return rc::InvalidTelegram;
  if (bcc(t, static_cast<uint8_t>(len - 2)) != t[t.size() - 1]) return rc::InvalidTelegram;
  const uint8_t status = t[t.size() - 2];
  // A service 1 answer becomes -1 only when the caller says that id went out as -1. Its value is
  // the big-endian word at bytes 4 and 5.
  if (answer && tel.Service == 1 && sentAsParamWord && sentAsParamWord(tel.ReqId)) {
    tel.Service = -1;
    if (tel.IsRead) tel.ServRec.modify<TSrvParamWord>([&](auto& l) { l.Data = static_cast<int16_t>(getword(t.subspan(4))); });
    tel.Ack = status;
    return rc::Ok;
  }
  qbx7::getData(qbx7::kindOf(t[1]), tel.Service, t, tel.ServRec);
  if (answer) tel.Ack = status;
  return rc::Ok;
}

uint16_t Qbx7SerialCoder::getTelRefLen(uint8_t serviceByte) { return Qbx7TableEntry(serviceByte); }

uint8_t Qbx7SerialCoder::bcc(std::span<const uint8_t> bytes, uint8_t n) { return QBX7_makebcc(bytes, n); }

}  // namespace zov
