// The simulated QBX7 inverter on a scripted line end: exact telegrams in, exact telegrams out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "sim/model/InverterModel.h"
#include "sim/qbx7/Qbx7Responder.h"

namespace zov::sim {
namespace {

using namespace std::chrono_literals;
using Fault = Qbx7Responder::Fault;

// Splits the text at whitespace and reads each token as a base-16 number cut down to one byte, so
// "0D" and "d" give the same byte; a token that is not hex makes std::stoul throw, and empty text
// gives an empty vector.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string b;
  while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
  return out;
}

// The PC's side, played by the test: what it sends is read by the inverter; what the inverter
// writes is collected, one entry per write, with the CTS state it was written under.
struct ScriptedLine {
  // The one mutex for every field below, shared by the test thread and whatever thread the
  // responder uses to call ScriptedEnd.
  std::mutex m;
  std::condition_variable cv;
  std::deque<uint8_t> toInverter;
  std::vector<uint8_t> fromInverter;
  // Holds one entry per byte written, so errors[i] stays aligned with fromInverter[i].
  std::vector<uint32_t> errors;  // CE_ bits of each byte from the inverter
  bool cts = false;
  // Starts true and becomes false for good on the first write made while CTS is off.
  bool ctsDuringWrites = true;
  // Counts only off-to-on changes, so setting CTS on twice in a row counts once.
  int ctsRises = 0;

  void send(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m);
    toInverter.insert(toInverter.end(), bytes.begin(), bytes.end());
    // Wakes a ScriptedEnd::read that is blocked waiting for bytes.
    cv.notify_all();
  }
  // Waits until the inverter has written at least n bytes.
  std::vector<uint8_t> expect(std::size_t n, std::chrono::milliseconds limit = 2000ms) {
    std::unique_lock lock(m);
    // The wait ends on timeout as well, and the whole buffer is returned rather than n bytes, so a
    // short, long or missing answer fails the comparison instead of hanging the test.
    cv.wait_for(lock, limit, [&] { return fromInverter.size() >= n; });
    return fromInverter;
  }
  // Leaves toInverter, cts and ctsRises untouched, so CTS rises keep adding up across the cases of
  // one test.
  void clear() {
    std::lock_guard lock(m);
    fromInverter.clear();
    errors.clear();
  }
};

// The line end handed to the responder: every read, write and CTS change goes through the shared
// ScriptedLine.
class ScriptedEnd : public Qbx7Responder::Link {
 public:
  explicit ScriptedEnd(ScriptedLine& l) : l_(l) {}
  std::size_t read(std::span<uint8_t> out, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(l_.m);
    // Waits up to the timeout for at least one byte, then takes as many queued bytes as fit in
    // out; it returns 0 when nothing arrived in time.
    l_.cv.wait_for(lock, timeout, [&] { return !l_.toInverter.empty(); });
    std::size_t n = 0;
    while (n < out.size() && !l_.toInverter.empty()) {
      out[n++] = l_.toInverter.front();
      l_.toInverter.pop_front();
    }
    return n;
  }
  void write(std::span<const uint8_t> bytes, uint32_t errors) override {
    std::lock_guard lock(l_.m);
    // Checks CTS before storing the bytes, so a write made with CTS off is recorded.
    if (!l_.cts) l_.ctsDuringWrites = false;
    l_.fromInverter.insert(l_.fromInverter.end(), bytes.begin(), bytes.end());
    // The errors value applies to the whole write, so it is copied once for each byte.
    l_.errors.insert(l_.errors.end(), bytes.size(), errors);
    l_.cv.notify_all();
  }
  // Reports the transmitter as always idle and RTS as always on.
  bool txIdle() override { return true; }
  void setCTS(bool on) override {
    std::lock_guard lock(l_.m);
    if (on && !l_.cts) ++l_.ctsRises;
    l_.cts = on;
  }
  bool rts() override { return true; }

 private:
  ScriptedLine& l_;
};

struct Qbx7Inverter : ::testing::Test {
  InverterModel model;
  ScriptedLine line;
  // Declared after line, so it is destroyed first; the ScriptedEnd it owns refers to line.
  std::unique_ptr<Qbx7Responder> inverter;
  void SetUp() override {
    // Fills the model before the responder is built on it.
    InverterModel::fillSample(model);
    inverter = std::make_unique<Qbx7Responder>(model, std::make_unique<ScriptedEnd>(line));
  }
};

struct Exchange {
  const char* name;
  const char* request;
  const char* answer;
};

TEST_F(Qbx7Inverter, AnswersFromTheModel) {
  const Exchange cases[] = {
      {"read value of the active set", "10 00 00 01 00 11", "10 80 00 00 05 DC 00 49"},
      {"write to a read-only parameter", "20 41 00 03 00 00 00 01 00 63", "20 C1 04 E5"},
      {"name in language 0", "30 06 00 01 00 37", "30 86 0E 53 70 65 65 64 20 73 65 74 70 6F 69 6E 74 00 D1"},
      {"value above the limit", "40 40 00 02 00 00 27 10 00 35", "40 C0 03 83"},
  };
  for (const Exchange& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what was collected, so expect counts this case's answer from zero.
    line.clear();
    line.send(hex(c.request));
    const auto want = hex(c.answer);
    EXPECT_EQ(line.expect(want.size()), want);
  }
  EXPECT_TRUE(line.ctsDuringWrites);
  // One rise for each of the four answers, since clear does not reset the count.
  EXPECT_EQ(line.ctsRises, 4);
  EXPECT_TRUE(inverter->problems().empty());
  EXPECT_EQ(inverter->answered(), 4u);
}

TEST_F(Qbx7Inverter, FaultsChangeTheAnswer) {
  const auto good = hex("10 80 00 00 05 DC 00 49");
  struct Case {
    const char* name;
    Qbx7Responder::FaultSpec fault;
    std::vector<uint8_t> want;
    uint32_t errorOfMiddleByte;
  };
  const Case cases[] = {
      {"status", {Fault::Status, 6}, hex("10 80 00 00 05 DC 06 4F"), 0},
      {"bad check byte", {Fault::BadCheck}, hex("10 80 00 00 05 DC 00 B6"), 0},
      {"a byte too many", {Fault::LongerByOne}, hex("10 80 00 00 05 DC 00 00 49"), 0},
      {"a byte missing", {Fault::ShorterByOne}, hex("10 80 00 00 05 DC 00"), 0},
      {"line error", {Fault::LineError}, good, platform::CE_RXPARITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.clear();
    // Queued before the request is sent, so the fault applies to this request's answer.
    inverter->queueFault(c.fault);
    line.send(hex("10 00 00 01 00 11"));
    EXPECT_EQ(line.expect(c.want.size()), c.want);
    std::lock_guard lock(line.m);
    // The middle byte of the collected answer; for eight bytes that is index 4. Only the
    // line-error case expects a non-zero mark there.
    EXPECT_EQ(line.errors[line.errors.size() / 2], c.errorOfMiddleByte);
  }
  // Silence: no answer at all; the next request is answered again.
  line.clear();
  inverter->queueFault({Fault::Silence});
  line.send(hex("10 00 00 01 00 11"));
  line.send(hex("20 00 00 01 00 21"));
  // The silenced first request leaves nothing behind, so the first eight bytes collected belong to
  // the second request.
  const auto next = line.expect(8);
  EXPECT_EQ(next, hex("20 80 00 00 05 DC 00 79"));
}

TEST_F(Qbx7Inverter, HeldAnswersGoOutTogetherInEitherOrder) {
  inverter->holdAnswers(2, /*reverse=*/true);
  line.send(hex("10 00 00 01 00 11"));
  line.send(hex("20 00 00 01 00 21"));
  auto both = line.expect(16);
  EXPECT_EQ(both, hex("20 80 00 00 05 DC 00 79 10 80 00 00 05 DC 00 49"));
  // Both held answers are written under a single CTS rise.
  EXPECT_EQ(line.ctsRises, 1);  // one burst

  line.clear();
  inverter->holdAnswers(2, /*reverse=*/false);
  line.send(hex("10 00 00 01 00 11"));
  line.send(hex("20 00 00 01 00 21"));
  both = line.expect(16);
  EXPECT_EQ(both, hex("10 80 00 00 05 DC 00 49 20 80 00 00 05 DC 00 79"));
}

TEST_F(Qbx7Inverter, BrokenTelegramsFromThePcAreIgnored) {
  // One at a time, as the PC sends them, with a pause between.
  auto problemsReach = [&](std::size_t n) {
    // Polls every 10 ms for up to 200 tries, about 2 s, because the responder records problems on
    // its own schedule.
    for (int i = 0; i < 200 && inverter->problems().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return inverter->problems().size() >= n;
  };
  line.send(hex("10 00 00 01 00 12"));  // wrong check byte
  ASSERT_TRUE(problemsReach(1));
  line.send(hex("10 0D 00"));           // a service without requests
  ASSERT_TRUE(problemsReach(2));
  // A good request after the broken ones is still answered.
  line.send(hex("20 00 00 01 00 21"));
  EXPECT_EQ(line.expect(8), hex("20 80 00 00 05 DC 00 79"));
  const auto problems = inverter->problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "wrong check byte");
  EXPECT_EQ(problems[1], "unknown service byte");
}

TEST_F(Qbx7Inverter, OwnRequestsAndTheirAnswers) {
  const int id = inverter->sendRequest(0, false, {0x00, 0x01, 0x00});
  // The first request's id is 1.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(line.expect(6), hex("01 00 00 01 00 00"));  // its id in the low nibble, the PC being master
  line.send(hex("01 80 00 00 03 E8 00 6A"));
  auto a = inverter->waitAnswer(id, 1000ms);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->valid);
  EXPECT_EQ(a->status, 0);
  EXPECT_EQ(a->body, hex("00 00 03 E8"));

  // An answer with something in the PC's own nibble is flagged.
  const int id2 = inverter->sendRequest(32, true, {0x00, 0x01, 0x01});
  line.send(hex("12 E0 00 F2"));
  a = inverter->waitAnswer(id2, 1000ms);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->valid);
  // Id 9 was never sent, so the wait ends empty after 50 ms.
  EXPECT_FALSE(inverter->waitAnswer(9, 50ms).has_value());
}

}  // namespace
}  // namespace zov::sim
