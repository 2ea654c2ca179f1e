/*
 * Exercises TSerialCom end to end: most tests map COM1 to a virtual line, open the port, and check
 * what the far end of the line sees and what the callbacks registered with SetComEvent report.
 * Waits go through eventually, which polls a predicate once a millisecond instead of sleeping a
 * fixed time, so the write and comm-event threads can run at their own pace and a failure costs at
 * most the limit. LineErrorOf and HtimerDivFor are checked with tables of worked values, and one
 * test runs on a pseudo-terminal, a device without modem lines. Each fixture test ends with a
 * reset of the port and an emptied path map in TearDown, so no open port or mapping reaches the
 * next test.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "protocol/common/tests/support/ExceptionCounter.h"
#include "protocol/serial/SerialCom.h"

using namespace zov;
namespace pf = zov::platform;
using namespace std::chrono_literals;

namespace {

// Steady-clock microseconds; only the difference of two calls is used, so the epoch does not
// matter.
uint64_t micros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Returns true as soon as pred holds; returns false only once the limit (3 s by default) has
// passed with pred still false.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Events seen by a callback, with the para it was given.
struct EventLog {
  std::mutex m;
  std::vector<uint32_t> events;
  std::vector<void*> paras;
  // The callback captures this, so the log must outlive every call the port makes to it; the lock
  // is needed because the callback runs in the comm-event thread while the test thread reads.
  TUserEventProc proc() {
    return [this](uint32_t ev, void* para) {
      std::lock_guard lock(m);
      events.push_back(ev);
      paras.push_back(para);
    };
  }
  // Copies under the lock so the test thread never reads the vector while the callback appends to
  // it.
  std::vector<uint32_t> snapshot() {
    std::lock_guard lock(m);
    return events;
  }
};

// COM1 wired to a virtual line.
struct SerialComFixture : ::testing::Test {
  std::unique_ptr<pf::VirtualLine> line = pf::VirtualLine::Create();
  TSerialCom com;

  // Only port 0 is mapped here; tests that use other ports map them themselves.
  void SetUp() override { pf::SetComPortPath(0, line->path()); }
  void TearDown() override {
    // The reset comes before the paths are cleared and joins both threads; on a port a test
    // already closed it just returns -4.
    com.ComReset();
    for (uint8_t p = 0; p < pf::kComPortCount; ++p) pf::SetComPortPath(p, "");
  }
  void open(int32_t baud = 9600, uint8_t bits = 7, char parity = 'E') {
    // The far end gets the same speed and frame so bytes pass between the two ends; any parity
    // letter other than 'E' gives the far end no parity, which covers the 'N' the callers use.
    line->setFarSettings({static_cast<uint32_t>(baud), bits, parity == 'E' ? pf::Parity::Even : pf::Parity::None, 1});
    ASSERT_EQ(com.OpenComPort(0, baud, bits, parity), 0);
  }
};

TEST_F(SerialComFixture, OpensOnceAndReopensAfterReset) {
  EXPECT_FALSE(com.ComIsOpen());
  ASSERT_EQ(com.OpenComPort(0, 9600, 7, 'E'), 0);
  EXPECT_TRUE(com.ComIsOpen());
  EXPECT_TRUE(line->nearOpen());
  EXPECT_EQ(line->nearSettings(), (pf::LineSettings{9600, 7, pf::Parity::Even, 1}));
  EXPECT_FALSE(line->rts());
  EXPECT_FALSE(line->dtr());

  // A second open is refused and leaves the open port as it was.
  EXPECT_EQ(com.OpenComPort(0, 1200, 8, 'N'), -3);
  EXPECT_TRUE(com.ComIsOpen());
  EXPECT_EQ(line->nearSettings(), (pf::LineSettings{9600, 7, pf::Parity::Even, 1}));

  EXPECT_EQ(com.ComReset(), 0);
  EXPECT_FALSE(com.ComIsOpen());
  EXPECT_FALSE(line->nearOpen());
  EXPECT_EQ(com.ComReset(), -4);
  // Repeated open and reset cycles show that each reset leaves the object ready to open again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(com.OpenComPort(0, 19200, 8, 'E'), 0) << i;
    EXPECT_EQ(com.ComReset(), 0) << i;
  }

  // Another object cannot open a port in use.
  ASSERT_EQ(com.OpenComPort(0, 9600, 7, 'E'), 0);
  TSerialCom other;
  // The second object gets -2 and not -3, because its own port is not open; the device is what
  // refuses it.
  EXPECT_EQ(other.OpenComPort(0, 9600, 7, 'E'), -2);
  EXPECT_FALSE(other.ComIsOpen());
}

TEST_F(SerialComFixture, PortNumbersAndParityCharactersPickDeviceAndFrame) {
  auto com9 = pf::VirtualLine::Create();
  pf::SetComPortPath(8, com9->path());
  TSerialCom nine;
  ASSERT_EQ(nine.OpenComPort(8, 9600, 8, 'N'), 0);
  EXPECT_TRUE(com9->nearOpen());
  nine.ComReset();

  EXPECT_EQ(nine.OpenComPort(9, 9600, 8, 'N'), -2);  // beyond COM9
  // A mapped path that names no virtual line fails at open, like an unmapped port.
  pf::SetComPortPath(1, "vline:no-such-line");
  EXPECT_EQ(nine.OpenComPort(1, 9600, 8, 'N'), -2);
  EXPECT_EQ(nine.OpenComPort(0, 9600, 9, 'N'), -2);  // no such frame
  EXPECT_FALSE(nine.ComIsOpen());
  EXPECT_FALSE(line->nearOpen());

  // The lower-case 'e' is not one of the parity letters, so it selects no parity, just like 'N'.
  const std::pair<char, pf::Parity> cases[] = {{'E', pf::Parity::Even},  {'O', pf::Parity::Odd},
                                               {'M', pf::Parity::Mark},  {'S', pf::Parity::Space},
                                               {'N', pf::Parity::None},  {'e', pf::Parity::None}};
  for (const auto& [ch, parity] : cases) {
    ASSERT_EQ(com.OpenComPort(0, 4800, 8, ch), 0) << ch;
    EXPECT_EQ(line->nearSettings(), (pf::LineSettings{4800, 8, parity, 1})) << ch;
    com.ComReset();
  }
}

// A port that was never opened: each call returns its closed-port value, GetComState gives -4 read
// as unsigned, and GetComError gives 0 since no error was stored.
TEST(SerialComClosed, EveryOperationReportsTheClosedPort) {
  TSerialCom com;
  const std::array<uint8_t, 3> bytes{1, 2, 3};
  std::array<uint8_t, 3> buf{};
  uint16_t count = 77;
  EXPECT_EQ(com.SerXmit(bytes), -4);
  EXPECT_EQ(com.SerRecv(buf.data(), 3, count), -4);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(com.SetComEvent(EV_RXCHAR, [](uint32_t, void*) {}, nullptr), -4);
  EXPECT_EQ(com.GetComState(), static_cast<uint32_t>(-4));
  EXPECT_EQ(com.GetComError(), 0);
  EXPECT_EQ(com.ComRTSOn(), -4);
  EXPECT_EQ(com.ComRTSOff(), -4);
  EXPECT_EQ(com.ComDTROn(), -4);
  EXPECT_EQ(com.ComDTROff(), -4);
  EXPECT_FALSE(com.ComStateCTS());
  EXPECT_EQ(com.GetModemStatus(), 0u);
  EXPECT_EQ(com.ComReset(), -4);
  com.RecBuffClear();
  EXPECT_FALSE(com.ComIsOpen());
  EXPECT_FALSE(com.TxNotReady());
}

TEST_F(SerialComFixture, TransmitTakesAtMostOneHundredBytes) {
  open(115200, 8, 'N');
  std::vector<uint8_t> data(150);
  std::iota(data.begin(), data.end(), uint8_t{0});
  // Of the 150 bytes offered only the first 100 are taken, and the return is that count, not an
  // error.
  EXPECT_EQ(com.SerXmit(data), 100);
  std::array<uint8_t, 150> got{};
  ASSERT_EQ(line->readFull(std::span(got).first(100), 3000ms), 100u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, data.begin()));
  EXPECT_TRUE(eventually([&] { return !com.TxNotReady(); }));
  EXPECT_EQ(line->read(got, 30ms), 0u);  // nothing beyond the hundred

  // The flag stays set while the write runs.
  com.ComReset();
  // At 1200 bit/s with 8N1 a byte takes about 8.3 ms, so 20 bytes take about 167 ms and TxNotReady
  // is still set when SerXmit returns.
  open(1200, 8, 'N');
  EXPECT_EQ(com.SerXmit(std::span(data).first(20)), 20);
  EXPECT_TRUE(com.TxNotReady());
  EXPECT_TRUE(eventually([&] { return !com.TxNotReady(); }));
  EXPECT_EQ(line->readFull(std::span(got).first(20), 1000ms), 20u);
  EXPECT_TRUE(com.ComIsOpen());

  // Nothing handed over leaves nothing pending.
  EXPECT_EQ(com.SerXmit(nullptr, 5), 0);
  EXPECT_FALSE(com.TxNotReady());
  EXPECT_EQ(com.SerXmit(data.data(), 0), 0);
  EXPECT_FALSE(com.TxNotReady());
}

TEST_F(SerialComFixture, ReceiveTakesOnlyWhatIsQueuedAndNeverWaits) {
  open(115200, 8, 'N');
  std::array<uint8_t, 16> buf{};
  uint16_t count = 99;
  const uint64_t t0 = micros();
  EXPECT_EQ(com.SerRecv(buf.data(), 16, count), 0);
  EXPECT_EQ(count, 0);
  // The half-second bound only tells an immediate return from one that waits for data.
  EXPECT_LT(micros() - t0, 500'000u);

  const std::array<uint8_t, 10> ten{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  line->write(ten);
  // Polling GetComState waits until all ten bytes are queued before any read.
  ASSERT_TRUE(eventually([&] { return com.GetComState() == 10u; }));
  EXPECT_EQ(com.SerRecv(buf.data(), 1, count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(buf[0], 10);
  // Taking one byte leaves the other nine queued in order; the next read gets them all, ending
  // with 19.
  EXPECT_EQ(com.GetComState(), 9u);
  EXPECT_EQ(com.SerRecv(buf.data(), 16, count), 0);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(buf[8], 19);

  line->write(ten);
  // The framing error is stored by the GetComState calls that follow, and RecBuffClear must drop
  // it along with the bytes.
  line->injectError(pf::CE_FRAME);
  ASSERT_TRUE(eventually([&] { return com.GetComState() == 10u; }));
  com.RecBuffClear();
  EXPECT_EQ(com.GetComState(), 0u);
  EXPECT_EQ(com.GetComError(), 0);
}

TEST(SerialComLineError, ParityWinsOverFramingOverOverrun) {
  struct Case {
    uint32_t word;
    int32_t before, after;
  };
  // Each row is the device error word, the stored error before, and the stored error expected
  // after; for example overrun with framing and nothing stored gives -8, because framing ranks
  // above overrun.
  const Case cases[] = {
      {pf::CE_OVERRUN | pf::CE_FRAME | pf::CE_RXPARITY, 0, -7},
      {pf::CE_OVERRUN | pf::CE_FRAME, 0, -8},
      {pf::CE_OVERRUN, 0, -9},
      {pf::CE_RXPARITY, -9, -7},
      {pf::CE_OVERRUN, -7, -9},  // a later error replaces the stored one
      {pf::CE_BREAK | pf::CE_RXOVER, -8, -8},  // other bits are ignored
      {0, -8, -8},
  };
  for (const Case& c : cases) EXPECT_EQ(TSerialCom::LineErrorOf(c.word, c.before), c.after) << c.word;
}

TEST_F(SerialComFixture, LineErrorIsStoredUntilFetchedOnce) {
  open();
  line->injectError(pf::CE_OVERRUN | pf::CE_FRAME | pf::CE_RXPARITY);
  // The first GetComError reports the highest-ranked bit, parity, and the second finds nothing
  // left.
  EXPECT_EQ(com.GetComError(), -7);
  EXPECT_EQ(com.GetComError(), 0);

  line->injectError(pf::CE_OVERRUN | pf::CE_FRAME);
  EXPECT_EQ(com.GetComState(), 0u);
  EXPECT_EQ(com.GetComState(), 0u);  // a call without errors keeps it
  EXPECT_EQ(com.GetComError(), -8);
  EXPECT_EQ(com.GetComError(), 0);

  // An error that arrives with a byte is reported by the read that finds it.
  const std::array<uint8_t, 1> b{0x33};
  // The error travels with the byte, so it is stored only once the byte is queued where
  // GetComState sees it.
  line->writeWithError(b, pf::CE_RXPARITY);
  ASSERT_TRUE(eventually([&] { return com.GetComState() == 1u; }));
  EXPECT_EQ(com.GetComError(), -7);
}

TEST_F(SerialComFixture, ChangingTheMaskEndsTheWaitWithoutACallback) {
  open(115200, 8, 'N');
  EventLog first, second;
  int paraA = 0, paraB = 0;
  ASSERT_EQ(com.SetComEvent(EV_RXCHAR, first.proc(), &paraA), 0);
  const std::array<uint8_t, 1> b{1};
  line->write(b);
  ASSERT_TRUE(eventually([&] { return !first.snapshot().empty(); }));
  EXPECT_EQ(first.snapshot()[0], EV_RXCHAR);
  EXPECT_EQ(first.paras[0], &paraA);

  // The comm-event thread is waiting again; the new mask ends that wait with no callback.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(com.SetComEvent(EV_CTS, second.proc(), &paraB), 0);
  line->write(b);  // not in the new mask
  // 50 ms gives the thread time to call back, which it would if the old mask were still in force.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(second.snapshot().empty());
  EXPECT_EQ(first.snapshot().size(), 1u);
  // CTS is in the new mask, so raising it calls the second callback with the second para.
  line->setCTS(true);
  ASSERT_TRUE(eventually([&] { return !second.snapshot().empty(); }));
  EXPECT_EQ(second.snapshot(), std::vector<uint32_t>{EV_CTS});
  EXPECT_EQ(second.paras[0], &paraB);
  EXPECT_TRUE(com.ComStateCTS());
}

TEST_F(SerialComFixture, ModemLinesBothWays) {
  open();
  struct Step {
    int32_t (TSerialCom::*call)();
    bool rts, dtr;
  };
  // Each step switches one line and checks both, so a call that also moved the other line would
  // show.
  const Step steps[] = {{&TSerialCom::ComRTSOn, true, false},
                        {&TSerialCom::ComDTROn, true, true},
                        {&TSerialCom::ComRTSOff, false, true},
                        {&TSerialCom::ComDTROff, false, false}};
  for (const Step& s : steps) {
    EXPECT_EQ((com.*s.call)(), 0);
    EXPECT_EQ(line->rts(), s.rts);
    EXPECT_EQ(line->dtr(), s.dtr);
  }
  EXPECT_FALSE(com.ComStateCTS());
  line->setCTS(true);
  line->setDCD(true);
  EXPECT_TRUE(com.ComStateCTS());
  // DCD shows as the MS_RLSD_ON bit.
  EXPECT_EQ(com.GetModemStatus(), pf::MS_CTS_ON | pf::MS_RLSD_ON);
  line->setCTS(false);
  EXPECT_FALSE(com.ComStateCTS());
}

TEST_F(SerialComFixture, BytesLeaveAtTheCharacterTimeOfTheSetBaudRate) {
  struct Case {
    int32_t baud;
    uint8_t bits;
    char parity;
    std::size_t bytes;
    uint64_t byteMicros;
  };
  // byteMicros is one frame rounded up: 1200 8N1 is 10 bits, 8334 us; 9600 7E1 is 10 bits, 1042
  // us; 38400 8E1 is 11 bits, 287 us.
  const Case cases[] = {{1200, 8, 'N', 12, 8334}, {9600, 7, 'E', 40, 1042}, {38400, 8, 'E', 100, 287}};
  std::vector<uint8_t> data(100, 0x5A);
  for (const Case& c : cases) {
    open(c.baud, c.bits, c.parity);
    EventLog log;
    com.SetComEvent(EV_TXEMPTY, log.proc(), nullptr);
    const uint64_t t0 = micros();
    ASSERT_EQ(com.SerXmit(std::span(data).first(c.bytes)), static_cast<int32_t>(c.bytes));
    ASSERT_TRUE(eventually([&] { return !log.snapshot().empty(); })) << c.baud;
    const uint64_t took = micros() - t0;
    // The lower bound allows 5% clock slack, for example 12 × 8334 × 0.95 ≈ 95007 us at 1200; the
    // upper bound is five frame times plus half a second, so only the applied rate is checked.
    EXPECT_GE(took, c.bytes * c.byteMicros * 95 / 100) << c.baud;
    EXPECT_LT(took, c.bytes * c.byteMicros * 5 + 500'000) << c.baud;
    EXPECT_EQ(line->available(), c.bytes) << c.baud;
    EXPECT_TRUE(eventually([&] { return !com.TxNotReady(); }));
    com.ComReset();
    line->clear();
  }
}

// Each transmitter-empty event sends the next telegram byte from inside the callback, so SerXmit
// is called in the comm-event thread; after the last byte the callback raises RTS.
TEST_F(SerialComFixture, CallbackSendsByteByByteOnTransmitterEmpty) {
  open(57600, 7, 'E');
  const std::array<uint8_t, 8> telegram{0x04, '0', '1', 0x05, 'A', 'B', 'C', 0x03};
  std::atomic<std::size_t> pos{0};
  std::atomic<bool> rtsBack{false};
  com.SetComEvent(EV_TXEMPTY | EV_RXCHAR,
                  [&](uint32_t ev, void*) {
                    // Received-character calls are ignored; only transmitter-empty advances the
                    // position.
                    if (!(ev & EV_TXEMPTY)) return;
                    // The test thread sends byte 0, so the callback sends bytes 1 to 7; when next
                    // reaches 8 it stops sending.
                    const std::size_t next = ++pos;
                    if (next < telegram.size()) {
                      com.SerXmit(&telegram[next], 1);
                    } else {
                      com.ComRTSOn();
                      rtsBack = true;
                    }
                  },
                  nullptr);
  // RTS is dropped before the first byte and only the callback raises it again, so line->rts()
  // shows that the chain ran to its end.
  com.ComRTSOff();
  com.SerXmit(&telegram[0], 1);
  std::array<uint8_t, 8> got{};
  ASSERT_EQ(line->readFull(got, 3000ms), telegram.size());
  EXPECT_EQ(got, telegram);
  EXPECT_TRUE(eventually([&] { return rtsBack.load(); }));
  EXPECT_TRUE(line->rts());
}

TEST(SerialComHoldOff, TicksOfTwelveBitTimesPlusTheDelay) {
  struct Case {
    int64_t freq;
    int32_t baud, delay, ticks;
  };
  // The table expects freq × 12 / baud plus freq × delay / 1e6: at 1 MHz and 9600 baud that is
  // 1250 + 1000 = 2250, and a delay of -500 gives 750. Rates above 19200 give the 19200 value,
  // 625. A zero or negative frequency, or one of 2^32, gives 0, and an INT32_MAX delay saturates
  // at INT32_MAX.
  const Case cases[] = {
      {1'000'000, 1200, 0, 10000}, {1'000'000, 2400, 0, 5000},  {1'000'000, 4800, 0, 2500},
      {1'000'000, 9600, 0, 1250},  {1'000'000, 19200, 0, 625},  {1'000'000, 115200, 0, 625},
      {1'000'000, 9600, 1000, 2250}, {1'000'000, 9600, -500, 750}, {3'579'545, 9600, 1000, 4474 + 3579},
      {0, 9600, 1000, 0},          {int64_t{1} << 32, 9600, 0, 0}, {-1, 1200, 0, 0},
      {1'000'000, 9600, INT32_MAX, INT32_MAX}, {4'000'000'000, 1200, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TSerialCom::HtimerDivFor(c.freq, c.baud, c.delay), c.ticks) << c.freq << " " << c.baud;
  }
  // The real counter runs at a microsecond.
  EXPECT_EQ(TSerialCom::GetHtimerDiv(9600, 0), pf::QueryPerformanceFrequency() / 800);
  // 115200 gives the same hold-off as 19200, as in the table above.
  EXPECT_EQ(TSerialCom::GetHtimerDiv(115200, 0), TSerialCom::GetHtimerDiv(19200, 0));
}

// The driver-shaped object whose callback is running when it is closed and freed.
struct Owner {
  TSerialCom com;
  std::atomic<bool> entered{false};
  std::vector<int> touched;  // written by the callback after its pause
};

// The callback pauses 200 ms after it has entered and then writes into the owner. ComReset must
// join the comm-event thread, so it takes at least the rest of that pause (checked as 100 ms), and
// touched is filled before the owner is freed.
TEST(SerialComReset, ReturnsOnlyAfterTheCallbackInFlightHasEnded) {
  auto line = pf::VirtualLine::Create();
  pf::SetComPortPath(0, line->path());
  auto owner = std::make_unique<Owner>();
  ASSERT_EQ(owner->com.OpenComPort(0, 115200, 8, 'N'), 0);
  Owner* raw = owner.get();
  owner->com.SetComEvent(EV_RXCHAR,
                         [raw](uint32_t, void*) {
                           raw->entered = true;
                           std::this_thread::sleep_for(200ms);
                           raw->touched.assign(64, 1);  // a use after free if the owner is gone
                         },
                         nullptr);
  const std::array<uint8_t, 1> b{1};
  line->write(b);
  ASSERT_TRUE(eventually([&] { return owner->entered.load(); }));
  const uint64_t t0 = micros();
  EXPECT_EQ(owner->com.ComReset(), 0);
  EXPECT_GE(micros() - t0, 100'000u);
  EXPECT_EQ(owner->touched.size(), 64u);
  owner.reset();
  pf::SetComPortPath(0, "");
}

TEST_F(SerialComFixture, ResetStopsAWriteInProgress) {
  open(300, 8, 'N');  // 100 bytes take 3.3 s
  std::vector<uint8_t> data(100, 0x11);
  ASSERT_EQ(com.SerXmit(data), 100);
  // Waiting for the first byte makes the reset cut a write that has begun, not one that has yet to
  // start.
  ASSERT_TRUE(eventually([&] { return line->available() > 0; }));
  const uint64_t t0 = micros();
  EXPECT_EQ(com.ComReset(), 0);
  // Under 2 s, against the 3.3 s of the whole write, shows the write was stopped rather than
  // finished.
  EXPECT_LT(micros() - t0, 2'000'000u);
  EXPECT_LT(line->available(), data.size());
  EXPECT_TRUE(com.TxNotReady());  // the flag keeps its last value across the reset
}

// Sends handed over back to back reach the line whole
// and in order: no send replaces bytes the port has not written yet.
TEST_F(SerialComFixture, ASendWaitsForTheBytesHandedOverBefore) {
  open(9600, 8, 'N');
  std::vector<uint8_t> first(20), second(5, 0xEE);
  std::iota(first.begin(), first.end(), uint8_t{1});
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(com.SerXmit(first), 20);
    // The second send comes while the first 20 bytes are still going out (about 21 ms at 9600
    // 8N1), so it must wait for them and not overwrite them.
    EXPECT_EQ(com.SerXmit(second), 5);
    std::array<uint8_t, 25> got{};
    ASSERT_EQ(line->readFull(got, 1000ms), got.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), got.begin() + 20));
    // Waiting for the flag to clear keeps the next round from starting while a send is pending.
    ASSERT_TRUE(eventually([&] { return !com.TxNotReady(); }));
  }
  std::array<uint8_t, 8> more{};
  // Nothing extra arrives, so no byte was written twice.
  EXPECT_EQ(line->read(more, 30ms), 0u);
}

TEST_F(SerialComFixture, ReopeningStartsWithNothingLeftToSend) {
  open(1200, 8, 'N');  // 100 bytes take 0.9 s
  std::vector<uint8_t> data(100, 0x5A);
  ASSERT_EQ(com.SerXmit(data), 100);
  ASSERT_TRUE(eventually([&] { return line->available() > 0; }));
  EXPECT_EQ(com.ComReset(), 0);
  // Bytes of the cut write already on the line are dropped, so only what the reopened port sends
  // is read.
  line->clear();
  open(1200, 8, 'N');
  std::array<uint8_t, 100> got{};
  EXPECT_EQ(line->read(got, 100ms), 0u) << "the tail of the cut write went out without a send";
  EXPECT_FALSE(com.TxNotReady());
  const std::array<uint8_t, 2> fresh{0x41, 0x54};
  EXPECT_EQ(com.SerXmit(fresh), 2);
  ASSERT_EQ(line->readFull(std::span(got).first(2), 1000ms), 2u);
  EXPECT_EQ(got[0], 0x41);
  EXPECT_EQ(got[1], 0x54);
}

TEST_F(SerialComFixture, DestructorClosesAnOpenPort) {
  auto local = std::make_unique<TSerialCom>();
  EventLog log;
  ASSERT_EQ(local->OpenComPort(0, 115200, 8, 'N'), 0);
  local->SetComEvent(EV_RXCHAR, log.proc(), nullptr);
  // Destroying the object with the port open must close the device and stop the comm-event thread,
  // so the byte written next reaches no callback.
  local.reset();
  EXPECT_FALSE(line->nearOpen());
  const std::array<uint8_t, 1> b{1};
  line->write(b);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(log.snapshot().empty());
}

TEST_F(SerialComFixture, ResetFromInsideTheCallbackStopsThePort) {
  open(115200, 8, 'N');
  std::atomic<int32_t> inner{1};
  std::atomic<int> calls{0};
  com.SetComEvent(EV_RXCHAR,
                  [&](uint32_t, void*) {
                    ++calls;
                    // Called in the comm-event thread, ComReset stops the port and returns -4 at
                    // once; inner starts at 1 so the wait can tell when the call has happened.
                    inner = com.ComReset();
                  },
                  nullptr);
  const std::array<uint8_t, 1> b{1};
  line->write(b);
  ASSERT_TRUE(eventually([&] { return inner.load() != 1; }));
  EXPECT_EQ(inner.load(), -4);
  line->write(b);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), 1);  // the comm-event thread has ended
  // The reset from the test thread joins the stopped threads and closes the device, so it returns
  // 0 although the call from inside returned -4.
  EXPECT_EQ(com.ComReset(), 0);
  EXPECT_FALSE(line->nearOpen());
  EXPECT_EQ(com.OpenComPort(0, 115200, 8, 'N'), 0);
}

TEST_F(SerialComFixture, AnExceptionInTheCallbackGoesToTheApplicationHandler) {
  // The counter is a local of the test body, so it is destroyed before TearDown runs; for that
  // reason the body resets the port itself at its end.
  testsupport::ExceptionCounter handled;
  open(115200, 8, 'N');
  std::atomic<int> calls{0};
  com.SetComEvent(EV_RXCHAR,
                  [&](uint32_t, void*) {
                    ++calls;
                    throw std::runtime_error("handler failed");
                  },
                  nullptr);
  const std::array<uint8_t, 1> b{1};
  line->write(b);
  ASSERT_TRUE(eventually([&] { return handled.count() == 1; }));
  line->write(b);
  EXPECT_TRUE(eventually([&] { return calls.load() == 2; }));  // the thread goes on
  EXPECT_TRUE(eventually([&] { return handled.count() == 2; }));
  com.ComReset();  // no event thread calls the handler once the counter is gone
}

TEST(SerialComOnPty, BytesBothWaysAndNoModemLines) {
  int master = -1, slave = -1;
  std::array<char, 128> name{};
  // The port opens the slave by the name openpty returns, and the test talks through the master.
  ASSERT_EQ(openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
  termios t{};
  tcgetattr(master, &t);
  // Raw mode turns off terminal input and output processing, so control bytes such as 0x04 and
  // 0x03 pass unchanged.
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);
  pf::SetComPortPath(2, name.data());
  {
    TSerialCom com;
    ASSERT_EQ(com.OpenComPort(2, 9600, 7, 'E'), 0);
    EventLog log;
    com.SetComEvent(EV_RXCHAR | EV_TXEMPTY, log.proc(), nullptr);

    const std::array<uint8_t, 5> out{0x04, '0', '1', 0x05, 0xFF};
    EXPECT_EQ(com.SerXmit(out), 5);
    std::vector<uint8_t> got;
    // The bytes may come over several reads; the 3 s poll limit keeps a missing byte from blocking
    // the test forever.
    while (got.size() < out.size()) {
      pollfd p{master, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 3000), 0);
      std::array<uint8_t, 16> buf{};
      const ssize_t r = ::read(master, buf.data(), buf.size());
      ASSERT_GT(r, 0);
      got.insert(got.end(), buf.begin(), buf.begin() + r);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0x04, '0', '1', 0x05, 0x7F}));  // seven data bits
    EXPECT_TRUE(eventually([&] { return !com.TxNotReady(); }));

    const std::array<uint8_t, 4> in{0x06, 'A', 0x03, 0x20};
    ASSERT_EQ(::write(master, in.data(), in.size()), 4);
    // Waiting until all four bytes are queued makes the single SerRecv below take them all.
    ASSERT_TRUE(eventually([&] { return com.GetComState() == 4u; }));
    std::array<uint8_t, 8> buf{};
    uint16_t count = 0;
    EXPECT_EQ(com.SerRecv(buf.data(), 8, count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), buf.begin()));
    // Both events reach the callback, the one of the bytes that SerRecv drained too.
    const auto seen = [&](uint32_t bit) {
      return eventually([&] {
        const auto events = log.snapshot();
        return std::any_of(events.begin(), events.end(), [&](uint32_t e) { return (e & bit) != 0; });
      });
    };
    EXPECT_TRUE(seen(EV_TXEMPTY));
    EXPECT_TRUE(seen(EV_RXCHAR));

    // A pseudo-terminal has no modem lines: the switches do nothing and CTS never shows.
    EXPECT_EQ(com.ComRTSOn(), 0);
    EXPECT_FALSE(com.ComStateCTS());
    EXPECT_EQ(com.GetModemStatus(), 0u);
    EXPECT_EQ(com.ComReset(), 0);
  }
  pf::SetComPortPath(2, "");
  close(master);
  close(slave);
}

}  // namespace
