// The DIN 66019 II coder against telegrams written out in full. Every BCC below was worked out by
// hand from the rule (exclusive-or from the letter or the byte after STX through ETX/ENQ, $20 added
// below $20); none is computed by the code under test.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "protocol/ansi/AnsiCoder.h"
#include "protocol/common/Types.h"
#include "protocol/ansi/tests/support/AnsiText.h"

using namespace zov;
using zov::testing::show;
using zov::testing::tel;

namespace {

using RecFn = std::function<void(TServRec&)>;

// A record whose every byte is $EE, so that bytes a decoder should leave alone are visible.
TServRec background() {
  TServRec r;
  // Filling after construction overwrites whatever TServRec's constructor leaves there, so a later
  // comparison with background() catches any byte a decoder or fill touched, a written zero
  // included.
  r.Bytes.fill(0xEE);
  return r;
}

template <class L>
RecFn with(std::function<void(L&)> f) {
  // The typed lambda is captured by value and applied through TServRec::modify<L>, so one vector
  // of RecFn can hold fills for different record layouts.
  return [f](TServRec& r) { r.modify<L>(f); };
}

// Returns only the first result bytes of the request. A result of zero or below (a refusal code)
// gives an empty vector, which is why the caller checks result on its own.
std::vector<uint8_t> encode(int32_t service, int32_t id, int32_t station, const TServRec& rec, bool write,
                            int32_t& result) {
  std::array<uint8_t, ansi::MaxRequest> out{};
  result = AnsiCoder::ANSI_RecToArray(service, id, station, rec, write, out);
  return result > 0 ? std::vector<uint8_t>(out.begin(), out.begin() + result) : std::vector<uint8_t>{};
}

// Station -1 gives a telegram without the EOT selection prefix. Any other station goes out as two
// hex digits after EOT, 10 as "0A" and 255 as "FF". expected is text for tel, with control bytes
// and some BCC characters in braces.
struct RequestCase {
  const char* name;
  int32_t service;
  int32_t id;
  int32_t station;
  bool write;
  RecFn fill;
  const char* expected;
};

// In every telegram that has a letter, the letter is 'G' plus the service (0 gives 'G' 0x47, 16
// gives 'W' 0x57, 32 gives 'g', 48 gives 'w'), followed by the id as one hex digit, so id 15 is
// 'F'. Worked BCC for "read 16": 'W' 0x57 ^ '5' 0x35 = 0x62, and ^ ENQ 0x05 gives 0x67, 'g'.
TEST(AnsiCoderRequests, EveryServiceAndDirectionEncodesToTheExactTelegram) {
  // In the ActiveSet cases, 1 sends set "00", while 0, 2 and 9 send "01"; the station digits and
  // EOT stay out of the BCC, which starts at the letter.
  const std::vector<RequestCase> cases = {
      // G3 2000 01 ENQ: 47^33^32^30^30^30^30^31^05 = 72
      {"read 0 with station", 0, 3, 1, false,
       with<TSrvValueMask>([](auto& l) { l.Address = 0x2000; l.SetMask = 1; }), "{EOT}01G3200001{ENQ}r"},
      // 2000 0005 ETX: xor 04, below $20 so 24
      {"write -1", -1, 7, -1, true, with<TSrvParamWord>([](auto& l) { l.Address = 0x2000; l.Data = 5; }),
       "{STX}20000005{ETX}$"},
      {"read -1 carries no BCC", -1, 7, -1, false, with<TSrvParamWord>([](auto& l) { l.Address = 0x2000; }),
       "2000{ENQ}"},
      {"read -2 with station", -2, 4, 5, false, [](TServRec&) {}, "{EOT}05{ENQ}"},
      {"write 0 with station 10", 0, 1, 10, true,
       with<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.Data = 0x12345678; l.SetMask = 3; }),
       "{EOT}0A{STX}G112341234567803{ETX}z"},
      {"write 1 ActiveSet 1 sends set 00", 1, 2, -1, true,
       with<TSrvValueSet>([](auto& l) { l.Address = 0x1000; l.Data = static_cast<int32_t>(0xABCDEF01); l.ActiveSet = 1; }),
       "{STX}H21000ABCDEF0100{ETX}~"},
      {"write 1 ActiveSet 2 sends set 01", 1, 2, -1, true,
       with<TSrvValueSet>([](auto& l) { l.Address = 0x1000; l.Data = static_cast<int32_t>(0xABCDEF01); l.ActiveSet = 2; }),
       "{STX}H21000ABCDEF0101{ETX}{7F}"},
      {"read 1 ActiveSet 0 sends set 01", 1, 4, -1, false,
       with<TSrvValueSet>([](auto& l) { l.Address = 0x2100; l.ActiveSet = 0; }), "H4210001{ENQ}{7B}"},
      {"read 2", 2, 15, -1, false, with<TSrvLimits>([](auto& l) { l.Address = 0x0123; }), "IF0123{ENQ}*"},
      {"read 3", 3, 2, -1, false, with<TSrvDefault>([](auto& l) { l.Address = 0xABCD; }), "J2ABCD{ENQ}y"},
      {"read 6 sends the low nibble of Language", 6, 7, -1, false,
       with<TSrvName>([](auto& l) { l.Address = 0x0456; l.Language = 0x1C; }), "M70456C{ENQ};"},
      {"read 8", 8, 8, -1, false,
       with<TSrvSegText>([](auto& l) { l.TextIndex = 0x0102; l.SubIndex = 0x0304; l.Language = 0xF; }),
       "O801020304F{ENQ}0"},
      {"read 9", 9, 9, -1, false,
       with<TSrvText>([](auto& l) { l.TextIndex = 0x0102; l.DefIndex = 3; l.SubIndex = 4; l.Language = 1; }),
       "P9010203041{ENQ}Y"},
      {"read 12", 12, 10, -1, false,
       with<TSrvTextDef>([](auto& l) { l.TextIndex = 0x0010; l.DefIndex = 7; l.Language = 2; }),
       "SA0010072{ENQ}#"},
      {"read 16 carries no data", 16, 5, -1, false, [](TServRec&) {}, "W5{ENQ}g"},
      {"write 16", 16, 6, -1, true, with<TSrvPd32>([](auto& l) { l.PD1 = 10; l.PD2 = -2; }),
       "{STX}W60000000AFFFFFFFE{ETX}0"},
      {"write 17", 17, 7, -1, true,
       with<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.PD4 = -1; }),
       "{STX}X7000100020003FFFF{ETX}l"},
      {"read 17", 17, 8, -1, false, [](TServRec&) {}, "X8{ENQ}e"},
      {"read 18", 18, 9, -1, false, [](TServRec&) {}, "Y9{ENQ}e"},
      {"read 32", 32, 10, -1, false, with<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.SetMask = 2; }),
       "gA123402{ENQ}%"},
      // an exclusive-or of 00 becomes 20
      {"write 32", 32, 11, -1, true, with<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.SetMask = 2; }),
       "{STX}gB123402{ETX} "},
      {"read 33", 33, 12, -1, false, with<TSrvValueSet>([](auto& l) { l.Address = 0x5678; l.ActiveSet = 1; }),
       "hC567800{ENQ}{22}"},
      {"write 33", 33, 13, -1, true, with<TSrvValueSet>([](auto& l) { l.Address = 0x5678; l.ActiveSet = 9; }),
       "{STX}hD567801{ETX}{22}"},
      {"write 48", 48, 1, -1, true, with<TSrvPd32>([](auto& l) { l.PD1 = 100; l.PD2 = 50; }),
       "{STX}w10000006400000032{ETX}F"},
      {"write 49", 49, 2, -1, true,
       with<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.PD4 = 4; }),
       "{STX}x20001000200030004{ETX}M"},
      {"write 50 to a group is the longest request", 50, 15, 255, true,
       with<TSrvPdParam>([](auto& l) { l.PD1 = 100000; l.PD2 = -1; l.PD3 = 1; l.Address = 0x2000; l.Data = 12; }),
       "{EOT}FF{STX}yF000186A0FFFF000120000000000C{ETX}2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the $EE background means that any field the encoder read but the case never
    // set would put E digits into the telegram and break the exact comparison.
    TServRec rec = background();
    c.fill(rec);
    int32_t result = 0;
    const auto bytes = encode(c.service, c.id, c.station, rec, c.write, result);
    const auto expected = tel(c.expected);
    // The returned length must equal the number of telegram bytes, BCC included, so a telegram cut
    // short or padded fails here even when its start matches.
    EXPECT_EQ(result, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(show(bytes), show(expected));
  }
}

// The list pairs each service with the direction it has no request for: writes of -2, 2 to 12 and
// 18, reads of 48 to 50, and numbers such as 13, 14, 19, 34, 51 and -3.
TEST(AnsiCoderRequests, ServicesWithoutARequestAreRefused) {
  struct Refused {
    int32_t service;
    bool write;
  };
  const std::vector<Refused> cases = {{-2, true}, {2, true},  {3, true},   {4, true},   {5, true},  {6, true},
                                      {7, true},  {8, true},  {9, true},   {10, true},  {11, true}, {12, true},
                                      {18, true}, {48, false}, {49, false}, {50, false}, {13, false}, {13, true},
                                      {14, false}, {15, true}, {19, false}, {31, true},  {34, false}, {47, true},
                                      {51, false}, {-3, false}, {-3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.service) + (c.write ? " write" : " read"));
    std::array<uint8_t, ansi::MaxRequest> out{};
    // The station and the $EE record are the same in every case, so only service and direction
    // decide the rc::InvalidService result.
    EXPECT_EQ(AnsiCoder::ANSI_RecToArray(c.service, 1, 3, background(), c.write, out), rc::InvalidService);
  }
}

struct AnswerCase {
  const char* name;
  int32_t service;
  uint8_t id;
  const char* answer;
  RecFn expect;  // applied to the background record: every other byte must stay $EE
};

// Each answer is STX, letter, id digit, data digits, ETX and BCC; service -1 drops the letter and
// id. Worked: 'G'^'3' = 0x74, the six F cancel out, ^'8' gives 0x4C, ^'5' gives 0x79, and ^ETX
// gives 0x7A, 'z'. FFFFFF85 is -123 as a signed 32-bit value.
TEST(AnsiCoderAnswers, EveryDataAnswerDecodesIntoItsFieldsOnly) {
  // In the name answers, the two digits after the id are a hex length: "05" for Speed, "28" is 40,
  // of which only 24 characters are kept, and an announced "0A" stops at the ETX after 4.
  const std::vector<AnswerCase> cases = {
      {"-1 has no letter", -1, 0, "{STX}2000FFFB{ETX}%",
       with<TSrvParamWord>([](auto& l) { l.Address = 0x2000; l.Data = -5; })},
      {"0", 0, 3, "{STX}G3FFFFFF85{ETX}z", with<TSrvValueMask>([](auto& l) { l.Data = -123; })},
      {"1", 1, 4, "{STX}H400000064{ETX}{7D}", with<TSrvValueSet>([](auto& l) { l.Data = 100; })},
      {"2", 2, 5, "{STX}I5FFFFFF9C000003E8{ETX}{7B}",
       with<TSrvLimits>([](auto& l) { l.LowLimit = -100; l.HighLimit = 1000; })},
      {"3", 3, 6, "{STX}J60000002A{ETX},", with<TSrvDefault>([](auto& l) { l.DefaultValue = 42; })},
      {"4", 4, 7, "{STX}K7800000010000FFFF{ETX}v",
       with<TSrvProperties>([](auto& l) { l.Property1 = 0x80000001u; l.Property2 = 0xFFFF; })},
      {"5", 5, 8, "{STX}L8000A0003FFFE1234{ETX}{22}",
       with<TSrvScaling>([](auto& l) { l.Divisor = 10; l.Multiplier = 3; l.Offset = -2; l.Flags = 0x1234; })},
      {"6", 6, 9, "{STX}M905Speed{ETX}5", with<TSrvName>([](auto& l) { l.ParamName.set("Speed"); })},
      {"11", 11, 10, "{STX}RA04Name{ETX}3", with<TSrvName>([](auto& l) { l.ParamName.set("Name"); })},
      {"7", 7, 11, "{STX}NB0001000200030004{ETX}+",
       with<TSrvIndexes>([](auto& l) { l.IndexDis = 1; l.CntDis = 2; l.IndexCV = 3; l.CntCV = 4; })},
      {"8", 8, 12, "{STX}OC0000000701Hz  A{ETX}z", with<TSrvSegText>([](auto& l) {
         l.Data = 7;
         l.DataType = 1;
         l.SegCode.set("Hz  A");
       })},
      {"9", 9, 13, "{STX}PD000000FF020AOverload A{ETX}-", with<TSrvText>([](auto& l) {
         l.Data = 255;
         l.DataType = 2;
         l.Text.set("Overload A");
       })},
      {"10", 10, 14, "{STX}QE07rpm00120305{ETX}z", with<TSrvInfo>([](auto& l) {
         l.InfoIndex = 7;
         l.Txt[0] = 'r'; l.Txt[1] = 'p'; l.Txt[2] = 'm';
         l.PropWord = 0x0012;
         l.HPara = 3;
         l.Cnt = 5;
       })},
      {"12", 12, 15, "{STX}SF000000010306Ready!{ETX}x", with<TSrvTextDef>([](auto& l) {
         l.Data = 1;
         l.CntSub = 3;
         l.Text.set("Ready!");
       })},
      {"16", 16, 1, "{STX}W100000064FFFFFF380{ETX}{5C}",
       with<TSrvPd32>([](auto& l) { l.PD1 = 100; l.PD2 = -200; l.PDStatus = 0; })},
      {"17", 17, 2, "{STX}X2000100020003FFFF5{ETX}{5C}",
       with<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.PD4 = -1; l.PDStatus = 5; })},
      {"18", 18, 3, "{STX}Y31234000000010000000200030004{ETX}i", with<TSrvPdStamp>([](auto& l) {
         l.TimeStamp = 0x1234;
         l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.PD4 = 4;
       })},
      {"48", 48, 4, "{STX}w400000001000000023{ETX}p",
       with<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PDStatus = 3; })},
      {"49", 49, 5, "{STX}x5000A000B000C000D0{ETX}z",
       with<TSrvPd16>([](auto& l) { l.PD1 = 10; l.PD2 = 11; l.PD3 = 12; l.PD4 = 13; l.PDStatus = 0; })},
      {"50 puts the status where the address was", 50, 6, "{STX}y60000001000200030000004007{ETX}{7F}",
       with<TSrvPdParam>([](auto& l) { l.PD1 = 16; l.PD2 = 32; l.PD3 = 48; l.Data = 0x400; l.Address = 7; })},
      {"6 announcing 40 characters copies 24", 6, 1, "{STX}M128abcdefghijklmnopqrstuvwxyz0123{ETX}n",
       with<TSrvName>([](auto& l) { l.ParamName.set("abcdefghijklmnopqrstuvwx"); })},
      {"6 announcing 3 copies 3", 6, 1, "{STX}M103abcdefgh{ETX}t",
       with<TSrvName>([](auto& l) { l.ParamName.set("abc"); })},
      {"6 announcing 10 copies no further than the ETX", 6, 1, "{STX}M10Aabcd{ETX}*",
       with<TSrvName>([](auto& l) { l.ParamName.set("abcd"); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = tel(c.answer);
    const auto size = buf.size();
    // The span handed to the checker has the size of the receive buffer, while count marks only
    // the bytes that arrived.
    buf.resize(ansi::RxBufSize);
    uint8_t count = static_cast<uint8_t>(size);
    TServRec rec = background();
    // A result of 1 means the answer matched this id and service and was decoded. count 0 shows
    // that the whole telegram, BCC included, was consumed.
    EXPECT_EQ(AnsiCoder::ANSI_CheckRspSTX(buf, count, c.id, rec, c.service), 1);
    EXPECT_EQ(count, 0);
    TServRec expected = background();
    c.expect(expected);
    // Equality of the whole record with the background plus the expected fields shows that the
    // decoder wrote those fields and nothing else.
    EXPECT_EQ(rec, expected);
  }
}

TEST(AnsiCoderAnswers, ShortAnswersAreInvalidAndWriteNothing) {
  struct Short {
    const char* name;
    int32_t service;
    uint8_t id;
    const char* answer;
  };
  const std::vector<Short> cases = {
      {"0 with 4 of 8 digits", 0, 3, "{STX}G3FFFF{ETX}w"},
      {"8 with 2 of 5 segment characters", 8, 12, "{STX}OC0000000701Hz{ETX};"},
      {"-1 with 4 of 8 digits", -1, 0, "{STX}FFFF{ETX}#"},
  };
  // The BCCs here are right for the short content, e.g. "{STX}FFFF{ETX}#": four F cancel to 0,
  // ^ETX gives 0x03, which lies below $20 and so becomes 0x23 '#'. The refusal comes from the
  // missing digits alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = tel(c.answer);
    TServRec rec = background();
    EXPECT_EQ(AnsiCoder::ANSI_ArrayToRec(c.service, rec, bytes), rc::InvalidTelegram);
    EXPECT_EQ(rec, background());
    auto buf = bytes;
    uint8_t count = static_cast<uint8_t>(buf.size());
    // The checker reports the same telegram as -2 and still consumes all of it (count 0), so
    // checking again does not meet it a second time.
    EXPECT_EQ(AnsiCoder::ANSI_CheckRspSTX(buf, count, c.id, rec, c.service), -2);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rec, background());
  }
  // No ETX among the bytes that arrived: the decoder reads nothing behind them.
  const auto cut = tel("{STX}G3FFFFFF85");
  TServRec rec = background();
  // Without an ETX the decoder refuses, and an empty span is refused the same way.
  EXPECT_EQ(AnsiCoder::ANSI_ArrayToRec(0, rec, cut), rc::InvalidTelegram);
  EXPECT_EQ(AnsiCoder::ANSI_ArrayToRec(0, rec, {}), rc::InvalidTelegram);
}

TEST(AnsiCoderAnswers, ServicesWithoutDataAnswerAreRefusedByTheDecoder) {
  // Each service in the list has no data answer to decode, so ANSI_ArrayToRec returns -1 for these
  // bytes and leaves the record as it was.
  const auto bytes = tel("{STX}g1{ETX}V");
  for (int32_t service : {-2, 13, 14, 32, 33, 51}) {
    SCOPED_TRACE(service);
    TServRec rec = background();
    EXPECT_EQ(AnsiCoder::ANSI_ArrayToRec(service, rec, bytes), -1);
    EXPECT_EQ(rec, background());
  }
}

struct CheckCase {
  const char* buffer;
  uint8_t id;
  int32_t result;
  const char* left;  // what stays in the buffer
  int32_t err = -999;  // refusal code written, -999: left unchanged
};

// One signature serves the ACK and refusal checkers. The ACK lambda ignores err, so its cases keep
// the default -999.
void runChecks(const std::vector<CheckCase>& cases,
               const std::function<int32_t(std::span<uint8_t>, uint8_t&, uint8_t, int32_t&)>& check) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.buffer) + " id " + std::to_string(c.id));
    auto buf = tel(c.buffer);
    uint8_t count = static_cast<uint8_t>(buf.size());
    int32_t err = -999;
    EXPECT_EQ(check(buf, count, c.id, err), c.result);
    // What remains is read as the first count bytes, so a checker has to move the unconsumed bytes
    // to the front: "xx5{ACK}7{ACK}" leaves "7{ACK}".
    EXPECT_EQ(show(std::vector<uint8_t>(buf.begin(), buf.begin() + count)), show(tel(c.left)));
    EXPECT_EQ(err, c.err);
  }
}

// 1 is an acknowledge for this id and 2 one for another id; both are consumed, and a bare ACK
// counts as id 0. Only the first digit-ACK pair is taken, and the bytes before it are dropped. A
// buffer starting with STX, or one without an ACK, is left whole with 0.
TEST(AnsiCoderChecks, Acknowledge) {
  runChecks(
      {
          {"3{ACK}", 3, 1, ""},
          {"3{ACK}", 4, 2, ""},
          {"{ACK}", 0, 1, ""},
          {"{ACK}", 3, 2, ""},
          {"xx5{ACK}7{ACK}", 5, 1, "7{ACK}"},
          {"{STX}3{ACK}", 3, 0, "{STX}3{ACK}"},
          {"12345", 3, 0, "12345"},
          {"", 3, 0, ""},
      },
      [](std::span<uint8_t> b, uint8_t& n, uint8_t id, int32_t&) { return AnsiCoder::ANSI_CheckRspACK(b, n, id); });
}

// A refusal is the id digit, a code digit and NAK or EOT; err gets the code as a hex digit, so 'F'
// gives 15. A code of 0, or a non-digit ('a' - '0' - 7 = 42), is still written to err but answered
// -2. Another id gives 2 with err unchanged, and a single digit before NAK is the code of an id-0
// answer.
TEST(AnsiCoderChecks, Refusal) {
  runChecks(
      {
          {"56{NAK}", 5, 1, "", 6},
          {"50{NAK}", 5, -2, "", 0},
          {"5F{EOT}", 5, 1, "", 15},
          {"5a{NAK}", 5, -2, "", 42},  // lower case is no digit
          {"46{NAK}", 5, 2, ""},
          {"6{NAK}", 0, 1, "", 6},
          {"6{NAK}", 5, 2, ""},
          {"{NAK}56{NAK}rest", 5, 1, "rest", 6},  // a NAK in the first position is passed over
          {"{EOT}x56{NAK}", 5, 1, "", 6},
          {"{STX}56{NAK}", 5, 0, "{STX}56{NAK}"},
          {"{NAK}", 5, 0, "{NAK}"},
          {"56", 5, 0, "56"},
      },
      [](std::span<uint8_t> b, uint8_t& n, uint8_t id, int32_t& err) {
        return AnsiCoder::ANSI_CheckRspEOTNAK(b, n, id, err);
      });
}

// 1 is this request's answer and 2 another request's (letter or id differ). -1 is a wrong BCC and
// -2 a malformed answer. 0 leaves an answer still waiting for its BCC byte in the buffer. Bytes
// after the BCC stay, like "tail".
TEST(AnsiCoderChecks, DataAnswerClassification) {
  struct Stx {
    const char* name;
    const char* buffer;
    uint8_t id;
    int32_t service;
    int32_t result;
    const char* left;
  };
  const std::vector<Stx> cases = {
      {"another letter is another request's", "{STX}G3FFFFFF85{ETX}z", 3, 1, 2, ""},
      {"another id is another request's", "{STX}G2FFFFFF85{ETX}{7B}", 3, 0, 2, ""},
      {"wrong BCC", "{STX}G3FFFFFF85{ETX}Z", 3, 0, -1, ""},
      {"no byte after the ETX yet", "{STX}G3FFFFFF85{ETX}", 3, 0, 0, "{STX}G3FFFFFF85{ETX}"},
      {"no letter for a service other than -1", "{STX}2000FFFB{ETX}%", 3, 0, -2, ""},
      {"answer to a service without data answer", "{STX}g3{ETX}W", 3, 32, -2, ""},
      {"the last STX before the ETX starts the answer", "ab{STX}xy{STX}G3FFFFFF85{ETX}ztail", 3, 0, 1, "tail"},
      {"an ETX before any STX is skipped", "{ETX}q{STX}G3FFFFFF85{ETX}z", 3, 0, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = tel(c.buffer);
    uint8_t count = static_cast<uint8_t>(buf.size());
    TServRec rec = background();
    EXPECT_EQ(AnsiCoder::ANSI_CheckRspSTX(buf, count, c.id, rec, c.service), c.result);
    EXPECT_EQ(show(std::vector<uint8_t>(buf.begin(), buf.begin() + count)), show(tel(c.left)));
  }
}

TEST(AnsiCoderChecks, TwoAnswersInTheBufferAreCheckedOneAfterTheOther) {
  auto buf = tel("{STX}H3FFFFFF85{ETX}u{STX}G3FFFFFF85{ETX}z");
  uint8_t count = static_cast<uint8_t>(buf.size());
  TServRec rec = background();
  // The 'H' answer has the right BCC ('H'^'3' = 0x7B, then ^'8'^'5'^ETX gives 0x75 'u') but
  // belongs to service 1. It is consumed as another request's, with the record untouched and the
  // second answer moved to the front.
  EXPECT_EQ(AnsiCoder::ANSI_CheckRspSTX(buf, count, 3, rec, 0), 2);
  EXPECT_EQ(show(std::vector<uint8_t>(buf.begin(), buf.begin() + count)), show(tel("{STX}G3FFFFFF85{ETX}z")));
  EXPECT_EQ(rec, background());
  EXPECT_EQ(AnsiCoder::ANSI_CheckRspSTX(buf, count, 3, rec, 0), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rec.as<TSrvValueMask>().Data, -123);
}

TEST(AnsiCoderChecks, ACountBeyondTheBufferReadsOnlyTheBuffer) {
  // A count larger than the span (a corrupted count) is clamped; the ACK one byte behind the span
  // must not be seen.
  std::array<uint8_t, 4> storage{'1', '2', '3', ansi::ACK};
  std::span<uint8_t> buf(storage.data(), 3);
  uint8_t count = 200;
  // The count is cut to the span's 3 bytes, none of them a terminator, so each checker finds
  // nothing and returns 0.
  EXPECT_EQ(AnsiCoder::ANSI_CheckRspACK(buf, count, 3), 0);
  int32_t err = 0;
  EXPECT_EQ(AnsiCoder::ANSI_CheckRspEOTNAK(buf, count, 3, err), 0);
  TServRec rec;
  EXPECT_EQ(AnsiCoder::ANSI_CheckRspSTX(buf, count, 3, rec, 0), 0);
}

TEST(AnsiCoderDigits, ConversionsBothWays) {
  // ANSI_itoa gives upper-case hex digits. ANSI_atoNib subtracts '0', and a further 7 above '9',
  // then keeps 4 bits.
  EXPECT_EQ(ANSI_itoa(0), '0');
  EXPECT_EQ(ANSI_itoa(9), '9');
  EXPECT_EQ(ANSI_itoa(10), 'A');
  EXPECT_EQ(ANSI_itoa(15), 'F');
  EXPECT_EQ(ANSI_atoNib('7'), 7);
  EXPECT_EQ(ANSI_atoNib('E'), 14);
  EXPECT_EQ(ANSI_atoNib('a'), 10);  // 'a' - '0' - 7 = 42, masked to 4 bits
  const auto d = tel("7FFF80000001");
  // The a-to functions take fixed spans of 2, 4 and 8 characters. From "7FFF80000001", the first
  // two give 0x7F, the first four 0x7FFF, and the last eight 0x80000001, which is negative as an
  // int32_t.
  EXPECT_EQ(ANSI_atob(std::span<const uint8_t, 2>(d.data(), 2)), 0x7F);
  EXPECT_EQ(ANSI_atow(std::span<const uint8_t, 4>(d.data(), 4)), 0x7FFF);
  EXPECT_EQ(ANSI_atol(std::span<const uint8_t, 8>(d.data() + 4, 8)), static_cast<int32_t>(0x80000001u));
  const auto lower = tel("ff");  // not digits: 'f' counts 47, so (47 << 4) + 47, cut to a byte
  EXPECT_EQ(ANSI_atob(std::span<const uint8_t, 2>(lower.data(), 2)), static_cast<uint8_t>((47 << 4) + 47));

  std::array<uint8_t, 14> out{};
  std::span<uint8_t> w = out;
  // The enter functions write the most significant digit first and advance the span past what they
  // wrote: 2 + 4 + 8 characters fill the 14 bytes exactly.
  ANSI_enter_byte(w, 0xA5);
  ANSI_enter_word(w, 0x1234ABCD);  // low 16 bits only
  // -2 goes out as its 32-bit two's-complement form, FFFFFFFE.
  ANSI_enter_long(w, -2);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(std::string(out.begin(), out.end()), "A5ABCDFFFFFFFE");
  std::array<uint8_t, 3> small{'x', 'x', 'x'};
  std::span<uint8_t> s = small;
  ANSI_enter_word(s, 0x1234);  // does not fit: nothing written, nothing advanced
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(std::string(small.begin(), small.end()), "xxx");
}

TEST(AnsiCoderDigits, BlockCheckFunctionsStayWithinTheBytesGiven) {
  // Request BCCs of the telegrams above, by the module function itself.
  EXPECT_EQ(ANSI_makebcc(tel("{EOT}01G3200001{ENQ}")), 0x72);
  EXPECT_EQ(ANSI_makebcc(tel("{STX}20000005{ETX}")), 0x24);
  // No terminator among the bytes given: the exclusive-or stops at their end ('G'^'3' = 74).
  EXPECT_EQ(ANSI_makebcc(tel("G3")), 0x74);
  // An empty span XORs to 0, which lies below $20 and so becomes 0x20.
  EXPECT_EQ(ANSI_makebcc({}), 0x20);
  // ANSI_checkbcc is true where the block check does not hold: 'z' is the right BCC of this answer
  // and 'y' is not. A missing BCC, or a missing ETX, also counts as not holding.
  EXPECT_FALSE(ANSI_checkbcc(tel("{STX}G3FFFFFF85{ETX}z")));
  EXPECT_TRUE(ANSI_checkbcc(tel("{STX}G3FFFFFF85{ETX}y")));
  EXPECT_TRUE(ANSI_checkbcc(tel("{STX}G3FFFFFF85{ETX}")));
  EXPECT_TRUE(ANSI_checkbcc(tel("{STX}G3FFFFFF85")));
}

}  // namespace
