// Controller messages and the decoding of PCP confirmations, without a board.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/common/tests/support/Hex.h"
#include "protocol/common/Types.h"
#include "protocol/ibs/IbsMessage.h"

using namespace zov;
using namespace zov::testsupport;

namespace {

// Four parameters give (4 + 2) * 2 = 12 bytes. Decoding those 12 bytes restores the code, the
// count and the last parameter, word 5.
TEST(IbsMessage, MessagesTravelAsBigEndianWordsOfTheirOwnLength) {
  TMbxMsg msg;
  ASSERT_TRUE(msg.set(0x0309, std::vector<uint16_t>{1, 0, 0, 1}));
  std::array<uint8_t, 1024> raw{};
  ASSERT_EQ(MsgToRaw(msg, raw), 12u);
  EXPECT_EQ(toHex(raw.data(), 12), "03 09 00 04 00 01 00 00 00 00 00 01");
  TMbxMsg back;
  ASSERT_TRUE(RawToMsg(std::span<const uint8_t>(raw.data(), 12), back));
  EXPECT_EQ(back.code(), 0x0309);
  EXPECT_EQ(back.count(), 4);
  EXPECT_EQ(back.W[5], 1);
  EXPECT_EQ(uSwap16(0x1234), 0x3412);
}

// set refuses 511 parameters. Forcing W[1] to 511 then makes MsgToRaw refuse, because 1026 bytes
// exceed the 1024-byte buffer. RawToMsg refuses 6 bytes that claim 3 parameters, since (3 + 2) * 2
// = 10, and refuses a 2-byte message outright. The 0xBEEF sentinel shows that out was not written.
TEST(IbsMessage, CountsBeyondTheMessageOrTheBytesAreRefused) {
  TMbxMsg msg;
  EXPECT_FALSE(msg.set(0x0082, std::vector<uint16_t>(511)));
  EXPECT_TRUE(msg.set(0x0082, std::vector<uint16_t>(510)));
  msg.W[1] = 511;
  std::array<uint8_t, 1024> raw{};
  EXPECT_EQ(MsgToRaw(msg, raw), 0u) << "511 parameters do not fit the buffer";

  TMbxMsg out;
  out.W[0] = 0xBEEF;
  const std::vector<uint8_t> claims3 = hex("80 81 00 03 00 00");
  EXPECT_FALSE(RawToMsg(claims3, out));
  EXPECT_FALSE(RawToMsg(hex("80 81"), out));
  EXPECT_EQ(out.W[0], 0xBEEF) << "a refused message leaves the caller's as it was";
}

// One negative confirmation: class, code and additional code, with the expected ack as its number.
struct ErrorCase {
  uint8_t cls, code, add;
  int32_t ack;
};

TEST(IbsMessage, NegativeConfirmationsMapToTheAckOfTheirClassCodeAndAdditionalCode) {
  // Covers every explicit branch of PcpErrorAck, the defaults inside classes 6 and 8, and classes
  // that are neither.
  const ErrorCase cases[] = {
      {6, 2, 0x00, 1},  {6, 2, 0x30, 1},  {6, 3, 0x30, 8},  {6, 3, 0x00, 4},  {6, 3, 0x31, 4},  {6, 4, 0x00, 13},
      {6, 5, 0x10, 3},  {6, 5, 0x11, 13}, {6, 5, 0x14, 1},  {6, 5, 0x12, 7},  {6, 6, 0x00, 13}, {6, 7, 0x10, 13},
      {6, 8, 0x00, 3},  {6, 0, 0x00, 7},  {6, 1, 0x10, 7},  {6, 9, 0x00, 7},  {6, 0xFF, 0, 7},  {8, 0, 0x22, 6},
      {8, 5, 0x30, 3},  {8, 0, 0x33, 11}, {8, 0, 0x34, 14}, {8, 0, 0x41, 3},  {8, 0, 0x23, 7},  {1, 0, 0x22, 7},
      {5, 2, 0x00, 7},  {0xFF, 6, 0x10, 7},
  };
  for (const ErrorCase& c : cases)
    EXPECT_EQ(PcpErrorAck(c.cls, c.code, c.add), c.ack)
        << "class " << int(c.cls) << " code " << int(c.code) << " additional " << int(c.add);
}

// Address 7 and Data 0x5555 are markers, so a test can see which fields a decode changed.
TRecTel pending(int32_t service, bool isRead) {
  TRecTel tel;
  tel.Service = service;
  tel.IsRead = isRead;
  tel.ServRec.modify<TSrvParamWord>([](TSrvParamWord& p) {
    p.Address = 7;
    p.Data = 0x5555;
  });
  return tel;
}

// Byte 4 (03) is the expected ReqId and byte 9 is the length. The last two cases keep the 0x5555
// marker: one has an unsupported length, the other declares four bytes but holds only two.
TEST(IbsMessage, ReadConfirmationsOfAParameterTakeTheValueByItsLength) {
  struct Case {
    const char* raw;
    int16_t data;
  };
  const Case cases[] = {
      {"80 81 00 03 03 02 00 00 00 01 AB", 0x00AB},
      {"80 81 00 04 03 02 00 00 00 02 12 34", 0x1234},
      {"80 81 00 05 03 02 00 00 00 04 12 34 56 78", 0x5678},
      {"80 81 00 04 03 02 00 00 00 03 12 34 56", 0x5555},  // a length of 3 leaves the value
      {"80 81 00 03 03 02 00 00 00 04 12 34", 0x5555},     // bytes the message does not hold
  };
  for (const Case& c : cases) {
    TRecTel tel = pending(-1, true);
    DecodePcpConfirmation(hex(c.raw), tel, 0);
    EXPECT_EQ(tel.ReqId, 3) << c.raw;
    EXPECT_EQ(tel.Ack, 0) << c.raw;
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, c.data) << c.raw;
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 7);
  }
  TRecTel neg = pending(-1, true);
  // Class 08 at byte 6 with additional code 0x22 at byte 9; the data bytes after it must not be
  // taken.
  DecodePcpConfirmation(hex("80 81 00 03 03 02 08 00 00 22 12 34"), neg, 0);
  EXPECT_EQ(neg.Ack, ack::Busy);
  EXPECT_EQ(neg.ServRec.as<TSrvParamWord>().Data, 0x5555) << "no data from a negative confirmation";

  TRecTel other = pending(0, true);
  DecodePcpConfirmation(hex("80 81 00 04 03 02 00 00 00 02 12 34"), other, 0);
  EXPECT_EQ(other.ReqId, 255) << "a confirmation for a service that PCP does not serve is not taken";
}

// Byte 8 holds the first string's length (03), so the three strings are 3, 2 and 2 bytes long.
TEST(IbsMessage, IdentifyJoinsTheThreeStringsWithCarriageReturnsCutTo63Bytes) {
  // Vendor "ZOV", model "M1", revision "R2".
  TRecTel tel = pending(13, true);
  DecodePcpConfirmation(hex("80 87 00 05 04 02 00 00 03 5A 4F 56 02 4D 31 02 52 32"), tel,
                        static_cast<uint8_t>(TServ13Func::fktVfdIdentify));
  auto f = tel.ServRec.as<TSrvFunc>();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.DataBytes), f.DLen), "ZOV\rM1\rR2");

  // Three 30-byte strings: 30 + 1 + 30 + 1 = 62 bytes, which leaves room for a single byte of the
  // third within 63.
  std::vector<uint8_t> longer = hex("80 87 00 30 04 02 00 00");
  for (int s = 0; s < 3; ++s) {
    longer.push_back(30);
    longer.insert(longer.end(), 30, static_cast<uint8_t>('a' + s));
  }
  tel = pending(13, true);
  DecodePcpConfirmation(longer, tel, static_cast<uint8_t>(TServ13Func::fktVfdIdentify));
  f = tel.ServRec.as<TSrvFunc>();
  ASSERT_EQ(f.DLen, 63);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.DataBytes), 63),
            std::string(30, 'a') + "\r" + std::string(30, 'b') + "\r" + "c");
  // A message that ends inside the model name.
  EXPECT_EQ(IdentifyText(hex("80 87 00 05 04 02 00 00 03 5A 4F 56 05 4D 31")), "ZOV\rM1");
}

TEST(IbsMessage, VariableAccessTakesAtMost63BytesAndWritesDecodeNothing) {
  // The declared length is 0x50 = 80 and 80 bytes follow, but only 63 are taken. Since byte i
  // holds i, the last byte kept is 62.
  std::vector<uint8_t> raw = hex("80 81 00 30 04 02 00 00 00 50");
  for (int i = 0; i < 80; ++i) raw.push_back(static_cast<uint8_t>(i));
  TRecTel tel = pending(13, true);
  DecodePcpConfirmation(raw, tel, static_cast<uint8_t>(TServ13Func::fktVarAccess));
  auto f = tel.ServRec.as<TSrvFunc>();
  EXPECT_EQ(f.DLen, 63);
  EXPECT_EQ(f.DataBytes[62], 62);

  TRecTel wr = pending(13, false);
  const TServRec before = wr.ServRec;
  // Code byte 0x82 marks a write: IsRead turns false and the record stays exactly as it was.
  DecodePcpConfirmation(hex("80 82 00 03 04 02 00 00 00 02"), wr, static_cast<uint8_t>(TServ13Func::fktVarAccess));
  EXPECT_FALSE(wr.IsRead);
  EXPECT_EQ(wr.Ack, 0);
  EXPECT_EQ(wr.ServRec, before);
}

}  // namespace
