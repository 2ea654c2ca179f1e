// The composer: skipped service numbers, entry fields per service, the integer conversion and the
// record bytes each service fills.
#include <gtest/gtest.h>

#include <map>

#include "demo/IntegerText.h"
#include "demo/ServiceComposer.h"

namespace zov::demo {
namespace {

// An unused number maps to the composed number the selector moves to, chosen by the side it is
// entered from. 14, 19..30 and 34..46 move up to 16, 32 and 48, while 15, 31 and 47 move down to
// 13, 18 and 33.
TEST(ServiceComposer, SkipRulesPassOverUnusedNumbers) {
  std::map<int, int> expected{{14, 16}, {15, 13}, {31, 18}, {47, 33}};
  for (int s = 19; s <= 30; ++s) expected[s] = 32;
  for (int s = 34; s <= 46; ++s) expected[s] = 48;
  // Walks the whole range -1..50, so every number in it is either skipped or has entry fields.
  for (int s = -1; s <= 50; ++s) {
    const auto to = ServiceComposer::SkipTo(s);
    const auto it = expected.find(s);
    if (it == expected.end()) {
      EXPECT_FALSE(to) << s;
      // Every number that is not skipped is one the demo composes.
      EXPECT_TRUE(ServiceComposer::Fields(s)) << s;
    } else {
      // value_or(-99) turns a missing skip into a plain mismatch instead of dereferencing an empty
      // optional.
      EXPECT_EQ(to.value_or(-99), it->second) << s;
      // A skip always lands on a composed number, so the change event stops there.
      EXPECT_FALSE(ServiceComposer::SkipTo(it->second));
    }
  }
  // Stepping by one from either side of a gap crosses it.
  EXPECT_EQ(*ServiceComposer::SkipTo(13 + 1), 16);
  EXPECT_EQ(*ServiceComposer::SkipTo(16 - 1), 13);
  EXPECT_EQ(*ServiceComposer::SkipTo(18 + 1), 32);
  EXPECT_EQ(*ServiceComposer::SkipTo(32 - 1), 18);
  EXPECT_EQ(*ServiceComposer::SkipTo(33 + 1), 48);
  EXPECT_EQ(*ServiceComposer::SkipTo(48 - 1), 33);
}

// An empty label marks an unused entry field, and a null EdData2Text means the entry keeps its
// current text. PDCount is how many process-data entries the service uses: 2 for 48, 4 for 17, 3
// for 50, none for 18.
TEST(ServiceComposer, EntryFieldsPerService) {
  struct Case {
    int service;
    std::string address, data1, data2;
    const char* edData2;
    bool serv13;
    int pd;
  } cases[] = {
      {-1, "Address:", "Data:", "", nullptr, false, 0},
      {0, "Address:", "Data:", "Setmask:", "1", false, 0},
      {1, "Address:", "Data:", "1: Act. Set / 0: Ind.", "0", false, 0},
      {7, "Address:", "", "", nullptr, false, 0},
      {11, "Address:", "", "Language:", "0", false, 0},
      {8, "Plaintextindex:", "Subindex:", "Language:", "0", false, 0},
      {9, "Plaintextindex:", "Defindex:", "Subindex:", "0", false, 0},
      {12, "Plaintextindex:", "Defindex:", "Language:", "0", false, 0},
      {13, "Index:", "Subindex:", "DLen,D[0],D[n]:", "1,0,0,0,0", true, 0},
      {48, "", "", "", nullptr, false, 2},
      {17, "", "", "", nullptr, false, 4},
      {18, "", "", "", nullptr, false, 0},
      {33, "Address:", "", "1: Act. Set / 0: Ind.", "0", false, 0},
      {50, "Address:", "Data:", "", nullptr, false, 3},
  };
  for (const auto& c : cases) {
    const auto f = ServiceComposer::Fields(c.service);
    ASSERT_TRUE(f) << c.service;
    EXPECT_EQ(f->labAddress, c.address) << c.service;
    EXPECT_EQ(f->labData1, c.data1) << c.service;
    EXPECT_EQ(f->labData2, c.data2) << c.service;
    // Maps a null pointer to "<kept>" on both sides, so no std::string is ever built from null.
    EXPECT_EQ(f->EdData2Text ? std::string(f->EdData2Text) : "<kept>", c.edData2 ? c.edData2 : "<kept>") << c.service;
    EXPECT_EQ(f->Serv13Fkt, c.serv13) << c.service;
    EXPECT_EQ(f->PDCount, c.pd) << c.service;
  }
  // Numbers below -1, inside a gap or above 50 get no fields.
  for (int s : {-2, 14, 25, 51, 100}) EXPECT_FALSE(ServiceComposer::Fields(s)) << s;
}

// Text may have leading spaces, a sign, leading zeros and a "$", "0x" or "0X" hex prefix. Hex
// takes a 32-bit pattern, so "$FFFFFFFF" is -1, and "-$10" negates to -16. Decimal outside int32,
// hex wider than 32 bits, trailing characters, and empty text or a bare prefix throw
// EConvertError.
TEST(ServiceComposer, IntegerConversion) {
  const std::pair<const char*, int32_t> good[] = {
      {"0", 0},          {"$2000", 0x2000},    {"0x1f", 31},          {"0X1F", 31},
      {"  12", 12},      {"+5", 5},            {"-1", -1},            {"$FFFFFFFF", -1},
      {"-$10", -16},     {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"007", 7},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(StrToInt(text), value) << text;
  for (const char* bad : {"", " ", "12 ", "abc", "$", "0x", "2147483648", "-2147483649", "$100000000", "1,2", "--1",
                          "1.5", "$G", "12a"})
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
}

// Expected record: the bytes at their offsets, all others zero.
TServRec bytes(std::initializer_list<std::pair<std::size_t, uint8_t>> at) {
  TServRec r;
  for (const auto& [o, v] : at) r.Bytes[o] = v;
  return r;
}

// Address 2345h is written little-endian as 45h 23h. Data -2 becomes FEh FFh in 16 bits or FEh FFh
// FFh FFh in 32, and $1FF becomes its low byte FFh. Service 8 puts the language first and moves
// address and data to offsets 2 and 4. Service 49 cuts each PD to 16 bits (11223344h gives 44h
// 33h), and 18 writes nothing.
TEST(ServiceComposer, RecordBytesPerService) {
  TServiceEntries e;
  e.EdAddress = "$12345";  // low 16 bits: 2345h
  e.edData1 = "-2";
  e.EdData2 = "$1FF";  // low 8 bits: FFh
  e.edPD = {"$11223344", "-1", "$0102", "7"};
  struct Case {
    int service;
    TServRec expected;
  } cases[] = {
      {-1, bytes({{0, 0x45}, {1, 0x23}, {2, 0xFE}, {3, 0xFF}})},
      {0, bytes({{0, 0x45}, {1, 0x23}, {2, 0xFF}, {4, 0xFE}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}})},
      {1, bytes({{0, 0x45}, {1, 0x23}, {2, 0xFF}, {4, 0xFE}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}})},
      {2, bytes({{0, 0x45}, {1, 0x23}})},
      {10, bytes({{0, 0x45}, {1, 0x23}})},
      {6, bytes({{0, 0x45}, {1, 0x23}, {2, 0xFF}})},
      {8, bytes({{0, 0xFF}, {2, 0x45}, {3, 0x23}, {4, 0xFE}, {5, 0xFF}})},
      // Service 9 sends language 0 whatever EdData2 (its Subindex) holds.
      {9, bytes({{0, 0}, {2, 0x45}, {3, 0x23}, {4, 0xFE}, {5, 0xFF}})},
      {12, bytes({{0, 0x45}, {1, 0x23}, {2, 0xFE}, {3, 0xFF}})},
      {16, bytes({{0, 0x44}, {1, 0x33}, {2, 0x22}, {3, 0x11}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}})},
      {49, bytes({{0, 0x44}, {1, 0x33}, {2, 0xFF}, {3, 0xFF}, {4, 0x02}, {5, 0x01}, {6, 7}})},
      {18, TServRec{}},
      {32, bytes({{0, 0x45}, {1, 0x23}, {2, 0xFF}})},
      {33, bytes({{0, 0x45}, {1, 0x23}, {2, 0xFF}})},
      {50, bytes({{0, 0x44}, {1, 0x33}, {2, 0x22}, {3, 0x11}, {4, 0xFF}, {5, 0xFF}, {6, 0x02}, {7, 0x01},
                  {8, 0x45}, {9, 0x23}, {12, 0xFE}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}})},
  };
  // A fresh record per case, so bytes left by one service cannot satisfy the next case.
  for (const auto& c : cases) {
    TServRec r;
    ASSERT_TRUE(ServiceComposer::FillServRec(c.service, e, r)) << c.service;
    EXPECT_EQ(r, c.expected) << "service " << c.service;
  }
}

// Out-of-range text is not refused but cut to 16 bits: 65536 becomes 0 and -1 becomes FFFFh. The
// value is read back through the parameter-word layout, not raw bytes.
TEST(ServiceComposer, AddressesKeepTheirLow16Bits) {
  for (const auto& [text, address] : std::initializer_list<std::pair<const char*, uint16_t>>{
           {"$2000", 0x2000}, {"$12345", 0x2345}, {"-1", 0xFFFF}, {"65536", 0}}) {
    TServiceEntries e;
    e.EdAddress = text;
    TServRec r;
    ASSERT_TRUE(ServiceComposer::FillServRec(-1, e, r));
    EXPECT_EQ(r.as<TSrvParamWord>().Address, address) << text;
  }
}

// Services without fields return false, and a bad entry throws. In both cases the byte AAh at
// offset 0 must survive, so nothing may be written before conversion succeeds.
TEST(ServiceComposer, UncomposedServicesAndBadEntriesLeaveTheRecord) {
  TServiceEntries e;
  TServRec r = bytes({{0, 0xAA}});
  for (int s : {-2, 14, 51}) {
    EXPECT_FALSE(ServiceComposer::FillServRec(s, e, r)) << s;
    EXPECT_EQ(r, bytes({{0, 0xAA}}));
  }
  e.edData1 = "x";
  EXPECT_THROW(ServiceComposer::FillServRec(0, e, r), EConvertError);
  EXPECT_EQ(r, bytes({{0, 0xAA}}));
}

// The list's first item becomes DLen at offset 5, and each further item becomes one data byte from
// offset 6, cut to its low 8 bits, so $1FF and -1 both give FFh. Serv13Fkt goes to offset 0, the
// address to 2 and 3, and the data entry to 4 as subindex.
TEST(ServiceComposer, Service13List) {
  struct Case {
    const char* list;
    TServRec expected;  // function code 3, index 1000h, subindex 2 besides the list
  } cases[] = {
      {"1,0,0,0,0", bytes({{5, 1}})},
      {"2,$12,$34", bytes({{5, 2}, {6, 0x12}, {7, 0x34}})},
      {"5", bytes({})},  // no comma: DLen 0, no data
      {"3,1,", bytes({{5, 3}, {6, 1}})},  // a trailing comma adds no byte
      {"0,$1FF,-1", bytes({{6, 0xFF}, {7, 0xFF}})},
      {"9,7", bytes({{5, 9}, {6, 7}})},  // DLen and the items are independent
  };
  TServiceEntries e;
  e.EdAddress = "$1000";
  e.edData1 = "2";
  e.Serv13Fkt = 3;
  // Taken by copy so the shared header bytes can be added to each expected record.
  for (auto c : cases) {
    e.EdData2 = c.list;
    // Function code 3, index 1000h little-endian and subindex 2, the same for every case.
    c.expected.Bytes[0] = 3;
    c.expected.Bytes[2] = 0x00;
    c.expected.Bytes[3] = 0x10;
    c.expected.Bytes[4] = 2;
    TServRec r;
    ASSERT_TRUE(ServiceComposer::FillServRec(13, e, r)) << c.list;
    EXPECT_EQ(r, c.expected) << c.list;
  }
  e.EdData2 = "1,,2";  // an empty item is no number
  TServRec r;
  EXPECT_THROW(ServiceComposer::FillServRec(13, e, r), EConvertError);
}

TEST(ServiceComposer, Service13ListFitsTheRecordOrIsRefused) {
  // 66 items of "1" are 131 characters: the list stays within the kept 255 and fills offsets 6..71.
  std::string list = "66";
  for (int i = 0; i < 66; ++i) list += ",1";
  // Value-initialized, so the checks see only what the list wrote.
  TSrvFunc f{};
  ServiceComposer::FillServ13List(list, f);
  EXPECT_EQ(f.DLen, 66);
  // Every DataBytes slot holds 1, so the 66 items fill it with none left over.
  for (uint8_t b : f.DataBytes) EXPECT_EQ(b, 1);
  // One more item would land past the record: refused, and the caller's record stays as it was.
  TServiceEntries e;
  e.EdData2 = list + ",2";
  TServRec r = bytes({{1, 0x55}});
  // The error is EServ13ListTooLong, not EConvertError, and the byte 55h at offset 1 must be
  // unchanged afterwards.
  EXPECT_THROW(ServiceComposer::FillServRec(13, e, r), EServ13ListTooLong);
  EXPECT_EQ(r, bytes({{1, 0x55}}));
}

}  // namespace
}  // namespace zov::demo
