// The monitor's texts: every code, both number bases, and each service's data line in both layouts.
#include <gtest/gtest.h>

#include <functional>

#include "demo/MonitorText.h"

namespace zov::demo {
namespace {

// The cases list each code that has a text of its own, then numbers that fall between or beyond
// them. For those, the expected result is "code" joined directly to the signed decimal number, so
// the fallback must cover the whole int32 range, down to INT32_MIN giving "code-2147483648".
TEST(MonitorText, ErrorTextOfEveryCode) {
  const std::pair<int32_t, const char*> cases[] = {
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
      // Codes without a text of their own.
      {15, "code15"},
      {-2, "code-2"},
      {-6, "code-6"},
      {17, "code17"},
      {-401, "code-401"},
      {INT32_MIN, "code-2147483648"},
  };
  // Streaming the code names the failing case, since one loop covers all of them.
  for (const auto& [code, text] : cases) EXPECT_EQ(MonitorText::ErrorText(code), text) << code;
}

// Decimal keeps the sign. Hex shows the 32-bit two's-complement pattern in upper case with at
// least two digits and an "h" suffix, so -1 gives FFFFFFFFh, 10 gives 0Ah and 256 grows to 100h.
TEST(MonitorText, HexOrDecText) {
  struct Case {
    int32_t value;
    const char* dec;
    const char* hex;
  } cases[] = {
      {0, "0", "00h"},
      {10, "10", "0Ah"},
      {255, "255", "FFh"},
      {256, "256", "100h"},
      {-1, "-1", "FFFFFFFFh"},
      {INT32_MIN, "-2147483648", "80000000h"},
      {0x7FFFFFFF, "2147483647", "7FFFFFFFh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MonitorText::HexOrDecText(c.value, false), c.dec);
    EXPECT_EQ(MonitorText::HexOrDecText(c.value, true), c.hex);
  }
}

// A record whose bytes a test writes at their offsets, independent of the layout structs.
struct Bytes {
  TServRec r;
  // Each setter returns the same object, so a record is built in one chained expression and then
  // taken from .r.
  Bytes& u8(std::size_t o, uint8_t v) {
    r.Bytes[o] = v;
    return *this;
  }
  // Little-endian: the low byte goes first, so u16(0, 0x2000) writes 00h at offset 0 and 20h at
  // offset 1.
  Bytes& u16(std::size_t o, uint16_t v) { return u8(o, v & 0xFF).u8(o + 1, v >> 8); }
  // Built from two 16-bit halves, low half first, so 0xFFFFFF9C becomes 9Ch, FFh, FFh, FFh.
  Bytes& u32(std::size_t o, uint32_t v) { return u16(o, v & 0xFFFF).u16(o + 2, v >> 16); }
  // Writes a counted string: one length byte at o, then the characters from o + 1, with no
  // terminator.
  Bytes& str(std::size_t o, std::string_view s) {
    u8(o, static_cast<uint8_t>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) u8(o + 1 + i, static_cast<uint8_t>(s[i]));
    return *this;
  }
};

// A null req or rsp means that side must produce no line at all, that is an empty optional.
struct LineCase {
  int32_t service;
  TServRec rec;
  bool hex;
  const char* req;  // nullptr: no line
  const char* rsp;
};

// The same record goes to the request and to the answer formatter, so one case fixes both lines
// from one set of bytes.
void checkLines(const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    const auto req = MonitorText::ShowReqData(c.service, c.rec, c.hex);
    const auto rsp = MonitorText::ShowRspData(c.service, c.rec, c.hex);
    if (c.req)
      EXPECT_EQ(req.value_or("<none>"), c.req) << "request, service " << c.service;
    else
      EXPECT_FALSE(req) << "request, service " << c.service << ": " << *req;
    if (c.rsp)
      EXPECT_EQ(rsp.value_or("<none>"), c.rsp) << "answer, service " << c.service;
    else
      EXPECT_FALSE(rsp) << "answer, service " << c.service << ": " << *rsp;
  }
}

// The address word is read as signed and widened, so 8000h shows as FFFF8000hex while 7FFFh keeps
// four digits; 16-bit data is signed too, so FFFFh is -1. Address, set mask, property and flag
// fields carry a "hex" suffix and ignore the base flag. Service 7's fields stay decimal and
// unsigned even in hex mode, and services 32 and 33 give only a request line.
TEST(MonitorText, ParameterServiceLines) {
  // Service 10's text is read from offset 4 onward with no length byte, and its Cnt byte FFh
  // prints as -1, so that byte is taken as signed.
  checkLines({
      {-1, Bytes{}.u16(0, 0x2000).u16(2, 1234).r, false, "Address: 2000hex / Data: 1234", "Data: 1234"},
      {-1, Bytes{}.u16(0, 0x8000).u16(2, 0xFFFF).r, false, "Address: FFFF8000hex / Data: -1", "Data: -1"},
      {-1, Bytes{}.u16(0, 0xFFFF).u16(2, 0xFFFF).r, true, "Address: FFFFFFFFhex / Data: FFFFFFFFh", "Data: FFFFFFFFh"},
      {-1, Bytes{}.u16(0, 0x7FFF).u16(2, 10).r, true, "Address: 7FFFhex / Data: 0Ah", "Data: 0Ah"},
      {0, Bytes{}.u16(0, 0x2000).u8(2, 1).u32(4, 5).r, false, "Address: 2000hex / Setmask: 01hex / Data: 5", "Data: 5"},
      {1, Bytes{}.u16(0, 0x12).u8(2, 3).u32(4, 0xFFFFFFFE).r, false, "Address: 0012hex / Activeset: 3 / Data: -2",
       "Data: -2"},
      {2, Bytes{}.u16(0, 1).u32(4, 0xFFFFFF9C).u32(8, 100).r, false,
       "Address: 0001hex / Lowlimit: -100 / Highlimit: 100", "Lowlimit: -100 / Highlimit: 100"},
      {3, Bytes{}.u16(0, 1).u32(4, 26).r, true, "Address: 0001hex / Defaultvalue: 1Ah", "Defaultvalue: 1Ah"},
      {4, Bytes{}.u16(0, 1).u32(4, 0xAB).u32(8, 0x80000000).r, false,
       "Address: 0001hex / Property 1: 000000ABhex / Property 2: 80000000hex",
       "Property 1: 000000ABhex / Property 2: 80000000hex"},
      // The answer shows the scaling in decimal whatever the base; the request follows the base.
      {5, Bytes{}.u16(0, 1).u16(2, 10).u16(4, 0xFFFF).u16(6, 3).u16(8, 0xBEEF).r, true,
       "Address: 0001hex / Divisor: 0Ah / Multip.: FFFFFFFFh / Offset: 03h / Flags: BEEFhex",
       "Divisor: 10 / Multip.: -1 / Offset: 3 / Flags: BEEFhex"},
      {7, Bytes{}.u16(0, 1).u16(2, 2).u16(4, 3).u16(6, 0xFFFF).u16(8, 5).r, true,
       "Address: 0001hex / IndexDis: 2 / CntDis: 3 / IndexCV: 65535 / CntCv: 5",
       "IndexDis: 2 / CntDis: 3 / IndexCV: 65535 / CntCv: 5"},
      {10, Bytes{}.u16(0, 1).u16(2, 7).u8(4, 'r').u8(5, 'p').u8(6, 'm').u16(8, 0x1F).u8(10, 4).u8(11, 0xFF).r, false,
       "Address: 0001hex / Index: 7 / Txt: rpm / Property: 001Fhex / Hpara: 4 / Cnt: -1",
       "Index: 7 / Txt: rpm / Property: 001Fhex / Hpara: 4 / Cnt: -1"},
      {32, Bytes{}.u16(0, 0x2000).u8(2, 2).r, false, "Address: 2000hex / Setmask: 02hex", nullptr},
      {33, Bytes{}.u16(0, 0x2000).u8(2, 1).r, false, "Address: 2000hex / Activeset: 1", nullptr},
  });
}

TEST(MonitorText, TextServiceLines) {
  // Thirty characters exceed what the answer line allows, yet the request line shows all of them,
  // so only the answer side is cut.
  const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
  // Services 6 and 11 put the counted name at offset 3. Service 8 takes its language from byte 0
  // and its index and subindex from the words at 2 and 4. Service 9 shows its index in decimal but
  // its data 16 as 10h in hex mode. The concatenated request string is a temporary that lives
  // until the whole checkLines statement ends.
  checkLines({
      {6, Bytes{}.u16(0, 0x10).u8(2, 1).str(3, "Speed").r, false, "Address: 0010hex / Lng: 1 / Name: Speed",
       "Name: Speed"},
      // The answer line is cut to 30 characters: 24 of the name.
      {11, Bytes{}.u16(0, 0x10).str(3, name30).r, false, ("Address: 0010hex / Lng: 0 / Name: " + name30).c_str(),
       "Name: ABCDEFGHIJKLMNOPQRSTUVWX"},
      {8, Bytes{}.u8(0, 2).u16(2, 300).u16(4, 4).u32(8, 0xFFFFFFFF).u8(12, 3).str(13, "SEGAB").r, false,
       "Index: 300 / Subindex: 4 / Lng: 2 / Data: -1 / Type: 3 / Segcode: SEGAB",
       "Data: -1 / Type: 3 / Segcode: SEGAB"},
      {9, Bytes{}.u16(2, 12).u8(4, 1).u8(5, 2).u32(8, 16).u8(12, 1).str(13, "Text").r, true,
       "Index: 12 / Defindex: 1 / Subindex: 2 / Lng: 0 / Data: 10h / Type: 1 / Text: Text",
       "Data: 10h / Type: 1 / Text: Text"},
      {12, Bytes{}.u16(0, 5).u8(2, 6).u8(3, 1).u32(4, 7).u8(8, 2).str(9, "Ramp").r, false,
       "Index: 5 / Defindex: 6 / Lng: 1 / Data: 7 / CntSub: 2 / Text: Ramp", "Data: 7 / CntSub: 2 / Text: Ramp"},
  });
}

TEST(MonitorText, CountedStringsEndAtTheRecord) {
  // A length byte of 255 near the end of the record: only the characters up to offset 71 show.
  TServRec r = Bytes{}.u8(9, 255).r;
  // Fills every byte after the length byte, so the expected text is exactly the part of the string
  // that lies inside the record.
  for (std::size_t i = 10; i < TServRec::Size; ++i) r.Bytes[i] = 'x';
  const auto line = MonitorText::ShowRspData(12, r, false);
  // ASSERT ends the test before *line is read when no line came back.
  ASSERT_TRUE(line);
  // TServRec::Size - 10 characters are all the bytes from offset 10 to the last one: 62 for a
  // record whose last offset is 71. Data and CntSub show 0 because their offsets were never
  // written.
  EXPECT_EQ(*line, "Data: 0 / CntSub: 0 / Text: " + std::string(TServRec::Size - 10, 'x'));
}

// Service 48 repeats 16 in hex mode, and 49 repeats 17, widening FFFEh to FFFFFFFEh and showing
// zero words as 00h. Service 18 has a 16-bit unsigned stamp at 0, 32-bit PD1 and PD2 at 4 and 8,
// and signed 16-bit PD3 and PD4 at 12 and 14. Service 50 has 32-bit PD1 at 0, 16-bit PD2 and PD3
// at 4 and 6, the address at 8 and 32-bit data at 12; only its request shows the address.
TEST(MonitorText, ProcessDataLines) {
  checkLines({
      {16, Bytes{}.u32(0, 100).u32(4, 0xFFFFFFFF).r, false, "PD1: 100 / PD2: -1", "PD1: 100 / PD2: -1"},
      {48, Bytes{}.u32(0, 100).u32(4, 0xFFFFFFFF).r, true, "PD1: 64h / PD2: FFFFFFFFh", "PD1: 64h / PD2: FFFFFFFFh"},
      {17, Bytes{}.u16(0, 1).u16(2, 0xFFFE).u16(4, 3).u16(6, 4).r, false, "PD1: 1 / PD2: -2 / PD3: 3 / PD4: 4",
       "PD1: 1 / PD2: -2 / PD3: 3 / PD4: 4"},
      {49, Bytes{}.u16(0, 1).u16(2, 0xFFFE).r, true, "PD1: 01h / PD2: FFFFFFFEh / PD3: 00h / PD4: 00h",
       "PD1: 01h / PD2: FFFFFFFEh / PD3: 00h / PD4: 00h"},
      // The time stamp is unsigned: 0xFFFF is 65535, not -1.
      {18, Bytes{}.u16(0, 0xFFFF).u32(4, 1).u32(8, 2).u16(12, 0xFFFF).u16(14, 4).r, false,
       "Tstamp: 65535 / PD1: 1 / PD2: 2 / PD3: -1 / PD4: 4", "Tstamp: 65535 / PD1: 1 / PD2: 2 / PD3: -1 / PD4: 4"},
      {50, Bytes{}.u32(0, 1).u16(4, 0xFFFF).u16(6, 3).u16(8, 0x2000).u32(12, 99).r, false,
       "Address: 2000hex / Data: 99 / PD1: 1 / PD2: -1 / PD3: 3", "Data: 99 / PD1: 1 / PD2: -1 / PD3: 3"},
  });
}

// Covers a number below -1, numbers inside the skipped ranges, the first number past 50 and a
// large one; each must give no line on either side.
TEST(MonitorText, ServicesWithoutALine) {
  for (int32_t s : {-2, 14, 15, 19, 31, 34, 47, 51, 1000}) checkLines({{s, TServRec{}, false, nullptr, nullptr}});
}

// Service 13 holds its index at offset 2, subindex at 4, length at 5 and data bytes from 6. Each
// byte prints as two hex digits, "h" and a comma even in decimal mode, and the index prints in
// decimal even in hex mode.
TEST(MonitorText, FunctionServiceDataBytes) {
  // Byte 8 holds 56h but DLen is 2, so only two data bytes may show.
  TServRec two = Bytes{}.u16(2, 0x1000).u8(4, 1).u8(5, 2).u8(6, 0x12).u8(7, 0x34).u8(8, 0x56).r;
  checkLines({{13, two, true, "Index: 4096 / Subindex: 1 / Len: 2 / Data: 12h,34h,",
               "Index: 4096 / Subindex: 1 / Len: 2 / Data: 12h,34h,"}});
  // DLen 200 shows the 66 bytes that lie in the record, not more.
  TServRec full = Bytes{}.u8(5, 200).r;
  std::string bytes;
  // Builds the expected text for the 66 bytes from offset 6 to the record end. Each byte gets a
  // distinct value, so a shifted or repeated byte would show.
  for (std::size_t i = 0; i < MonitorText::MaxFuncData; ++i) {
    full.Bytes[6 + i] = static_cast<uint8_t>(i);
    char b[8];
    std::snprintf(b, sizeof b, "%02Xh,", static_cast<unsigned>(i));
    bytes += b;
  }
  const std::string line = "Index: 0 / Subindex: 0 / Len: 200 / Data: " + bytes;
  // Both sides show the same fields for service 13, so one expected line serves both.
  checkLines({{13, full, false, line.c_str(), line.c_str()}});
  // Pins the constant the loop runs to, so the expected text cannot shrink along with it
  // unnoticed.
  EXPECT_EQ(MonitorText::MaxFuncData, 66u);
}

}  // namespace
}  // namespace zov::demo
