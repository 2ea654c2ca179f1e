// QBX7 fieldbus coder: exact telegrams for every service and kind, check bytes worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/qbx7/Qbx7Coder.h"
#include "protocol/qbx7/Qbx7Payload.h"
#include "protocol/common/Types.h"
#include "protocol/common/tests/support/Hex.h"
#include "protocol/qbx7/tests/support/Qbx7Telegrams.h"

namespace zov {
namespace {

using testsupport::hex;
using testsupport::toHex;
using namespace testsupport::qbx7tables;

// Each record starts patterned and only the case's fields are set, so a byte taken from the wrong
// field differs from the expected hex. Only the telegram's length of the buffer is compared.
TEST(Qbx7FieldbusBuild, ExactRequestTelegrams) {
  Qbx7Coder coder;
  for (const BuildCase& c : kBuildCases) {
    SCOPED_TRACE(c.name);
    TServRec rec = patterned();
    c.fill(rec);
    std::array<uint8_t, 38> buf{};
    const int32_t len = coder.QBX7_RecToArray(c.service, 5, rec, c.write, buf);
    const auto want = hex(c.telegram);
    ASSERT_EQ(len, static_cast<int32_t>(want.size()));
    EXPECT_EQ(toHex(buf.data(), want.size()), toHex(want.data(), want.size()));
  }
}

// Thirty characters go in. The length byte at position 5 says 24, the characters fill 6..29 and
// the check byte over 0..29 sits at 30: 31 bytes in all.
TEST(Qbx7FieldbusBuild, CountedStringIsCutTo24) {
  Qbx7Coder coder;
  TServRec rec;
  rec.modify<TSrvName>([](auto& l) { l.Address = 1; l.ParamName.set(std::string(30, 'x')); });
  std::array<uint8_t, 38> buf{};
  ASSERT_EQ(coder.QBX7_RecToArray(6, 1, rec, true, buf), 31);
  EXPECT_EQ(buf[5], 24);
  EXPECT_EQ(buf[29], 'x');
  EXPECT_EQ(buf[30], QBX7_makebcc(buf, 29));

  // A record length byte beyond the field's 24 characters does not leak the bytes behind the field.
  rec.modify<TSrvName>([](auto& l) { l.ParamName.Len = 200; });
  ASSERT_EQ(coder.QBX7_RecToArray(6, 1, rec, true, buf), 31);
  EXPECT_EQ(buf[5], 24);
}

// Service -1, service 64 beyond the 64-entry tables and the listed service and direction pairs
// each give InvalidService, not a short length.
TEST(Qbx7FieldbusBuild, RefusesWhatThisFormDoesNotBuild) {
  Qbx7Coder coder;
  TServRec rec;
  std::array<uint8_t, 38> buf{};
  struct Refused { int32_t service; bool write; };
  for (const Refused r : {Refused{16, false}, Refused{17, false}, Refused{48, false}, Refused{49, false},
                          Refused{50, false}, Refused{50, true}, Refused{-1, false}, Refused{-1, true},
                          Refused{13, false}, Refused{13, true}, Refused{20, true}, Refused{64, false}}) {
    SCOPED_TRACE(r.service);
    EXPECT_EQ(coder.QBX7_RecToArray(r.service, 1, rec, r.write, buf), rc::InvalidService);
  }
  // A buffer too small for the telegram is refused rather than overrun.
  std::array<uint8_t, 5> small{};
  // A read of service 0 needs 6 bytes, one more than this buffer holds, so the result is
  // InvalidTelegram rather than InvalidService.
  EXPECT_EQ(coder.QBX7_RecToArray(0, 1, rec, false, small), rc::InvalidTelegram);
}

TEST(Qbx7FieldbusDecode, ExactAnswerTelegrams) {
  Qbx7Coder coder;
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(c.telegram);
    TRecTel tel{};
    // The sentinels show what decoding touches: InvAdr 77 must survive, Ack and IsRequest must be
    // overwritten, and only the fields a layout carries may leave the pattern.
    tel.InvAdr = 77;
    tel.Ack = 0x5555;
    tel.IsRequest = true;
    tel.ServRec = patterned();
    ASSERT_EQ(coder.QBX7_ArrayToRec(tel, static_cast<int32_t>(bytes.size()), bytes), rc::Ok);
    EXPECT_EQ(tel.ReqId, 5);
    EXPECT_EQ(tel.InvAdr, 77);
    EXPECT_EQ(tel.Service, c.service);
    EXPECT_EQ(tel.IsRead, c.isRead);
    EXPECT_FALSE(tel.IsRequest);
    EXPECT_EQ(tel.Ack, c.ack);
    TServRec want = patterned();
    c.expect(want);
    EXPECT_EQ(toHex(tel.ServRec.data(), 72), toHex(want.data(), 72));
  }
}

TEST(Qbx7FieldbusDecode, CountedStringLongerThanTheFieldIsCut) {
  Qbx7Coder coder;
  // Header, length byte 30, thirty letters, status and check byte make 35 bytes. Only the first 24
  // letters, a to x, are kept.
  std::vector<uint8_t> bytes = {0x10, 0x86, 30};
  for (int i = 0; i < 30; ++i) bytes.push_back(static_cast<uint8_t>('a' + i % 26));
  bytes.push_back(0);  // status
  bytes.push_back(QBX7_makebcc(bytes, static_cast<uint8_t>(bytes.size() - 1)));
  ASSERT_EQ(bytes.size(), 35u);
  TRecTel tel{};
  ASSERT_EQ(coder.QBX7_ArrayToRec(tel, 35, bytes), rc::Ok);
  const auto name = tel.ServRec.as<TSrvName>().ParamName;
  EXPECT_EQ(name.Len, 24);
  EXPECT_EQ(name.str(), std::string("abcdefghijklmnopqrstuvwx"));
  // The bytes behind the 24-character field are not overwritten.
  EXPECT_EQ(tel.ServRec.as<TSrvName>().Rest[0], 0);
}

TEST(Qbx7FieldbusDecode, Refusals) {
  Qbx7Coder coder;
  // An id 5 read answer of service 0 with value 0x3E8 and status 0; its check byte 0x3B is 50 ^ 80
  // ^ 03 ^ E8.
  const auto good = hex("50 80 00 00 03 E8 00 3B");

  // Not an answer: -104 and nothing written.
  {
    const auto req = hex("50 00 12 34 01 77");
    TRecTel tel{};
    tel.ReqId = 99;
    // Without the answer flag the telegram is refused before any field of tel is written, so ReqId
    // keeps 99.
    EXPECT_EQ(coder.QBX7_ArrayToRec(tel, 6, req), rc::InvalidService);
    EXPECT_EQ(tel.ReqId, 99);
  }
  // Wrong check byte: decoded header, Ack -11, data untouched, result 0.
  {
    auto bad = good;
    bad.back() ^= 0x01;
    TRecTel tel{};
    tel.ServRec = patterned();
    // Unlike the serial coder, this coder reports a bad check byte through Ack with result Ok and
    // leaves the record as it was.
    EXPECT_EQ(coder.QBX7_ArrayToRec(tel, 8, bad), rc::Ok);
    EXPECT_EQ(tel.Ack, rc::BlockCheckError);
    EXPECT_EQ(tel.ServRec, patterned());
  }
  struct Invalid { const char* name; std::vector<uint8_t> bytes; int32_t len; };
  // The string case announces 5 characters, so 10 bytes are expected but only 6 are held. A length
  // byte of 43 gives 43 + 5 = 48, at the limit.
  const Invalid invalid[] = {
      {"one byte missing", {good.begin(), good.end() - 1}, 7},
      {"one byte too many", [&] { auto b = good; b.push_back(0); return b; }(), 9},
      {"service without answer", hex("50 8D 00 DD"), 4},
      {"length byte not received", hex("50 86"), 2},
      {"string length does not match", hex("50 86 05 41 00 92"), 6},
      {"expected length 48 or more", [] { std::vector<uint8_t> b = {0x50, 0x86, 43}; b.resize(48); return b; }(), 48},
      {"shorter than a service byte", hex("50"), 1},
      {"empty", {}, 0},
      {"length beyond the bytes given", good, 9},
      {"negative length", good, -1},
  };
  for (const Invalid& c : invalid) {
    SCOPED_TRACE(c.name);
    TRecTel tel{};
    EXPECT_EQ(coder.QBX7_ArrayToRec(tel, c.len, c.bytes), rc::InvalidTelegram);
  }
}

// The length tables against the payload layouts: every telegram that a layout produces has the length
// that its table gives, with a string of n characters where the table counts one.
TEST(Qbx7LengthTables, MatchThePayloadLayouts) {
  using qbx7::Kind;
  // An entry of 0 means no such telegram and one below 256 a fixed length. Otherwise the high byte
  // is the position of the string's length byte and the low byte the length without the
  // characters.
  struct Table { Kind kind; const std::array<uint16_t, 64>* lengths; bool answer; };
  const Table tables[] = {{Kind::ReadReq, &Qbx7ReqRdLen, false}, {Kind::WriteReq, &Qbx7ReqWrLen, false},
                          {Kind::ReadRsp, &Qbx7RspRdLen, true}, {Kind::WriteRsp, &Qbx7RspWrLen, true}};
  for (const Table& t : tables) {
    for (int32_t service = 0; service < 64; ++service) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(t.kind) << " service " << service);
      const uint16_t entry = (*t.lengths)[static_cast<std::size_t>(service)];
      // An empty string, a middle one and a full field.
      for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{24}}) {
        TServRec rec;
        rec.modify<TSrvName>([&](auto& l) { l.ParamName.set(std::string(n, 'q')); });
        // Services 9 and 12 take their text from other views of the record, so those views are
        // filled as well.
        if (service == 9) rec.modify<TSrvText>([&](auto& l) { l.Text.set(std::string(n, 'q')); });
        if (service == 12) rec.modify<TSrvTextDef>([&](auto& l) { l.Text.set(std::string(n, 'q')); });
        std::array<uint8_t, 40> tel{};
        const std::size_t end = qbx7::putData(t.kind, service, rec, tel);
        if (entry == 0) {
          EXPECT_EQ(end, 0u);
          continue;
        }
        ASSERT_NE(end, 0u);
        // putData returns the position behind the data; answers add a status byte and all
        // telegrams add the check byte. A service 6 read answer with 3 characters gives 2 + 1 + 3
        // + 1 + 1 = 8.
        const std::size_t len = end + (t.answer ? 1 : 0) + 1;
        if (entry < 256) {
          EXPECT_EQ(len, entry);
        } else {
          EXPECT_EQ(tel[entry >> 8], n);
          EXPECT_EQ(len, n + (entry & 0xFF));
        }
      }
    }
  }
  // The longest telegram, a service 9 write with 24 characters.
  EXPECT_EQ(24 + (Qbx7ReqWrLen[9] & 0xFF), static_cast<int>(Qbx7MaxTelLen));
}

TEST(Qbx7Helpers, CheckByteAndReaders) {
  const auto t = hex("50 00 12 34 01 77");
  EXPECT_EQ(QBX7_makebcc(t, 4), 0x77);  // n + 1 bytes
  EXPECT_EQ(QBX7_makebcc(t, 0), 0x50);
  EXPECT_EQ(QBX7_makebcc(t, 200), 0x00);  // stops at the end: the check byte cancels the rest
  const auto v = hex("FF FE 80 01");
  EXPECT_EQ(getbyte(v), 0xFF);
  EXPECT_EQ(getword(v), 0xFFFE);
  EXPECT_EQ(getlong(v), 0xFFFE8001u);
  std::string s = "x";
  const auto d = hex("41 00 42 43 44 45 46");
  getDisplString(d, s);
  EXPECT_EQ(s, std::string("xA\0BCDE", 7));
  TCountedStr<5> cs{};
  // The count of 7 exceeds the field's 5 places, so only 5 characters are taken.
  getCVString(hex("07 61 62 63 64 65 66 67"), cs);
  EXPECT_EQ(cs.str(), "abcde");
  getCVString(hex("04 61 62"), cs);  // fewer characters than announced: only those held
  EXPECT_EQ(cs.str(), "ab");
}

TEST(Qbx7Helpers, ExpectedLength) {
  EXPECT_EQ(Qbx7ExpectedLen(hex("50")), -1);
  // A service 0 read answer has no length byte, so its fixed 8 bytes are known from the first two.
  EXPECT_EQ(Qbx7ExpectedLen(hex("50 80")), 8);
  EXPECT_EQ(Qbx7ExpectedLen(hex("50 86")), -1);        // length byte still to come
  EXPECT_EQ(Qbx7ExpectedLen(hex("50 86 03")), 8);
  // This is a service 9 write request whose length byte 02 at position 12 gives 16. The entry's
  // low byte is therefore 14, and with 24 characters the telegram reaches 38 bytes.
  EXPECT_EQ(Qbx7ExpectedLen(hex("50 49 00 07 00 05 03 04 00 00 00 2A 02")), 16);
  EXPECT_EQ(Qbx7ExpectedLen(hex("50 0D")), 0);         // no such telegram
}

}  // namespace
}  // namespace zov
