/*
 * Encodes requests and decodes answers of DIN 66019 II telegrams, whose numbers travel as
 * upper-case hex digits. ANSI_RecToArray writes a request in this order: the station selection,
 * then STX, service letter and id digit, then the service fields from encodeFields, then ETX or
 * ENQ and the BCC from ANSI_makebcc. The three checkers scan the receive buffer for an ACK, an
 * EOT/NAK or a complete STX..ETX+BCC frame and match it to the request by service letter and id
 * digit. Each checker removes the bytes it has handled from the front of the buffer. Data answers
 * are decoded by decodeFields through a FieldReader bounded at the ETX, into a copy that replaces
 * ServRec only when every field fit.
 */
#include "protocol/ansi/AnsiCoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "protocol/common/Types.h"

namespace zov {

namespace {

using namespace ansi;

// Digit value as the telegram reads it: character - '0', minus 7 more above 15, no mask.
int32_t digitValue(uint8_t c) {
  // 'A' gives 0x41-0x30 = 17, which is above 15, so 17-7 = 10; 'F' gives 15 and '9' gives 9.
  // Lower-case 'a' gives 49-7 = 42, because nothing masks the result.
  int32_t v = static_cast<int32_t>(c) - '0';
  if (v > 15) v -= 7;
  return v;
}

uint32_t readDigits(std::span<const uint8_t> digits) {
  uint32_t v = 0;
  // Each digit shifts the earlier ones up by 4 bits, so "1A" gives 1*16+10 = 26. Eight digits fill
  // all 32 bits.
  for (uint8_t c : digits) v = (v << 4) + static_cast<uint32_t>(digitValue(c));
  return v;
}

void enterDigits(std::span<uint8_t>& out, uint32_t value, std::size_t n) {
  // When out is too short, out keeps its position, so the caller's length (out.size() minus what
  // remains) counts only bytes that were actually written.
  if (out.size() < n) return;
  // Digit i takes nibble n-1-i, most significant first: the value 0x1A with n=4 gives
  // '0','0','1','A'.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(ANSI_itoa((value >> (4 * (n - 1 - i))) & 0xF));
  out = out.subspan(n);
}

// A full out drops the byte without a sign; callers see it only in the length they compute.
void put(std::span<uint8_t>& out, uint8_t b) {
  if (out.empty()) return;
  out[0] = b;
  out = out.subspan(1);
}

// Reads the fields of a data answer in order from the bytes before its ETX; any field that does not
// fit marks the answer as short.
class FieldReader {
 public:
  explicit FieldReader(std::span<const uint8_t> data) : data_(data) {}
  bool ok() const { return ok_; }

  uint8_t byte() { return static_cast<uint8_t>(digits(2)); }
  uint16_t word() { return static_cast<uint16_t>(digits(4)); }
  int32_t longword() { return static_cast<int32_t>(digits(8)); }
  uint8_t nibble() {
    // A missing status digit yields 0 and marks the answer short.
    auto s = take(1);
    return s.empty() ? 0 : ANSI_atoNib(static_cast<char>(s[0]));
  }
  void chars(char* dst, std::size_t n) {
    auto s = take(n);
    // When the characters are missing, dst keeps its old contents.
    if (!s.empty()) std::memcpy(dst, s.data(), n);
  }
  // A counted text: the 2-digit length, then the characters, at most the field's capacity and never
  // past the ETX.
  template <std::size_t N>
  void counted(TCountedStr<N>& field) {
    const std::size_t announced = byte();
    // When the two length digits are missing, the field keeps its old text.
    if (!ok_) return;
    // The announced length is cut to the capacity and to what is left: with 30 announced, N = 20
    // and 12 bytes left, 12 are copied. A text shorter than announced does not mark the answer
    // short.
    const std::size_t n = std::min({announced, N, data_.size() - pos_});
    std::memcpy(field.Chars, data_.data() + pos_, n);
    field.Len = static_cast<uint8_t>(n);
    pos_ += n;
  }

 private:
  std::span<const uint8_t> take(std::size_t n) {
    // Testing size()-pos_ cannot wrap because pos_ never passes size(). Once ok_ is false, every
    // later take returns empty, so the remaining fields read 0 and the answer counts as short.
    if (!ok_ || data_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  uint32_t digits(std::size_t n) {
    auto s = take(n);
    return s.empty() ? 0 : readDigits(s);
  }

  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Decodes the fields of one service into rec; false when the service has no data answer.
bool decodeFields(int32_t service, TServRec& rec, FieldReader& r) {
  // The fields are read in the order they stand in the answer, so each case must list them in
  // telegram order. ANSI_ArrayToRec also calls this with an empty reader, only to learn from the
  // return value whether the service has a data answer.
  switch (service) {
    case -1:
      rec.modify<TSrvParamWord>([&](auto& l) {
        l.Address = r.word();
        l.Data = static_cast<int16_t>(r.word());
      });
      return true;
    case 0:
    case 1:
      rec.modify<TSrvValueMask>([&](auto& l) { l.Data = r.longword(); });
      return true;
    case 2:
      rec.modify<TSrvLimits>([&](auto& l) {
        l.LowLimit = r.longword();
        l.HighLimit = r.longword();
      });
      return true;
    case 3:
      rec.modify<TSrvDefault>([&](auto& l) { l.DefaultValue = r.longword(); });
      return true;
    case 4:
      rec.modify<TSrvProperties>([&](auto& l) {
        l.Property1 = static_cast<uint32_t>(r.longword());
        l.Property2 = static_cast<uint32_t>(r.longword());
      });
      return true;
    case 5:
      rec.modify<TSrvScaling>([&](auto& l) {
        l.Divisor = static_cast<int16_t>(r.word());
        l.Multiplier = static_cast<int16_t>(r.word());
        l.Offset = static_cast<int16_t>(r.word());
        l.Flags = r.word();
      });
      return true;
    case 6:
    case 11:
      rec.modify<TSrvName>([&](auto& l) { r.counted(l.ParamName); });
      return true;
    case 7:
      rec.modify<TSrvIndexes>([&](auto& l) {
        l.IndexDis = r.word();
        l.CntDis = r.word();
        l.IndexCV = r.word();
        l.CntCV = r.word();
      });
      return true;
    case 8:
      rec.modify<TSrvSegText>([&](auto& l) {
        l.Data = r.longword();
        l.DataType = r.byte();
        r.chars(l.SegCode.Chars, 5);
        l.SegCode.Len = 5;
      });
      return true;
    case 9:
      rec.modify<TSrvText>([&](auto& l) {
        l.Data = r.longword();
        l.DataType = r.byte();
        r.counted(l.Text);
      });
      return true;
    case 10:
      rec.modify<TSrvInfo>([&](auto& l) {
        l.InfoIndex = r.byte();
        r.chars(l.Txt, 3);
        l.PropWord = r.word();
        l.HPara = r.byte();
        l.Cnt = static_cast<int8_t>(r.byte());
      });
      return true;
    case 12:
      rec.modify<TSrvTextDef>([&](auto& l) {
        l.Data = r.longword();
        l.CntSub = r.byte();
        r.counted(l.Text);
      });
      return true;
    case 16:
    case 48:
      rec.modify<TSrvPd32>([&](auto& l) {
        l.PD1 = r.longword();
        l.PD2 = r.longword();
        l.PDStatus = r.nibble();
      });
      return true;
    case 17:
    case 49:
      rec.modify<TSrvPd16>([&](auto& l) {
        l.PD1 = static_cast<int16_t>(r.word());
        l.PD2 = static_cast<int16_t>(r.word());
        l.PD3 = static_cast<int16_t>(r.word());
        l.PD4 = static_cast<int16_t>(r.word());
        l.PDStatus = r.nibble();
      });
      return true;
    case 18:
      rec.modify<TSrvPdStamp>([&](auto& l) {
        l.TimeStamp = r.word();
        l.PD1 = r.longword();
        l.PD2 = r.longword();
        l.PD3 = static_cast<int16_t>(r.word());
        l.PD4 = static_cast<int16_t>(r.word());
      });
      return true;
    case 50:
      rec.modify<TSrvPdParam>([&](auto& l) {
        l.PD1 = r.longword();
        l.PD2 = static_cast<int16_t>(r.word());
        l.PD3 = static_cast<int16_t>(r.word());
        l.Data = r.longword();
        // Status and address share one field: in the answer that position holds the status nibble.
        l.Address = r.nibble();  // the status stands where a request carries the address
      });
      return true;
    default:
      return false;
  }
}

// Writes the request data of a service; false when the service and direction have no request.
bool encodeFields(int32_t service, bool isWrite, const TServRec& rec, std::span<uint8_t>& out) {
  // An ActiveSet of 1 is sent as 0, and every other value as 1.
  const auto setByte = [](uint8_t activeSet) -> uint8_t { return activeSet == 1 ? 0 : 1; };
  // The language is a single digit taken from the low 4 bits.
  const auto language = [&](uint8_t lang) { put(out, static_cast<uint8_t>(ANSI_itoa(lang & 0x0F))); };
  switch (service) {
    case -1: {
      const auto l = rec.as<TSrvParamWord>();
      ANSI_enter_word(out, l.Address);
      if (isWrite) ANSI_enter_word(out, l.Data);
      return true;
    }
    case 0:
    case 32: {
      const auto l = rec.as<TSrvValueMask>();
      ANSI_enter_word(out, l.Address);
      // Service 32 never carries Data, even when it is written; only service 0 writes it.
      if (isWrite && service == 0) ANSI_enter_long(out, l.Data);
      ANSI_enter_byte(out, l.SetMask);
      return true;
    }
    case 1:
    case 33: {
      const auto l = rec.as<TSrvValueSet>();
      ANSI_enter_word(out, l.Address);
      if (isWrite && service == 1) ANSI_enter_long(out, l.Data);
      ANSI_enter_byte(out, setByte(l.ActiveSet));
      return true;
    }
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 10:
      if (isWrite) return false;
      ANSI_enter_word(out, rec.as<TSrvParamWord>().Address);
      return true;
    case 6:
    case 11: {
      if (isWrite) return false;
      const auto l = rec.as<TSrvName>();
      ANSI_enter_word(out, l.Address);
      language(l.Language);
      return true;
    }
    case 8: {
      if (isWrite) return false;
      const auto l = rec.as<TSrvSegText>();
      ANSI_enter_word(out, l.TextIndex);
      ANSI_enter_word(out, l.SubIndex);
      language(l.Language);
      return true;
    }
    case 9: {
      if (isWrite) return false;
      const auto l = rec.as<TSrvText>();
      ANSI_enter_word(out, l.TextIndex);
      ANSI_enter_byte(out, l.DefIndex);
      ANSI_enter_byte(out, l.SubIndex);
      language(l.Language);
      return true;
    }
    case 12: {
      if (isWrite) return false;
      const auto l = rec.as<TSrvTextDef>();
      ANSI_enter_word(out, l.TextIndex);
      ANSI_enter_byte(out, l.DefIndex);
      language(l.Language);
      return true;
    }
    case 16:
    case 48: {
      // A read of 16 sends no fields but is still a valid request, while a read of 48 is refused.
      if (!isWrite) return service == 16;  // a read of 16 carries no data; 48 is write-only
      const auto l = rec.as<TSrvPd32>();
      ANSI_enter_long(out, l.PD1);
      ANSI_enter_long(out, l.PD2);
      return true;
    }
    case 17:
    case 49: {
      if (!isWrite) return service == 17;
      const auto l = rec.as<TSrvPd16>();
      ANSI_enter_word(out, l.PD1);
      ANSI_enter_word(out, l.PD2);
      ANSI_enter_word(out, l.PD3);
      ANSI_enter_word(out, l.PD4);
      return true;
    }
    case 18:
      // Service 18 can only be read, and its request has no fields.
      return !isWrite;
    case 50: {
      if (!isWrite) return false;
      const auto l = rec.as<TSrvPdParam>();
      ANSI_enter_long(out, l.PD1);
      ANSI_enter_word(out, l.PD2);
      ANSI_enter_word(out, l.PD3);
      ANSI_enter_word(out, l.Address);
      ANSI_enter_long(out, l.Data);
      return true;
    }
    default:
      return false;
  }
}

// Removes the first n of count bytes from the front of buf.
void consume(std::span<uint8_t> buf, uint8_t& count, std::size_t n) {
  // Count is clamped to the buffer and the rest is moved to the front: with count 10 and n 4,
  // bytes 4..9 move to 0..5 and count becomes 6.
  const std::size_t have = std::min<std::size_t>(count, buf.size());
  n = std::min(n, have);
  std::memmove(buf.data(), buf.data() + n, have - n);
  count = static_cast<uint8_t>(have - n);
}

std::size_t usable(std::span<uint8_t> buf, uint8_t count) { return std::min<std::size_t>(count, buf.size()); }

}  // namespace

// ---- module functions ----

char ANSI_itoa(uint8_t value) {
  // 10 + '0' gives ':' (0x3A), which is above '9', so 7 is added and the result is 'A'. 15 gives
  // 'F' and 16 gives 'G'.
  uint8_t c = static_cast<uint8_t>(value + '0');
  if (c > '9') c = static_cast<uint8_t>(c + 7);
  return static_cast<char>(c);
}

uint8_t ANSI_atoNib(char c) { return static_cast<uint8_t>(digitValue(static_cast<uint8_t>(c)) & 0x0F); }

uint8_t ANSI_atob(std::span<const uint8_t, 2> digits) { return static_cast<uint8_t>(readDigits(digits)); }
uint16_t ANSI_atow(std::span<const uint8_t, 4> digits) { return static_cast<uint16_t>(readDigits(digits)); }
int32_t ANSI_atol(std::span<const uint8_t, 8> digits) { return static_cast<int32_t>(readDigits(digits)); }

void ANSI_enter_byte(std::span<uint8_t>& out, uint8_t value) { enterDigits(out, value, 2); }
void ANSI_enter_word(std::span<uint8_t>& out, int32_t value) {
  enterDigits(out, static_cast<uint32_t>(value) & 0xFFFF, 4);
}
void ANSI_enter_long(std::span<uint8_t>& out, int32_t value) { enterDigits(out, static_cast<uint32_t>(value), 8); }

uint8_t ANSI_makebcc(std::span<const uint8_t> Telegram) {
  // The block starts after an STX or at the service letter, within the first 21 bytes.
  const std::size_t window = std::min<std::size_t>(21, Telegram.size());
  std::size_t start = window;
  for (std::size_t i = 0; i < window; ++i) {
    if (Telegram[i] == STX) {
      start = i + 1;
      break;
    }
    if (Telegram[i] > 'F') {
      start = i;
      break;
    }
  }
  uint8_t bcc = 0;
  // At most 51 bytes are summed, and the ETX or ENQ itself is included in the XOR.
  const std::size_t end = std::min<std::size_t>(Telegram.size(), start + 51);
  for (std::size_t i = start; i < end; ++i) {
    bcc ^= Telegram[i];
    if (Telegram[i] == ETX || Telegram[i] == ENQ) break;
  }
  // A result below 0x20 is lifted by 0x20, for example 0x05 becomes 0x25.
  return bcc < 0x20 ? static_cast<uint8_t>(bcc + 0x20) : bcc;
}

bool ANSI_checkbcc(std::span<const uint8_t> Answer) {
  uint8_t bcc = 0;
  // Index 0, the STX, is left out of the check; the ETX is XORed in before it is tested.
  for (std::size_t i = 1; i < Answer.size(); ++i) {
    bcc ^= Answer[i];
    if (Answer[i] == ETX) {
      if (i + 1 >= Answer.size()) return true;
      if (bcc < 0x20) bcc = static_cast<uint8_t>(bcc + 0x20);
      // The sense is inverted: true means the received BCC does not match.
      return Answer[i + 1] != bcc;
    }
  }
  return true;
}

// ---- coder methods ----

int32_t AnsiCoder::ANSI_RecToArray(int32_t Service, int32_t ReqId, int32_t Station, const TServRec& ServRec,
                                   bool IsWrite, std::span<uint8_t, ansi::MaxRequest> out) {
  const TServRec rec = ServRec;
  std::span<uint8_t> w = out;
  // A station selection is EOT followed by the station as two digits.
  if (Station >= 0) {
    put(w, EOT);
    ANSI_enter_byte(w, static_cast<uint8_t>(Station));
  }
  // Service -2 is a bare poll: the station selection and ENQ, with no BCC. Asking to write it
  // gives -104.
  if (Service == -2) {
    if (IsWrite) return rc::InvalidService;
    put(w, ENQ);
    return static_cast<int32_t>(out.size() - w.size());
  }
  if (IsWrite) put(w, STX);
  if (Service >= 0) {
    // The letter is 'G' plus the service, so 0 gives 'G' and 3 gives 'J'. Only the low 4 bits of
    // ReqId become the id digit.
    put(w, static_cast<uint8_t>('G' + Service));
    put(w, static_cast<uint8_t>(ANSI_itoa(static_cast<uint8_t>(ReqId) & 0x0F)));
  }
  if (!encodeFields(Service, IsWrite, rec, w)) return rc::InvalidService;
  put(w, IsWrite ? ETX : ENQ);
  // A read of service -1 ends in ENQ with no BCC. For station 3 it is EOT '0' '3', four address
  // digits and ENQ, 8 bytes. A read of service 3 for station 1 with id 2 is EOT '0' '1' 'J' '2',
  // four digits, ENQ and BCC, 11 bytes.
  if (IsWrite || Service >= 0) {
    const std::size_t len = out.size() - w.size();
    put(w, ANSI_makebcc(std::span<const uint8_t>(out.data(), len)));
  }
  return static_cast<int32_t>(out.size() - w.size());
}

int32_t AnsiCoder::ANSI_ArrayToRec(int32_t Service, TServRec& ServRec, std::span<const uint8_t> Answer) {
  // The probe works on a copy, so the empty reader's zeros never reach ServRec.
  TServRec probe = ServRec;
  FieldReader none({});
  if (!decodeFields(Service, probe, none)) return -1;
  // The search starts at byte 1 so that the leading STX is passed over.
  const auto etx = std::find(Answer.begin() + std::min<std::size_t>(1, Answer.size()), Answer.end(), ETX);
  if (etx == Answer.end()) return rc::InvalidTelegram;
  // A service -1 answer has no letter and id, so its data starts right after the STX; other
  // answers also skip the letter and id. Bytes between the last field and the ETX are ignored.
  const std::size_t dataStart = Service == -1 ? 1 : 3;
  const std::size_t etxPos = static_cast<std::size_t>(etx - Answer.begin());
  if (etxPos < dataStart) return rc::InvalidTelegram;
  FieldReader reader(Answer.subspan(dataStart, etxPos - dataStart));
  TServRec decoded = ServRec;
  // Decoding goes into a copy, which is committed only when the reader stayed ok.
  decodeFields(Service, decoded, reader);
  if (!reader.ok()) return rc::InvalidTelegram;
  ServRec = decoded;
  return 0;
}

int32_t AnsiCoder::ANSI_CheckRspACK(std::span<uint8_t> Buf, uint8_t& Count, uint8_t ReqId) {
  const std::size_t n = usable(Buf, Count);
  for (std::size_t i = 0; i < n; ++i) {
    // An STX before any ACK means a data answer comes first, so this checker leaves the buffer for
    // ANSI_CheckRspSTX.
    if (Buf[i] == STX) return 0;
    if (Buf[i] == ACK) {
      int32_t result;
      // An ACK at position 0 has no id digit before it, so it matches only a request without an id
      // (ReqId 0).
      if (i == 0)
        result = ReqId == 0 ? 1 : 2;
      else
        result = Buf[i - 1] == static_cast<uint8_t>(ANSI_itoa(ReqId)) ? 1 : 2;
      // Everything through the ACK is removed, including any bytes in front of it.
      consume(Buf, Count, i + 1);
      return result;
    }
  }
  return 0;
}

int32_t AnsiCoder::ANSI_CheckRspEOTNAK(std::span<uint8_t> Buf, uint8_t& Count, uint8_t ReqId, int32_t& ErrCode) {
  const std::size_t n = usable(Buf, Count);
  for (std::size_t i = 0; i < n; ++i) {
    if (Buf[i] == STX) return 0;
    // An EOT or NAK at position 0 is skipped, since its error digit must come before it.
    if (i == 0 || (Buf[i] != EOT && Buf[i] != NAK)) continue;
    int32_t result;
    const uint8_t id = static_cast<uint8_t>(ANSI_itoa(ReqId));
    // With only the error digit before the EOT/NAK, the answer matches only ReqId 0. Otherwise the
    // byte two places back must be the id digit.
    if ((i >= 2 && Buf[i - 2] != id) || (i == 1 && ReqId != 0)) {
      result = 2;
    } else {
      // For example '2','5',NAK with ReqId 2 gives ErrCode 5 and result 1. Error digit 0, or a
      // non-hex byte, gives -2.
      ErrCode = digitValue(Buf[i - 1]);
      result = ErrCode >= 1 && ErrCode <= 15 ? 1 : -2;
    }
    consume(Buf, Count, i + 1);
    return result;
  }
  return 0;
}

int32_t AnsiCoder::ANSI_CheckRspSTX(std::span<uint8_t> Buf, uint8_t& Count, uint8_t ReqId, TServRec& ServRec,
                                    int32_t Service) {
  const std::size_t n = usable(Buf, Count);
  std::optional<std::size_t> stx;
  std::size_t etx = 0;
  bool found = false;
  // A later STX replaces an earlier one, so the frame starts at the last STX before the ETX. An
  // ETX counts only once the BCC byte after it has arrived.
  for (std::size_t i = 0; i < n && !found; ++i) {
    if (Buf[i] == STX) {
      stx = i;
    } else if (Buf[i] == ETX && stx && i + 1 < n) {
      etx = i;
      found = true;
    }
  }
  if (!found) return 0;
  // The answer runs from the STX through the BCC, which is etx+2-stx bytes.
  const auto answer = std::span<const uint8_t>(Buf.data() + *stx, etx + 2 - *stx);
  int32_t result;
  if (ANSI_checkbcc(answer)) {
    result = -1;
  } else if (answer[1] < 'G') {
    result = Service == -1 && ANSI_ArrayToRec(-1, ServRec, answer) == 0 ? 1 : -2;
  } else if (answer[1] - 'G' != Service || answer[2] != static_cast<uint8_t>(ANSI_itoa(ReqId))) {
    result = 2;
  } else {
    result = ANSI_ArrayToRec(Service, ServRec, answer) == 0 ? 1 : -2;
  }
  // The frame and any bytes before it are removed whatever the result, including on a BCC error or
  // a foreign answer.
  consume(Buf, Count, etx + 2);
  return result;
}

}  // namespace zov
