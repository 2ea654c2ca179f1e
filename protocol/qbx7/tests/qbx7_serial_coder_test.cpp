// QBX7 serial-form coding: where it differs from the fieldbus form. Check bytes worked out by hand.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/qbx7/Qbx7SerialCoder.h"
#include "protocol/common/Types.h"
#include "protocol/common/tests/support/Hex.h"
#include "protocol/qbx7/tests/support/Qbx7Telegrams.h"

namespace zov {
namespace {

using testsupport::hex;
using testsupport::toHex;

struct RequestCase {
  const char* name;
  int32_t service;
  bool write;
  bool master;
  std::function<void(TServRec&)> fill;
  const char* telegram;  // id 3
};

void pd50(TServRec& r) {
  r.modify<TSrvPdParam>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.Address = 0x1234; l.Data = 5; });
}

const RequestCase kRequests[] = {
    {"read16_no_data", 16, false, true, [](TServRec&) {}, "30 10 20"},
    {"read17_no_data", 17, false, true, [](TServRec&) {}, "30 11 21"},
    {"read48", 48, false, true, [](TServRec& r) { r.modify<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = 2; }); },
     "30 30 00 00 00 01 00 00 00 02 03"},
    {"read50", 50, false, true, pd50, "30 32 00 00 00 01 00 02 00 03 12 34 00 00 00 05 21"},
    {"write50", 50, true, true, pd50, "30 72 00 00 00 01 00 02 00 03 12 34 00 00 00 05 61"},
    {"read_minus1_as_1_set_byte_1", -1, false, true,
     [](TServRec& r) { r.modify<TSrvParamWord>([](auto& l) { l.Address = 0x1234; l.Data = 77; }); }, "30 01 12 34 01 16"},
    {"write_minus1_sign_extended", -1, true, true,
     [](TServRec& r) { r.modify<TSrvParamWord>([](auto& l) { l.Address = 0x1234; l.Data = -2; }); },
     "30 41 12 34 FF FF FF FE 01 57"},
    {"slave_uses_low_nibble", 0, false, false,
     [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.SetMask = 1; }); }, "03 00 12 34 01 24"},
};

TEST(Qbx7SerialBuild, Requests) {
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.name);
    TServRec rec;
    c.fill(rec);
    Qbx7SerialCoder::TelBuf buf{};
    const auto want = hex(c.telegram);
    ASSERT_EQ(Qbx7SerialCoder::BuildRequest(c.service, c.write, 3, c.master, rec, buf), want.size());
    EXPECT_EQ(toHex(buf.data(), want.size()), toHex(want.data(), want.size()));
  }
  Qbx7SerialCoder::TelBuf buf{};
  for (int32_t service : {13, 14, 19, 31, 34, 47, 51, 63, 64, -2}) {
    SCOPED_TRACE(service);
    EXPECT_EQ(Qbx7SerialCoder::BuildRequest(service, false, 1, true, TServRec{}, buf), 0);
    EXPECT_EQ(Qbx7SerialCoder::BuildRequest(service, true, 1, true, TServRec{}, buf), 0);
  }
}

struct AnswerCase {
  const char* name;
  int32_t service;
  bool write;
  bool master;
  int32_t status;
  std::function<void(TServRec&)> fill;
  const char* telegram;  // id 4 in the requester's nibble
};

const AnswerCase kAnswers[] = {
    {"read0_low_nibble", 0, false, true, 0, [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Data = 1000; }); },
     "04 80 00 00 03 E8 00 6F"},
    {"read0_as_slave_high_nibble", 0, false, false, 0,
     [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Data = 1000; }); }, "40 80 00 00 03 E8 00 2B"},
    {"write20_status_only", 20, true, true, 7, [](TServRec&) {}, "04 D4 07 D7"},
    {"write48_values", 48, true, true, 0, [](TServRec& r) { r.modify<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = 2; }); },
     "04 F0 00 00 00 01 00 00 00 02 00 F7"},
    {"read50", 50, false, true, 0, pd50, "04 B2 00 00 00 01 00 02 00 03 00 00 00 05 00 B3"},
    {"read6_name", 6, false, true, 0, [](TServRec& r) { r.modify<TSrvName>([](auto& l) { l.ParamName.set("AB"); }); },
     "04 86 02 41 42 00 83"},
};

TEST(Qbx7SerialBuild, AnswersToTheInverter) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.name);
    TServRec rec;
    c.fill(rec);
    Qbx7SerialCoder::TelBuf buf{};
    const auto want = hex(c.telegram);
    ASSERT_EQ(Qbx7SerialCoder::BuildAnswer(c.service, c.write, 4, c.master, c.status, rec, buf),
              static_cast<int32_t>(want.size()));
    EXPECT_EQ(toHex(buf.data(), want.size()), toHex(want.data(), want.size()));
  }
  Qbx7SerialCoder::TelBuf buf{};
  // No layout: reads outside the answer table, writes above 33 but 48 to 50.
  for (int32_t service : {13, 20, 34, 51, -1}) EXPECT_EQ(Qbx7SerialCoder::BuildAnswer(service, false, 4, true, 0, {}, buf), 0);
  for (int32_t service : {34, 47, 51, -1}) EXPECT_EQ(Qbx7SerialCoder::BuildAnswer(service, true, 4, true, 0, {}, buf), 0);
  // An id that does not fit a nibble is refused instead of spilling into the other one.
  for (int32_t id : {0, 16, 17, -1, 255}) EXPECT_EQ(Qbx7SerialCoder::BuildAnswer(0, false, id, true, 0, {}, buf), -1);
}

TEST(Qbx7SerialDecode, RequestsFromTheInverter) {
  TRecTel tel{};
  auto bytes = hex("07 00 12 34 01 20");
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(bytes, 6, true, nullptr, tel), rc::Ok);
  EXPECT_TRUE(tel.IsRequest);
  EXPECT_TRUE(tel.IsRead);
  EXPECT_EQ(tel.ReqId, 7);  // the low nibble: the inverter is the slave
  EXPECT_EQ(tel.Service, 0);
  EXPECT_EQ(tel.InvAdr, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Address, 0x1234);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().SetMask, 1);

  // As slave, the inverter's ids sit in the high nibble.
  bytes = hex("70 00 12 34 01 57");
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(bytes, 6, false, nullptr, tel), rc::Ok);
  EXPECT_EQ(tel.ReqId, 7);

  // A received service 9 write carries DefIndex in byte 4.
  bytes = hex("07 49 00 07 04 05 03 04 00 00 00 2A 02 48 49 66");
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(bytes, 16, true, nullptr, tel), rc::Ok);
  const auto t = tel.ServRec.as<TSrvText>();
  EXPECT_FALSE(tel.IsRead);
  EXPECT_EQ(t.TextIndex, 7);
  EXPECT_EQ(t.DefIndex, 4);
  EXPECT_EQ(t.SubIndex, 5);
  EXPECT_EQ(t.Language, 3);
  EXPECT_EQ(t.DataType, 4);
  EXPECT_EQ(t.Data, 42);
  EXPECT_EQ(t.Text.str(), "HI");

  bytes = hex("07 46 12 34 01 02 41 42 67");
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(bytes, 9, true, nullptr, tel), rc::Ok);
  EXPECT_EQ(tel.ServRec.as<TSrvName>().Language, 1);
  EXPECT_EQ(tel.ServRec.as<TSrvName>().ParamName.str(), "AB");
}

TEST(Qbx7SerialDecode, AnswersAndServiceMinus1) {
  const auto read1 = hex("30 81 00 00 FF FE 00 B0");
  TRecTel tel{};
  // The pending request with id 3 was sent as service -1: 16-bit data from bytes 4 and 5.
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(read1, 8, true, [](int32_t id) { return id == 3; }, tel), rc::Ok);
  EXPECT_EQ(tel.Service, -1);
  EXPECT_EQ(tel.ReqId, 3);
  EXPECT_FALSE(tel.IsRequest);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, -2);
  EXPECT_EQ(tel.Ack, 0);
  // Otherwise it is a plain service 1 answer with the 32-bit value.
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(read1, 8, true, [](int32_t) { return false; }, tel), rc::Ok);
  EXPECT_EQ(tel.Service, 1);
  EXPECT_EQ(tel.ServRec.as<TSrvValueSet>().Data, 0xFFFE);

  const auto write1 = hex("30 C1 05 F4");
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(write1, 4, true, [](int32_t) { return true; }, tel), rc::Ok);
  EXPECT_EQ(tel.Service, -1);
  EXPECT_FALSE(tel.IsRead);
  EXPECT_EQ(tel.Ack, 5);

  // Answers of service 50 are decoded in this form.
  const auto a50 = hex("30 B2 00 00 00 01 00 02 00 03 00 00 00 05 00 87");
  ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(a50, 16, true, nullptr, tel), rc::Ok);
  const auto p = tel.ServRec.as<TSrvPdParam>();
  EXPECT_EQ(p.PD1, 1);
  EXPECT_EQ(p.PD2, 2);
  EXPECT_EQ(p.PD3, 3);
  EXPECT_EQ(p.Data, 5);
}

TEST(Qbx7SerialDecode, Refusals) {
  TRecTel tel{};
  auto bytes = hex("30 81 00 00 FF FE 00 B0");
  bytes.back() ^= 0x80;
  EXPECT_EQ(Qbx7SerialCoder::ArrayToRec(bytes, 8, true, nullptr, tel), rc::InvalidTelegram);  // check byte
  const auto good = hex("30 81 00 00 FF FE 00 B0");
  EXPECT_EQ(Qbx7SerialCoder::ArrayToRec(good, 7, true, nullptr, tel), rc::InvalidTelegram);
  EXPECT_EQ(Qbx7SerialCoder::ArrayToRec(good, 9, true, nullptr, tel), rc::InvalidTelegram);  // beyond the bytes
  EXPECT_EQ(Qbx7SerialCoder::ArrayToRec(std::span(good).first(1), 1, true, nullptr, tel), rc::InvalidTelegram);
  const auto r13 = hex("07 0D 0A");
  EXPECT_EQ(Qbx7SerialCoder::ArrayToRec(r13, 3, true, nullptr, tel), rc::InvalidTelegram);
  const auto noLenByte = hex("07 46 12 34 01");
  EXPECT_EQ(Qbx7SerialCoder::ArrayToRec(noLenByte, 5, true, nullptr, tel), rc::InvalidTelegram);
}

// The hand-worked tables read the other way round: an inverter's request with id 5 in the high nibble
// (this side being the slave) decodes into a record that builds the very same telegram again, and
// the answers this side sends to it are exactly the answer telegrams of the tables.
TEST(Qbx7SerialForm, RequestsFromTheInverterDecodeToWhatBuildsThem) {
  for (const auto& c : testsupport::qbx7tables::kBuildCases) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(c.telegram);
    TRecTel tel{};
    ASSERT_EQ(Qbx7SerialCoder::ArrayToRec(bytes, static_cast<int32_t>(bytes.size()), false, nullptr, tel), rc::Ok);
    EXPECT_TRUE(tel.IsRequest);
    EXPECT_EQ(tel.ReqId, 5);
    EXPECT_EQ(tel.Service, c.service);
    EXPECT_EQ(tel.IsRead, !c.write);
    Qbx7SerialCoder::TelBuf again{};
    ASSERT_EQ(Qbx7SerialCoder::BuildRequest(c.service, c.write, 5, true, tel.ServRec, again), bytes.size());
    EXPECT_EQ(toHex(again.data(), bytes.size()), toHex(bytes.data(), bytes.size()));
  }
}

TEST(Qbx7SerialForm, AnswersToTheInverterMatchTheAnswerTables) {
  for (const auto& c : testsupport::qbx7tables::kDecodeCases) {
    if (c.service == 50) continue;  // its table entry holds only the header
    SCOPED_TRACE(c.name);
    TServRec rec = testsupport::qbx7tables::patterned();
    c.expect(rec);
    Qbx7SerialCoder::TelBuf out{};
    const auto want = hex(c.telegram);
    ASSERT_EQ(Qbx7SerialCoder::BuildAnswer(c.service, !c.isRead, 5, false, c.ack, rec, out),
              static_cast<int32_t>(want.size()));
    EXPECT_EQ(toHex(out.data(), want.size()), toHex(want.data(), want.size()));
  }
}

}  // namespace
}  // namespace zov
