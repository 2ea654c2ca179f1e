/*
 * Turns service records into monitor lines of " / "-separated "Name: value" fields. ShowReqData
 * and ShowRspData switch on the service number, read the record through that service's struct and
 * assemble the line from small helpers. Data values come out in decimal, or with hex as
 * "h"-suffixed hexadecimal through HexOrDecText. Masks, properties, flags and addresses are always
 * hexadecimal with "hex". A service without a layout gives no line, and ErrorText turns an Ack or
 * error code into its text.
 */
#include "demo/MonitorText.h"

#include <array>
#include <cstdio>
#include <utility>

namespace zov::demo {

namespace {

std::string hexDigits(uint32_t v, int minDigits) {
  char buf[16];
  // Uppercase, zero-padded to minDigits and longer where the value needs it; 0x1F with 4 gives
  // "001F".
  std::snprintf(buf, sizeof buf, "%0*X", minDigits, v);
  return buf;
}

// H4, H2, H8: the value widened without sign.
std::string H(uint32_t v, int minDigits) { return hexDigits(v, minDigits) + "hex"; }
// HA: the 16-bit address widened with its sign, then as H4.
std::string HA(uint16_t address) { return H(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(address))), 4); }
std::string D(int64_t v) { return std::to_string(v); }
// HD and HDu follow the hex choice, while H always writes hexadecimal.
std::string HD(int32_t v, bool hex) { return MonitorText::HexOrDecText(v, hex); }
// An unsigned field of up to 16 bits fits a signed 32-bit value unchanged.
std::string HDu(uint16_t v, bool hex) { return MonitorText::HexOrDecText(static_cast<int32_t>(v), hex); }

// A counted string at offset: its characters as far as they lie inside the record.
std::string S(const TServRec& r, std::size_t offset) {
  // The first byte is the length; room counts the bytes after it up to the record's end, so a
  // length running past the end is cut there. The characters are copied by count, NUL bytes
  // included.
  const std::size_t len = r.Bytes[offset];
  const std::size_t room = TServRec::Size - offset - 1;
  return std::string(reinterpret_cast<const char*>(r.data() + offset + 1), std::min(len, room));
}

std::string funcData(const TServRec& r) {
  const auto f = r.as<TSrvFunc>();
  std::string s = "Index: " + D(f.ObjIndex) + " / Subindex: " + D(f.SubIndex) + " / Len: " + D(f.DLen) + " / Data: ";
  // Bytes beyond MaxFuncData are not shown, however large DLen is; each shown byte reads as
  // "0Ah,", the last one with a comma too.
  const std::size_t n = std::min<std::size_t>(f.DLen, MonitorText::MaxFuncData);
  for (std::size_t i = 0; i < n; ++i) s += hexDigits(f.DataBytes[i], 2) + "h,";
  return s;
}

std::string pd32(const TServRec& r, bool hex) {
  const auto p = r.as<TSrvPd32>();
  return "PD1: " + HD(p.PD1, hex) + " / PD2: " + HD(p.PD2, hex);
}

std::string pd16(const TServRec& r, bool hex) {
  const auto p = r.as<TSrvPd16>();
  return "PD1: " + HD(p.PD1, hex) + " / PD2: " + HD(p.PD2, hex) + " / PD3: " + HD(p.PD3, hex) +
         " / PD4: " + HD(p.PD4, hex);
}

std::string pdStamp(const TServRec& r, bool hex) {
  const auto p = r.as<TSrvPdStamp>();
  // The time stamp is an unsigned 16-bit field and goes through HDu, the process data through HD.
  return "Tstamp: " + HDu(p.TimeStamp, hex) + " / PD1: " + HD(p.PD1, hex) + " / PD2: " + HD(p.PD2, hex) +
         " / PD3: " + HD(p.PD3, hex) + " / PD4: " + HD(p.PD4, hex);
}

std::string indexes(const TSrvIndexes& x) {
  return "IndexDis: " + D(x.IndexDis) + " / CntDis: " + D(x.CntDis) + " / IndexCV: " + D(x.IndexCV) +
         " / CntCv: " + D(x.CntCV);
}

std::string info(const TSrvInfo& x) {
  // Txt is copied in its whole declared size, not up to a terminator.
  return "Index: " + D(x.InfoIndex) + " / Txt: " + std::string(x.Txt, sizeof x.Txt) + " / Property: " +
         H(x.PropWord, 4) + " / Hpara: " + D(x.HPara) + " / Cnt: " + D(x.Cnt);
}

std::string addr(const TServRec& r) { return "Address: " + HA(r.as<TSrvParamWord>().Address); }

}  // namespace

std::string MonitorText::ErrorText(int32_t Code) {
  // Searched linearly by code; a code not listed, as 15, reads "code15" with no blank.
  static constexpr std::array<std::pair<int32_t, const char*>, 29> texts{{
      {-400, "-400 no data available"},
      {-300, "-300 invalid telegram received"},
      {-105, "-105 system error"},
      {-104, "-104 invalid service"},
      {-103, "-103 invalid inverter address"},
      {-102, "-102 invalid invoke id"},
      {-101, "-101 protocol not ready"},
      {-100, "-100 channel closed"},
      {-11, "-11 BCC error"},
      {-10, "-10 timeout"},
      {-9, "-9 overrun error"},
      {-8, "-8 framing error"},
      {-7, "-7 parity error"},
      {0, "0 OK"},
      {1, "1 device not ready"},
      {2, "2 invalid address or password"},
      {3, "3 invalid data"},
      {4, "4 parameter read only"},
      {5, "5 bcc error"},
      {6, "6 inverter busy"},
      {7, "7 service not available"},
      {8, "8 invalid password"},
      {9, "9 invalid frame"},
      {10, "10 invalid character"},
      {11, "11 invalid set selector"},
      {12, "12 invalid language selector"},
      {13, "13 invalid address"},
      {14, "14 operation not possible"},
      {16, "16 (offline)"},
  }};
  for (const auto& [code, text] : texts)
    if (code == Code) return text;
  return "code" + std::to_string(Code);
}

std::string MonitorText::HexOrDecText(int32_t Value, bool hex) {
  // Negative values show their 32-bit pattern: -1 gives "FFFFFFFFh", and 10 gives "0Ah".
  if (hex) return hexDigits(static_cast<uint32_t>(Value), 2) + "h";
  return std::to_string(Value);
}

std::optional<std::string> MonitorText::ShowReqData(int32_t Service, const TServRec& r, bool hex) {
  switch (Service) {
    // Service -1 reads the record as TSrvParamWord: an address and one data value.
    case -1: return addr(r) + " / Data: " + HD(r.as<TSrvParamWord>().Data, hex);
    case 0: {
      const auto x = r.as<TSrvValueMask>();
      // The set mask is always two or more hex digits with "hex"; the data follows the hex choice.
      return addr(r) + " / Setmask: " + H(x.SetMask, 2) + " / Data: " + HD(x.Data, hex);
    }
    case 1: {
      const auto x = r.as<TSrvValueSet>();
      return addr(r) + " / Activeset: " + D(x.ActiveSet) + " / Data: " + HD(x.Data, hex);
    }
    case 2: {
      const auto x = r.as<TSrvLimits>();
      return addr(r) + " / Lowlimit: " + HD(x.LowLimit, hex) + " / Highlimit: " + HD(x.HighLimit, hex);
    }
    case 3: return addr(r) + " / Defaultvalue: " + HD(r.as<TSrvDefault>().DefaultValue, hex);
    case 4: {
      const auto x = r.as<TSrvProperties>();
      return addr(r) + " / Property 1: " + H(x.Property1, 8) + " / Property 2: " + H(x.Property2, 8);
    }
    case 5: {
      const auto x = r.as<TSrvScaling>();
      return addr(r) + " / Divisor: " + HD(x.Divisor, hex) + " / Multip.: " + HD(x.Multiplier, hex) +
             " / Offset: " + HD(x.Offset, hex) + " / Flags: " + H(x.Flags, 4);
    }
    // Services 6 and 11 share the name layout.
    case 6:
    case 11:
      return addr(r) + " / Lng: " + D(r.as<TSrvName>().Language) + " / Name: " + S(r, offsetof(TSrvName, ParamName));
    case 7: return addr(r) + " / " + indexes(r.as<TSrvIndexes>());
    case 8: {
      const auto x = r.as<TSrvSegText>();
      return "Index: " + D(x.TextIndex) + " / Subindex: " + D(x.SubIndex) + " / Lng: " + D(x.Language) +
             " / Data: " + HD(x.Data, hex) + " / Type: " + D(x.DataType) +
             " / Segcode: " + S(r, offsetof(TSrvSegText, SegCode));
    }
    case 9: {
      const auto x = r.as<TSrvText>();
      return "Index: " + D(x.TextIndex) + " / Defindex: " + D(x.DefIndex) + " / Subindex: " + D(x.SubIndex) +
             " / Lng: " + D(x.Language) + " / Data: " + HD(x.Data, hex) + " / Type: " + D(x.DataType) +
             " / Text: " + S(r, offsetof(TSrvText, Text));
    }
    case 10: return addr(r) + " / " + info(r.as<TSrvInfo>());
    case 12: {
      const auto x = r.as<TSrvTextDef>();
      return "Index: " + D(x.TextIndex) + " / Defindex: " + D(x.DefIndex) + " / Lng: " + D(x.Language) +
             " / Data: " + HD(x.Data, hex) + " / CntSub: " + D(x.CntSub) +
             " / Text: " + S(r, offsetof(TSrvTextDef, Text));
    }
    case 13: return funcData(r);
    // Each pair shares one process-data layout: 16 and 48 the two-value one, 17 and 49 the
    // four-value one.
    case 16:
    case 48: return pd32(r, hex);
    case 17:
    case 49: return pd16(r, hex);
    case 18: return pdStamp(r, hex);
    // Services 32 and 33 carry only the mask or the set, no data.
    case 32: return addr(r) + " / Setmask: " + H(r.as<TSrvValueMask>().SetMask, 2);
    case 33: return addr(r) + " / Activeset: " + D(r.as<TSrvValueSet>().ActiveSet);
    case 50: {
      const auto x = r.as<TSrvPdParam>();
      // The address comes from the struct already read, so addr is not used here.
      return "Address: " + HA(x.Address) + " / Data: " + HD(x.Data, hex) + " / PD1: " + HD(x.PD1, hex) +
             " / PD2: " + HD(x.PD2, hex) + " / PD3: " + HD(x.PD3, hex);
    }
    // Services without a layout here, as 14 or 15, give no line.
    default: return std::nullopt;
  }
}

std::optional<std::string> MonitorText::ShowRspData(int32_t Service, const TServRec& r, bool hex) {
  switch (Service) {
    case -1: return "Data: " + HD(r.as<TSrvParamWord>().Data, hex);
    // Responses of services 0 and 1 both read Data through the value-mask layout.
    case 0:
    case 1: return "Data: " + HD(r.as<TSrvValueMask>().Data, hex);
    case 2: {
      const auto x = r.as<TSrvLimits>();
      return "Lowlimit: " + HD(x.LowLimit, hex) + " / Highlimit: " + HD(x.HighLimit, hex);
    }
    case 3: return "Defaultvalue: " + HD(r.as<TSrvDefault>().DefaultValue, hex);
    case 4: {
      const auto x = r.as<TSrvProperties>();
      return "Property 1: " + H(x.Property1, 8) + " / Property 2: " + H(x.Property2, 8);
    }
    case 5: {
      const auto x = r.as<TSrvScaling>();
      // The response's scaling values are always decimal, whatever hex says; the request shows
      // them through HD.
      return "Divisor: " + D(x.Divisor) + " / Multip.: " + D(x.Multiplier) + " / Offset: " + D(x.Offset) +
             " / Flags: " + H(x.Flags, 4);
    }
    case 6:
    // The whole line, "Name: " included, is cut to NameLineMax characters.
    case 11: return ("Name: " + S(r, offsetof(TSrvName, ParamName))).substr(0, NameLineMax);
    case 7: return indexes(r.as<TSrvIndexes>());
    // Responses of the text services show only data, type and text, without the indexes and
    // language that the request carries.
    case 8: {
      const auto x = r.as<TSrvSegText>();
      return "Data: " + HD(x.Data, hex) + " / Type: " + D(x.DataType) +
             " / Segcode: " + S(r, offsetof(TSrvSegText, SegCode));
    }
    case 9: {
      const auto x = r.as<TSrvText>();
      return "Data: " + HD(x.Data, hex) + " / Type: " + D(x.DataType) + " / Text: " + S(r, offsetof(TSrvText, Text));
    }
    case 10: return info(r.as<TSrvInfo>());
    case 12: {
      const auto x = r.as<TSrvTextDef>();
      return "Data: " + HD(x.Data, hex) + " / CntSub: " + D(x.CntSub) + " / Text: " + S(r, offsetof(TSrvTextDef, Text));
    }
    case 13: return funcData(r);
    case 16:
    case 48: return pd32(r, hex);
    case 17:
    case 49: return pd16(r, hex);
    case 18: return pdStamp(r, hex);
    case 50: {
      const auto x = r.as<TSrvPdParam>();
      return "Data: " + HD(x.Data, hex) + " / PD1: " + HD(x.PD1, hex) + " / PD2: " + HD(x.PD2, hex) +
             " / PD3: " + HD(x.PD3, hex);
    }
    default: return std::nullopt;
  }
}

}  // namespace zov::demo
