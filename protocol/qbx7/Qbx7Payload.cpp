/*
 * Lays out the data part of every QBX7 service telegram in both directions: the bytes between the
 * two header bytes and the status or check byte. Put and Get are big-endian cursors that start at
 * position 2. The request and answer functions switch on the service number to write or read the
 * record's fields in wire order. putData and getData pick the layout for a read or write request
 * or answer and report whether the service has one. Process data and the write answers to 48-50
 * share the read answer's layout.
 */
#include "protocol/qbx7/Qbx7Payload.h"

#include <algorithm>

namespace zov::qbx7 {
namespace {

// Big-endian writer behind the header.
struct Put {
  // The caller's fixed 40-byte buffer. pos ends as the index just after the last byte put, which
  // putData returns.
  std::span<uint8_t, 40> out;
  std::size_t pos = 2;
  void u8(uint32_t v) { out[pos++] = static_cast<uint8_t>(v); }
  // Writes the higher byte first: u16(0x1234) writes 0x12 then 0x34, and u32 does the same with
  // its two halves.
  void u16(uint32_t v) { u8(v >> 8); u8(v); }
  void u32(uint32_t v) { u16(v >> 16); u16(v); }
  template <std::size_t N>
  void counted(const TCountedStr<N>& s) {
    // The string is cut to the record's Len, its capacity and 24 characters. The length byte sent
    // is the count actually written, so the telegram length derived from that byte stays right.
    const std::size_t n = std::min<std::size_t>({s.Len, N, 24});
    u8(static_cast<uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) u8(static_cast<uint8_t>(s.Chars[i]));
  }
  // Exactly `width` characters: the string, then bytes of 0.
  template <std::size_t N>
  void fixed(const TCountedStr<N>& s, std::size_t width) {
    // Example: width 5 with a two-character string writes the two characters and three bytes of 0,
    // and a longer string is cut to 5.
    const std::size_t n = std::min<std::size_t>({s.Len, N, width});
    for (std::size_t i = 0; i < width; ++i) u8(i < n ? static_cast<uint8_t>(s.Chars[i]) : 0);
  }
};

// Big-endian reader behind the header; the telegram's length has been checked, so every position
// read lies inside it.
struct Get {
  std::span<const uint8_t> tel;
  std::size_t pos = 2;
  uint8_t u8() { return tel[pos++]; }
  // The high byte is read into a local first because in hi << 8 | u8() written with two calls, the
  // order of the two reads would not be fixed.
  uint16_t u16() { const uint16_t hi = u8(); return static_cast<uint16_t>(hi << 8 | u8()); }
  uint32_t u32() { const uint32_t hi = u16(); return hi << 16 | u16(); }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  template <std::size_t N>
  void counted(TCountedStr<N>& s) {
    const std::size_t n = u8();
    // Only characters that lie inside the telegram and fit in N are copied. pos still moves on by
    // the full count sent, so fields after the string are read at their wire positions.
    const std::size_t kept = std::min<std::size_t>({n, N, tel.size() - std::min(pos, tel.size())});
    for (std::size_t i = 0; i < kept; ++i) s.Chars[i] = static_cast<char>(tel[pos + i]);
    s.Len = static_cast<uint8_t>(kept);
    pos += n;
  }
  template <std::size_t N>
  void fixed(TCountedStr<N>& s, std::size_t width) {
    // All width bytes are consumed so that later fields stay aligned, and characters past N are
    // dropped. Len becomes width or N, whichever is smaller, with trailing 0 bytes counted.
    for (std::size_t i = 0; i < width; ++i) {
      const char c = static_cast<char>(u8());
      if (i < N) s.Chars[i] = c;
    }
    s.Len = static_cast<uint8_t>(std::min(width, N));
  }
};

// ActiveSet 1 goes out as selector 0 and every other value as 1. On the way in, selector 0 becomes
// 1 and any other selector becomes 0. So ActiveSet 0 and 1 survive a round trip, while 5, for
// example, comes back as 0.
uint8_t selectorOf(uint8_t activeSet) { return activeSet == 1 ? 0 : 1; }
uint8_t activeSetOf(uint8_t selector) { return selector == 0 ? 1 : 0; }

// Process-data layouts, the same in requests and answers.
void putPd32(const TServRec& rec, Put& p) {
  // Two signed 32-bit values make 8 data bytes, which with the header, status and check byte gives
  // the 12 bytes the tables list for services 16 and 48.
  const auto l = rec.as<TSrvPd32>();
  p.u32(static_cast<uint32_t>(l.PD1)); p.u32(static_cast<uint32_t>(l.PD2));
}
void putPd16(const TServRec& rec, Put& p) {
  const auto l = rec.as<TSrvPd16>();
  for (int16_t v : {l.PD1, l.PD2, l.PD3, l.PD4}) p.u16(static_cast<uint16_t>(v));
}
void putPdStamp(const TServRec& rec, Put& p) {
  // TimeStamp, two 32-bit values and two 16-bit values make 14 bytes, giving the 17-byte write
  // request and the 18-byte read answer of service 18.
  const auto l = rec.as<TSrvPdStamp>();
  p.u16(l.TimeStamp); p.u32(static_cast<uint32_t>(l.PD1)); p.u32(static_cast<uint32_t>(l.PD2));
  p.u16(static_cast<uint16_t>(l.PD3)); p.u16(static_cast<uint16_t>(l.PD4));
}
void getPd32(Get& g, TServRec& rec) { rec.modify<TSrvPd32>([&](auto& l) { l.PD1 = g.s32(); l.PD2 = g.s32(); }); }
void getPd16(Get& g, TServRec& rec) {
  rec.modify<TSrvPd16>([&](auto& l) { l.PD1 = g.s16(); l.PD2 = g.s16(); l.PD3 = g.s16(); l.PD4 = g.s16(); });
}
void getPdStamp(Get& g, TServRec& rec) {
  rec.modify<TSrvPdStamp>([&](auto& l) { l.TimeStamp = g.u16(); l.PD1 = g.s32(); l.PD2 = g.s32(); l.PD3 = g.s16(); l.PD4 = g.s16(); });
}

// Layouts shared by reads and writes come first, and the others are split by direction below. The
// function returns false, having written nothing, when the service has no request layout in that
// direction.
bool putRequest(bool write, int32_t service, const TServRec& rec, Put& p) {
  switch (service) {
    // Service 32 uses service 0's layout without the value, even when writing: the address and the
    // mask give a 6-byte telegram either way. A service 0 write puts the 32-bit value between
    // them, for 10 bytes.
    case 0: case 32: {
      const auto l = rec.as<TSrvValueMask>();
      p.u16(l.Address);
      if (write && service == 0) p.u32(static_cast<uint32_t>(l.Data));
      p.u8(l.SetMask);
      return true;
    }
    // Likewise, service 33 is service 1 without the value, and the active set goes out as a
    // selector byte.
    case 1: case 33: {
      const auto l = rec.as<TSrvValueSet>();
      p.u16(l.Address);
      if (write && service == 1) p.u32(static_cast<uint32_t>(l.Data));
      p.u8(selectorOf(l.ActiveSet));
      return true;
    }
    case 48: putPd32(rec, p); return true;
    case 49: putPd16(rec, p); return true;
    case 50: {
      const auto l = rec.as<TSrvPdParam>();
      p.u32(static_cast<uint32_t>(l.PD1)); p.u16(static_cast<uint16_t>(l.PD2)); p.u16(static_cast<uint16_t>(l.PD3));
      p.u16(l.Address); p.u32(static_cast<uint32_t>(l.Data));
      return true;
    }
    default: break;
  }
  if (!write) {
    switch (service) {
      // These read requests carry only the address, taken through the TSrvLimits view of the
      // record for all six services.
      case 2: case 3: case 4: case 5: case 7: case 10: p.u16(rec.as<TSrvLimits>().Address); return true;
      case 6: case 11: { const auto l = rec.as<TSrvName>(); p.u16(l.Address); p.u8(l.Language); return true; }
      case 8: { const auto l = rec.as<TSrvSegText>(); p.u16(l.TextIndex); p.u16(l.SubIndex); p.u8(l.Language); return true; }
      case 9: {
        const auto l = rec.as<TSrvText>();
        p.u16(l.TextIndex); p.u8(l.DefIndex); p.u8(l.SubIndex); p.u8(l.Language);
        return true;
      }
      case 12: { const auto l = rec.as<TSrvTextDef>(); p.u16(l.TextIndex); p.u8(l.DefIndex); p.u8(l.Language); return true; }
      // These carry no data, so the telegram is the header and the check byte, 3 bytes.
      case 16: case 17: case 18: return true;
      default: return false;
    }
  }
  switch (service) {
    case 2: { const auto l = rec.as<TSrvLimits>(); p.u16(l.Address); p.u32(static_cast<uint32_t>(l.LowLimit)); p.u32(static_cast<uint32_t>(l.HighLimit)); return true; }
    case 3: { const auto l = rec.as<TSrvDefault>(); p.u16(l.Address); p.u32(static_cast<uint32_t>(l.DefaultValue)); return true; }
    case 4: { const auto l = rec.as<TSrvProperties>(); p.u16(l.Address); p.u32(l.Property1); p.u32(l.Property2); return true; }
    case 5: {
      const auto l = rec.as<TSrvScaling>();
      p.u16(l.Address); p.u16(static_cast<uint16_t>(l.Divisor)); p.u16(static_cast<uint16_t>(l.Multiplier));
      p.u16(static_cast<uint16_t>(l.Offset)); p.u16(l.Flags);
      return true;
    }
    // Example: a 10-character name makes 2 header bytes, 2 address bytes, 1 language byte, 1
    // length byte, 10 characters and the check byte, 17 in all. That is the length byte at
    // position 5 plus 7, as the table says.
    case 6: case 11: { const auto l = rec.as<TSrvName>(); p.u16(l.Address); p.u8(l.Language); p.counted(l.ParamName); return true; }
    case 7: { const auto l = rec.as<TSrvIndexes>(); p.u16(l.Address); p.u16(l.IndexDis); p.u16(l.CntDis); p.u16(l.IndexCV); p.u16(l.CntCV); return true; }
    case 8: {
      const auto l = rec.as<TSrvSegText>();
      p.u16(l.TextIndex); p.u16(l.SubIndex); p.u8(l.Language); p.u8(l.DataType); p.u32(static_cast<uint32_t>(l.Data));
      p.fixed(l.SegCode, 5);
      return true;
    }
    case 9: {
      // The 8-bit SubIndex goes out as a 16-bit number: byte 4 is 0, DefIndex is not sent.
      const auto l = rec.as<TSrvText>();
      p.u16(l.TextIndex); p.u16(l.SubIndex); p.u8(l.Language); p.u8(l.DataType); p.u32(static_cast<uint32_t>(l.Data));
      p.counted(l.Text);
      return true;
    }
    case 10: {
      // Txt is sent whole, one byte per character. With the table's 13 bytes for this request, the
      // header, address, index byte, four trailing bytes and check byte leave 3 bytes for Txt.
      const auto l = rec.as<TSrvInfo>();
      p.u16(l.Address); p.u8(l.InfoIndex & 0xFF);
      for (char c : l.Txt) p.u8(static_cast<uint8_t>(c));
      p.u16(l.PropWord); p.u8(l.HPara); p.u8(static_cast<uint8_t>(l.Cnt));
      return true;
    }
    case 12: {
      const auto l = rec.as<TSrvTextDef>();
      p.u16(l.TextIndex); p.u8(l.DefIndex); p.u8(l.Language); p.u32(static_cast<uint32_t>(l.Data)); p.u8(l.CntSub);
      p.counted(l.Text);
      return true;
    }
    case 16: putPd32(rec, p); return true;
    case 17: putPd16(rec, p); return true;
    case 18: putPdStamp(rec, p); return true;
    default: return false;
  }
}

// Writes the data of an answer to a read: the values asked for, without the address or index that
// the request carried.
bool putReadAnswer(int32_t service, const TServRec& rec, Put& p) {
  switch (service) {
    // Services 0 and 1 both take their value through the TSrvValueMask view.
    case 0: case 1: p.u32(static_cast<uint32_t>(rec.as<TSrvValueMask>().Data)); return true;
    case 2: { const auto l = rec.as<TSrvLimits>(); p.u32(static_cast<uint32_t>(l.LowLimit)); p.u32(static_cast<uint32_t>(l.HighLimit)); return true; }
    case 3: p.u32(static_cast<uint32_t>(rec.as<TSrvDefault>().DefaultValue)); return true;
    case 4: { const auto l = rec.as<TSrvProperties>(); p.u32(l.Property1); p.u32(l.Property2); return true; }
    case 5: {
      const auto l = rec.as<TSrvScaling>();
      p.u16(static_cast<uint16_t>(l.Divisor)); p.u16(static_cast<uint16_t>(l.Multiplier));
      p.u16(static_cast<uint16_t>(l.Offset)); p.u16(l.Flags);
      return true;
    }
    case 6: case 11: p.counted(rec.as<TSrvName>().ParamName); return true;
    case 7: { const auto l = rec.as<TSrvIndexes>(); p.u16(l.IndexDis); p.u16(l.CntDis); p.u16(l.IndexCV); p.u16(l.CntCV); return true; }
    // Here the value comes before the data type, the reverse of the service 8 write request.
    case 8: { const auto l = rec.as<TSrvSegText>(); p.u32(static_cast<uint32_t>(l.Data)); p.u8(l.DataType); p.fixed(l.SegCode, 5); return true; }
    case 9: { const auto l = rec.as<TSrvText>(); p.u32(static_cast<uint32_t>(l.Data)); p.u8(l.DataType); p.counted(l.Text); return true; }
    case 10: {
      const auto l = rec.as<TSrvInfo>();
      p.u8(l.InfoIndex & 0xFF);
      for (char c : l.Txt) p.u8(static_cast<uint8_t>(c));
      p.u16(l.PropWord); p.u8(l.HPara); p.u8(static_cast<uint8_t>(l.Cnt));
      return true;
    }
    case 12: { const auto l = rec.as<TSrvTextDef>(); p.u32(static_cast<uint32_t>(l.Data)); p.u8(l.CntSub); p.counted(l.Text); return true; }
    case 16: case 48: putPd32(rec, p); return true;
    case 17: case 49: putPd16(rec, p); return true;
    case 18: putPdStamp(rec, p); return true;
    // Answers for 32 and 33 carry no data: the header, status and check byte make 4 bytes.
    case 32: case 33: return true;
    case 50: {
      // The service 50 answer leaves out the Address that the request carried: 12 data bytes, or
      // 16 with the header, status and check byte.
      const auto l = rec.as<TSrvPdParam>();
      p.u32(static_cast<uint32_t>(l.PD1)); p.u16(static_cast<uint16_t>(l.PD2)); p.u16(static_cast<uint16_t>(l.PD3));
      p.u32(static_cast<uint32_t>(l.Data));
      return true;
    }
    default: return false;
  }
}

// Mirrors putRequest field by field, so a request built there decodes here in the same order. The
// exceptions are the service 9 write request and the active set, which passes through the selector
// mapping.
bool getRequest(bool write, int32_t service, Get& g, TServRec& rec) {
  switch (service) {
    case 0: case 32:
      rec.modify<TSrvValueMask>([&](auto& l) {
        l.Address = g.u16();
        if (write && service == 0) l.Data = g.s32();
        l.SetMask = g.u8();
      });
      return true;
    case 1: case 33:
      rec.modify<TSrvValueSet>([&](auto& l) {
        l.Address = g.u16();
        if (write && service == 1) l.Data = g.s32();
        l.ActiveSet = activeSetOf(g.u8());
      });
      return true;
    case 48: getPd32(g, rec); return true;
    case 49: getPd16(g, rec); return true;
    case 50:
      rec.modify<TSrvPdParam>([&](auto& l) { l.PD1 = g.s32(); l.PD2 = g.s16(); l.PD3 = g.s16(); l.Address = g.u16(); l.Data = g.s32(); });
      return true;
    default: break;
  }
  if (!write) {
    switch (service) {
      // The address goes into the TSrvLimits view for all six services, as putRequest takes it.
      case 2: case 3: case 4: case 5: case 7: case 10: rec.modify<TSrvLimits>([&](auto& l) { l.Address = g.u16(); }); return true;
      case 6: case 11: rec.modify<TSrvName>([&](auto& l) { l.Address = g.u16(); l.Language = g.u8(); }); return true;
      case 8: rec.modify<TSrvSegText>([&](auto& l) { l.TextIndex = g.u16(); l.SubIndex = g.u16(); l.Language = g.u8(); }); return true;
      case 9:
        rec.modify<TSrvText>([&](auto& l) { l.TextIndex = g.u16(); l.DefIndex = g.u8(); l.SubIndex = g.u8(); l.Language = g.u8(); });
        return true;
      case 12: rec.modify<TSrvTextDef>([&](auto& l) { l.TextIndex = g.u16(); l.DefIndex = g.u8(); l.Language = g.u8(); }); return true;
      // These requests have no data to read, so the record is not touched.
      case 16: case 17: case 18: return true;
      default: return false;
    }
  }
  switch (service) {
    case 2: rec.modify<TSrvLimits>([&](auto& l) { l.Address = g.u16(); l.LowLimit = g.s32(); l.HighLimit = g.s32(); }); return true;
    case 3: rec.modify<TSrvDefault>([&](auto& l) { l.Address = g.u16(); l.DefaultValue = g.s32(); }); return true;
    case 4: rec.modify<TSrvProperties>([&](auto& l) { l.Address = g.u16(); l.Property1 = g.u32(); l.Property2 = g.u32(); }); return true;
    case 5:
      rec.modify<TSrvScaling>([&](auto& l) {
        l.Address = g.u16(); l.Divisor = g.s16(); l.Multiplier = g.s16(); l.Offset = g.s16(); l.Flags = g.u16();
      });
      return true;
    case 6: case 11: rec.modify<TSrvName>([&](auto& l) { l.Address = g.u16(); l.Language = g.u8(); g.counted(l.ParamName); }); return true;
    case 7:
      rec.modify<TSrvIndexes>([&](auto& l) {
        l.Address = g.u16(); l.IndexDis = g.u16(); l.CntDis = g.u16(); l.IndexCV = g.u16(); l.CntCV = g.u16();
      });
      return true;
    case 8:
      rec.modify<TSrvSegText>([&](auto& l) {
        l.TextIndex = g.u16(); l.SubIndex = g.u16(); l.Language = g.u8(); l.DataType = g.u8(); l.Data = g.s32();
        g.fixed(l.SegCode, 5);
      });
      return true;
    case 9:
      // Received from an inverter: byte 4 is DefIndex, byte 5 SubIndex.
      rec.modify<TSrvText>([&](auto& l) {
        l.TextIndex = g.u16(); l.DefIndex = g.u8(); l.SubIndex = g.u8(); l.Language = g.u8(); l.DataType = g.u8();
        l.Data = g.s32(); g.counted(l.Text);
      });
      return true;
    case 10:
      rec.modify<TSrvInfo>([&](auto& l) {
        l.Address = g.u16(); l.InfoIndex = g.u8();
        for (char& c : l.Txt) c = static_cast<char>(g.u8());
        l.PropWord = g.u16(); l.HPara = g.u8(); l.Cnt = static_cast<int8_t>(g.u8());
      });
      return true;
    case 12:
      rec.modify<TSrvTextDef>([&](auto& l) {
        l.TextIndex = g.u16(); l.DefIndex = g.u8(); l.Language = g.u8(); l.Data = g.s32(); l.CntSub = g.u8();
        g.counted(l.Text);
      });
      return true;
    case 16: getPd32(g, rec); return true;
    case 17: getPd16(g, rec); return true;
    case 18: getPdStamp(g, rec); return true;
    default: return false;
  }
}

// Mirrors putReadAnswer, reading the same fields in the same order. No address or index is read,
// because answers do not carry them.
bool getReadAnswer(int32_t service, Get& g, TServRec& rec) {
  switch (service) {
    case 0: case 1: rec.modify<TSrvValueMask>([&](auto& l) { l.Data = g.s32(); }); return true;
    case 2: rec.modify<TSrvLimits>([&](auto& l) { l.LowLimit = g.s32(); l.HighLimit = g.s32(); }); return true;
    case 3: rec.modify<TSrvDefault>([&](auto& l) { l.DefaultValue = g.s32(); }); return true;
    case 4: rec.modify<TSrvProperties>([&](auto& l) { l.Property1 = g.u32(); l.Property2 = g.u32(); }); return true;
    case 5:
      rec.modify<TSrvScaling>([&](auto& l) { l.Divisor = g.s16(); l.Multiplier = g.s16(); l.Offset = g.s16(); l.Flags = g.u16(); });
      return true;
    case 6: case 11: rec.modify<TSrvName>([&](auto& l) { g.counted(l.ParamName); }); return true;
    case 7:
      rec.modify<TSrvIndexes>([&](auto& l) { l.IndexDis = g.u16(); l.CntDis = g.u16(); l.IndexCV = g.u16(); l.CntCV = g.u16(); });
      return true;
    case 8: rec.modify<TSrvSegText>([&](auto& l) { l.Data = g.s32(); l.DataType = g.u8(); g.fixed(l.SegCode, 5); }); return true;
    case 9: rec.modify<TSrvText>([&](auto& l) { l.Data = g.s32(); l.DataType = g.u8(); g.counted(l.Text); }); return true;
    case 10:
      rec.modify<TSrvInfo>([&](auto& l) {
        l.InfoIndex = g.u8();
        for (char& c : l.Txt) c = static_cast<char>(g.u8());
        l.PropWord = g.u16(); l.HPara = g.u8(); l.Cnt = static_cast<int8_t>(g.u8());
      });
      return true;
    case 12: rec.modify<TSrvTextDef>([&](auto& l) { l.Data = g.s32(); l.CntSub = g.u8(); g.counted(l.Text); }); return true;
    case 16: case 48: getPd32(g, rec); return true;
    case 17: case 49: getPd16(g, rec); return true;
    case 18: getPdStamp(g, rec); return true;
    case 32: case 33: return true;
    case 50: rec.modify<TSrvPdParam>([&](auto& l) { l.PD1 = g.s32(); l.PD2 = g.s16(); l.PD3 = g.s16(); l.Data = g.s32(); }); return true;
    default: return false;
  }
}

// Write answers of these services carry only the status, 4 bytes in all, as Qbx7RspWrLen lists.
bool statusOnlyWriteAnswer(int32_t service) { return (service >= 0 && service <= 12) || (service >= 16 && service <= 18) || service == 32 || service == 33; }

}  // namespace

// Returns the position after the data, or 0 when the service has no layout of that kind. With no
// data it returns 2, so the caller puts the status or check byte straight after the header.
std::size_t putData(Kind kind, int32_t service, const TServRec& rec, std::span<uint8_t, 40> out) {
  Put p{out};
  bool ok = false;
  switch (kind) {
    case Kind::ReadReq: ok = putRequest(false, service, rec, p); break;
    case Kind::WriteReq: ok = putRequest(true, service, rec, p); break;
    case Kind::ReadRsp: ok = putReadAnswer(service, rec, p); break;
    case Kind::WriteRsp:
      // Write answers to 48-50 repeat the read answer's data, and the other services allowed here
      // have none.
      ok = statusOnlyWriteAnswer(service) || ((service >= 48 && service <= 50) && putReadAnswer(service, rec, p));
      break;
  }
  return ok ? p.pos : 0;
}

// Returns whether the service has a layout of that kind. A status-only write answer reads nothing
// and still succeeds.
bool getData(Kind kind, int32_t service, std::span<const uint8_t> tel, TServRec& rec) {
  Get g{tel};
  switch (kind) {
    case Kind::ReadReq: return getRequest(false, service, g, rec);
    case Kind::WriteReq: return getRequest(true, service, g, rec);
    case Kind::ReadRsp: return getReadAnswer(service, g, rec);
    // The && keeps getReadAnswer from running for status-only services. For 48-50 it fills the
    // record as a read answer would.
    case Kind::WriteRsp: return statusOnlyWriteAnswer(service) || ((service >= 48 && service <= 50) && getReadAnswer(service, g, rec));
  }
  return false;
}

}  // namespace zov::qbx7
