/*
 * Checks the byte layouts of the service record and the telegram record. The typed views of
 * TServRec, read with as<> and written with modify<>, share the same little-endian bytes, and
 * writing one view keeps the bytes it does not name. Counted strings are clamped to their
 * capacity, and sameTelegram ignores Filler. The last test spot-checks the line-setting tables.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/common/RecTel.h"
#include "protocol/common/ServRec.h"
#include "protocol/common/Types.h"

using namespace zov;

namespace {

TEST(ServRec, LayoutsReadAndWriteTheSameBytesLittleEndian) {
  TServRec rec;
  rec.modify<TSrvLimits>([](TSrvLimits& l) {
    l.Address = 0x1234;
    l.LowLimit = -2;
    l.HighLimit = 0x01020304;
  });
  // Address 0x1234 is at offset 0 low byte first, offsets 2 and 3 stay zero, LowLimit -2 is FE FF
  // FF FF at offset 4, and HighLimit is at offset 8.
  const uint8_t expected[12] = {0x34, 0x12, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(rec.data(), expected, sizeof expected), 0);
  // The same bytes in another layout: service 0's Data overlays LowLimit.
  EXPECT_EQ(rec.as<TSrvValueMask>().Data, -2);
  EXPECT_EQ(rec.as<TSrvParamWord>().Address, 0x1234);
}

TEST(ServRec, WritingOneLayoutKeepsTheBytesItDoesNotName) {
  TServRec rec;
  rec.Bytes.fill(0xEE);
  // The param-word view's Data is at offset 2, so 1 gives bytes 01 00 there. The Address bytes the
  // lambda left alone, byte 4 and the last byte, 71, all keep 0xEE.
  rec.modify<TSrvParamWord>([](TSrvParamWord& p) { p.Data = 1; });
  EXPECT_EQ(rec.Bytes[2], 1);
  EXPECT_EQ(rec.Bytes[3], 0);
  EXPECT_EQ(rec.Bytes[0], 0xEE);
  EXPECT_EQ(rec.Bytes[4], 0xEE);
  EXPECT_EQ(rec.Bytes[71], 0xEE);
}

TEST(ServRec, CountedStringsKeepAtMostTheirCapacity) {
  TServRec rec;
  // ParamName holds 24 characters: a longer text is cut to its first 24, and the length byte says
  // 24.
  rec.modify<TSrvName>([](TSrvName& n) { n.ParamName.set("a name that is longer than twenty-four"); });
  const auto n = rec.as<TSrvName>();
  EXPECT_EQ(n.ParamName.Len, 24);
  EXPECT_EQ(n.ParamName.str(), "a name that is longer th");
  EXPECT_EQ(rec.Bytes[3], 24);  // length byte at offset 3
  EXPECT_EQ(rec.Bytes[4], 'a');
  // A length byte that announces more than the field holds reads as the field.
  rec.Bytes[3] = 40;
  EXPECT_EQ(rec.as<TSrvName>().ParamName.str().size(), 24u);
  // SegCode holds 5 characters, with its length byte at offset 13, so "1234567" is kept as
  // "12345".
  rec.modify<TSrvSegText>([](TSrvSegText& s) { s.SegCode.set("1234567"); });
  EXPECT_EQ(rec.Bytes[13], 5);
  EXPECT_EQ(rec.as<TSrvSegText>().SegCode.str(), "12345");
}

TEST(RecTel, LayoutAndComparisonIgnoreTheFiller) {
  TRecTel a{};
  a.ReqId = 3;
  a.Ack = -10;
  a.IsRead = true;
  a.ServRec.Bytes[0] = 9;
  // The 92 raw bytes place ReqId at 0, Ack at 12 (-10 gives a low byte of 0xF6), IsRead at 16 and
  // the 72-byte ServRec from 20.
  uint8_t raw[92];
  std::memcpy(raw, &a, sizeof raw);
  EXPECT_EQ(raw[0], 3);
  EXPECT_EQ(raw[12], 0xF6);
  EXPECT_EQ(raw[16], 1);
  EXPECT_EQ(raw[20], 9);
  TRecTel b = a;
  // A change in Filler alone still compares equal, and a change in the record's last byte does
  // not.
  b.Filler[0] = 0x77;
  EXPECT_TRUE(sameTelegram(a, b));
  b.ServRec.Bytes[71] = 1;
  EXPECT_FALSE(sameTelegram(a, b));
}

TEST(Tables, LineSettings) {
  EXPECT_EQ(baudrates[static_cast<int>(TBaudRate::B_9600)], 9600);
  EXPECT_EQ(baudrates.back(), 115200);
  EXPECT_EQ(CanBdrates[static_cast<int>(TCanBaudRate::B_125K)], 125000);
  EXPECT_EQ(CanBdrates.size(), 15u);
  EXPECT_EQ(PbsBdrates[static_cast<int>(TPbsBaudRate::B_45K45)], 11);
  EXPECT_EQ(PbsBaudText[static_cast<int>(TPbsBaudRate::B_0M5)], "500K");
  EXPECT_EQ(PbsBaudText[static_cast<int>(TPbsBaudRate::B_0M75)], "750K");
  EXPECT_EQ(PbsBaudText[static_cast<int>(TPbsBaudRate::B_12M)], "12M");
}

}  // namespace
