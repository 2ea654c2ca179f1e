// The simulated DIN 66019 II inverter against telegrams written out in full (BCCs worked by hand).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/common/Types.h"
#include "sim/ansi/AnsiModem.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/model/InverterModel.h"
#include "protocol/ansi/tests/support/AnsiText.h"

using namespace zov;
using namespace zov::sim;
using zov::testing::show;
using zov::testing::tel;

namespace {

// Serves two sample models as stations 1 and 2, so selection and group writes can be checked
// against two separate targets; each test gets fresh models from SetUp.
struct ResponderFixture : ::testing::Test {
  InverterModel one, two;
  AnsiResponder responder;

  void SetUp() override {
    InverterModel::fillSample(one);
    InverterModel::fillSample(two);
    responder.serve(1, one);
    responder.serve(2, two);
  }
  // All reply bytes for the telegram, fed byte by byte when split is set.
  std::vector<Reply> ask(const char* text, bool split = false) {
    const auto bytes = tel(text);
    // Without split the telegram goes in with one call. With split each byte goes in alone and the
    // replies from all calls are joined, which checks that the responder keeps a partial telegram
    // between calls.
    if (!split) return responder.receive(bytes);
    std::vector<Reply> all;
    for (uint8_t b : bytes) {
      auto r = responder.receive(std::span<const uint8_t>(&b, 1));
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }
  // A wrong number of replies shows up as a readable mismatch, such as "<0 replies>", instead of
  // an index past the end.
  static std::string only(const std::vector<Reply>& replies) {
    if (replies.size() != 1) return "<" + std::to_string(replies.size()) + " replies>";
    return show(replies[0].bytes);
  }
};

TEST_F(ResponderFixture, AnswersRequestsOfEveryKind) {
  struct Case {
    const char* name;
    const char* request;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"read 0 of set 0", "{EOT}01G3000101{ENQ}q", "{STX}G3000005DC{ETX}u"},
      {"read without selection goes to the station selected before", "I50001{ENQ}x",
       "{STX}I50000000000000BB8{ETX}w"},
      {"write 0 to set 2 is acknowledged", "{EOT}01{STX}G400010000006404{ETX}w", "4{ACK}"},
      {"read 6 in language 1", "{EOT}01M700021{ENQ}L", "{STX}M70ARampenzeit{ETX}/"},
      {"write 48 answers with the process data and the status", "{EOT}01{STX}w2000000070000000B{ETX}3",
       "{STX}w2000000070000000B0{ETX}#"},
      {"a wrong request BCC is refused with 5", "{EOT}01G3000101{ENQ}X", "35{NAK}"},
      {"a write of a read-only service is refused with 7", "{EOT}01{STX}I50001{ETX}~", "57{NAK}"},
  };
  // Each case runs twice, whole and byte by byte, so the write cases are applied twice; they write
  // the same values both times, so the model checks below still hold.
  for (bool split : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (split ? " (byte by byte)" : ""));
      EXPECT_EQ(only(ask(c.request, split)), show(tel(c.answer)));
    }
  }
  // The write cases above must have reached station 1's model: the value in set 2 and process
  // input 1 are read back.
  int32_t v = 0;
  ASSERT_EQ(one.readValue(0x0001, 2, v), 0);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(one.pdIn()[1], 11);
}

TEST_F(ResponderFixture, UnservedStationsAndGroupsAnswerNothing) {
  EXPECT_TRUE(ask("{EOT}05G3000101{ENQ}q").empty());
  EXPECT_TRUE(ask("{EOT}F0{STX}G400010000006401{ETX}r").empty());
  // Station 5 is not served and the F0 telegram has no answer, yet the write still changed both
  // served models.
  for (InverterModel* m : {&one, &two}) {
    int32_t v = 0;
    ASSERT_EQ(m->readValue(0x0001, 0, v), 0);
    EXPECT_EQ(v, 100);  // the group write reached every inverter
  }
  // seen() records telegrams that got no answer too: two here, the second being the F0 group write
  // with its flags as decoded.
  const auto seen = responder.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].station, 0xF0);
  EXPECT_TRUE(seen[1].selection);
  EXPECT_TRUE(seen[1].write);
  EXPECT_EQ(seen[1].service, 0);
}

// Faults are queued for station 1 before any request and are taken first in, first out, one per
// request. Slow and LineError keep the normal answer and put their param into the reply's delayMs
// or lineErrors.
TEST_F(ResponderFixture, ScriptedFaultsChangeTheNextAnswers) {
  struct Case {
    AnsiResponder::Fault fault;
    uint32_t param;
    const char* answer;  // nullptr: no reply at all
    uint32_t delay = 0;
    uint32_t errors = 0;
  };
  using F = AnsiResponder::Fault;
  const std::vector<Case> cases = {
      {F::Silence, 0, nullptr},
      {F::BadBcc, 0, "{STX}G3000005DC{ETX}t"},
      {F::Garbage, 0, "#?~garbage~?#"},
      {F::Invalid, 0, "30{NAK}"},
      {F::WrongId, 0, "{STX}G4000005DC{ETX}r"},
      {F::Slow, 50, "{STX}G3000005DC{ETX}u", 50},
      {F::LineError, 4, "{STX}G3000005DC{ETX}u", 0, 4},
      {F::Busy, 0, "36{NAK}"},
      {F::Refuse, 12, "3C{NAK}"},
  };
  for (const auto& c : cases) responder.queueFault(c.fault, 1, c.param);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    const auto replies = ask("{EOT}01G3000101{ENQ}q");
    if (!c.answer) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(show(replies[0].bytes), show(tel(c.answer)));
    EXPECT_EQ(replies[0].delayMs, c.delay);
    EXPECT_EQ(replies[0].lineErrors, c.errors);
  }
  // After the nine faults are used, the tenth request gets the normal answer again.
  EXPECT_EQ(only(ask("{EOT}01G3000101{ENQ}q")), show(tel("{STX}G3000005DC{ETX}u")));  // faults used up
}

TEST_F(ResponderFixture, ModelRefusalsAndNoiseBetweenTelegrams) {
  // refuseNext holds for one request only: the request after it gets the normal answer again, here
  // with noise in front of it.
  one.refuseNext(ack::Busy);
  EXPECT_EQ(only(ask("{EOT}01G3000101{ENQ}q")), show(tel("36{NAK}")));
  // Noise and stray control characters before a telegram are skipped.
  EXPECT_EQ(only(ask("{06}zz{EOT}01G3000101{ENQ}q")), show(tel("{STX}G3000005DC{ETX}u")));
}

TEST(AnsiModemTest, DialogueAndDataMode) {
  InverterModel model;
  InverterModel::fillSample(model);
  AnsiResponder responder;
  responder.serve(1, model);
  AnsiModem modem(responder);
  // Feeds the text to the modem and joins the bytes of all replies into one string; an empty
  // string means no reply at all.
  auto say = [&](const std::string& s) {
    std::string all;
    for (const auto& r : modem.receive(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())))
      all += std::string(r.bytes.begin(), r.bytes.end());
    return all;
  };
  EXPECT_EQ(say("AT\r\n"), "\r\nOK\r\n");
  // An unknown command line gets no answer and leaves the modem in command mode.
  EXPECT_EQ(say("{not a command}\r"), "");
  EXPECT_FALSE(modem.connected());
  // Before CONNECT, telegrams are no commands and reach no inverter.
  const auto request = tel("{EOT}01G3000101{ENQ}q");
  EXPECT_EQ(say(std::string(request.begin(), request.end())), "");
  // lastDial holds what followed "atd" on the command line, without the line end.
  EXPECT_EQ(say("atdt 0815\r\n"), "\r\nCONNECT 9600\r\n");
  EXPECT_TRUE(modem.connected());
  EXPECT_EQ(modem.lastDial(), "t 0815");
  const auto answer = tel("{STX}G3000005DC{ETX}u");
  EXPECT_EQ(say(std::string(request.begin(), request.end())), std::string(answer.begin(), answer.end()));
  // After hangUp the modem is back in command mode and answers AT again.
  modem.hangUp();
  EXPECT_FALSE(modem.connected());
  EXPECT_EQ(say("AT\r"), "\r\nOK\r\n");

  // Each scripted dial result leaves the modem unconnected; Silent gives no text at all.
  for (auto [result, text] : {std::pair{AnsiModem::DialResult::NoCarrier, "\r\nNO CARRIER\r\n"},
                              std::pair{AnsiModem::DialResult::Busy, "\r\nBUSY\r\n"},
                              std::pair{AnsiModem::DialResult::Silent, ""}}) {
    modem.setDialResult(result);
    EXPECT_EQ(say("ATD1\r"), text);
    EXPECT_FALSE(modem.connected());
  }
  // Once silent, even a valid command goes unanswered.
  modem.setSilent(true);
  EXPECT_EQ(say("AT\r"), "");
}

}  // namespace
