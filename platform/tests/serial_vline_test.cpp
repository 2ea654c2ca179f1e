#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/serial/ComPortMap.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/VirtualLine.h"

using namespace zov::platform;
using namespace std::chrono_literals;

namespace {

constexpr LineSettings k7E1_9600{9600, 7, Parity::Even, 1};

uint64_t micros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A line and the port's end of it, both set to the same settings.
struct VLineFixture : ::testing::Test {
  std::unique_ptr<VirtualLine> line = VirtualLine::Create();
  std::unique_ptr<SerialDevice> dev;

  void open(const LineSettings& s) {
    line->setFarSettings(s);
    dev = OpenSerialDevice(line->path());
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(dev->configure(s));
  }
  // Waits for events, ending the wait by a mask change after `limit` so a missing event fails the test.
  uint32_t waitEvents(std::chrono::milliseconds limit = 2000ms) {
    std::promise<void> done;
    auto cancel = std::async(std::launch::async, [&, mask = currentMask, f = done.get_future()] {
      if (f.wait_for(limit) == std::future_status::timeout) dev->setEventMask(mask);
    });
    uint32_t ev = 0;
    const WaitResult r = dev->waitEvent(ev);
    done.set_value();
    cancel.wait();
    return r == WaitResult::Events ? ev : 0;
  }
  void setMask(uint32_t mask) {
    currentMask = mask;
    dev->setEventMask(mask);
  }
  uint32_t currentMask = 0;
};

TEST_F(VLineFixture, BytesTakeTheCharacterTimeOfTheFrameBothWays) {
  open(k7E1_9600);
  ASSERT_EQ(charTimeMicros(k7E1_9600), 1042u);
  setMask(EV_TXEMPTY);

  // Port to far end: write() returns once the 20 bytes have left, about 20.8 ms later.
  std::vector<uint8_t> out(20);
  std::iota(out.begin(), out.end(), uint8_t{0xF0});  // high bit set: cut off by the 7-bit frame
  const uint64_t t0 = micros();
  EXPECT_EQ(dev->write(out, 30000), 20u);
  const uint64_t took = micros() - t0;
  EXPECT_GE(took, 20 * 1042u);
  EXPECT_LT(took, 2'000'000u);
  EXPECT_EQ(waitEvents(), EV_TXEMPTY);
  std::array<uint8_t, 32> in{};
  ASSERT_EQ(line->read(in), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(in[i], out[i] & 0x7F) << i;
  EXPECT_EQ(line->takeFarErrors(), 0u);

  // Far end to port at 1200 bit/s (9.2 ms a byte): the bytes arrive one by one, not at once.
  const LineSettings slow{1200, 8, Parity::None, 1};
  line->setFarSettings(slow);
  ASSERT_TRUE(dev->configure(slow));
  const std::array<uint8_t, 10> burst{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint64_t t1 = micros();
  line->write(burst);
  EXPECT_LT(dev->queued(), burst.size());
  while (dev->queued() < burst.size() && micros() - t1 < 2'000'000) std::this_thread::sleep_for(1ms);
  EXPECT_GE(micros() - t1, 10 * charTimeMicros(slow));
  std::array<uint8_t, 16> got{};
  ASSERT_EQ(dev->read(got), burst.size());
  EXPECT_TRUE(std::equal(burst.begin(), burst.end(), got.begin()));
}

TEST_F(VLineFixture, EachByteCarriesTheModemLinesAtItsArrival) {
  open(k7E1_9600);
  const std::array<uint8_t, 3> first{1, 2, 3};
  const std::array<uint8_t, 2> then{4, 5};
  dev->setRTS(true);
  // Without waiting for them: nobody looks at the line until the bytes are long due.
  EXPECT_EQ(dev->write(first, 0), 0u);
  std::this_thread::sleep_for(10ms);
  dev->setRTS(false);
  dev->setDTR(true);
  EXPECT_EQ(dev->write(then, 1000), 2u);
  const uint64_t afterWrites = micros();
  // The far end looks only now, with RTS long off: each byte still tells how the line was.
  std::array<VirtualLine::ReceivedByte, 8> got{};
  ASSERT_EQ(line->readDetailed(got, 1000ms), 5u);
  const bool rts[] = {true, true, true, false, false};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].value, i + 1);
    EXPECT_EQ(got[i].rts, rts[i]) << i;
    EXPECT_EQ(got[i].dtr, i >= 3) << i;
    EXPECT_LE(got[i].micros, afterWrites);
    if (i > 0) {
      EXPECT_GE(got[i].micros - got[i - 1].micros, 1042u) << i;
    }
  }
}

TEST_F(VLineFixture, ReceivedCharacterEventsComeForNewBytesOnly) {
  open({115200, 8, Parity::None, 1});
  setMask(EV_RXCHAR);
  const std::array<uint8_t, 3> three{7, 8, 9};
  line->write(three);
  EXPECT_EQ(waitEvents(), EV_RXCHAR);
  while (dev->queued() < 3) std::this_thread::sleep_for(1ms);
  setMask(EV_RXCHAR);  // forget the events of bytes 2 and 3, whichever wait they fell into
  // The bytes stay queued: the next wait must not return for them.
  EXPECT_EQ(waitEvents(100ms), 0u);
  EXPECT_EQ(dev->queued(), 3u);
  line->write(std::span(three).first(1));
  EXPECT_EQ(waitEvents(), EV_RXCHAR);
  // Reading never waits and leaves the rest queued.
  std::array<uint8_t, 1> one{};
  EXPECT_EQ(dev->read(one), 1u);
  EXPECT_EQ(one[0], 7);
  while (dev->queued() < 3) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(dev->queued(), 3u);
}

TEST_F(VLineFixture, MaskChangeEndsAWaitAndStopEndsEveryWaitForGood) {
  open(k7E1_9600);
  setMask(EV_RXCHAR);
  auto waiter = std::async(std::launch::async, [&] {
    uint32_t ev = 99;
    const WaitResult r = dev->waitEvent(ev);
    return std::pair(r, ev);
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  dev->setEventMask(EV_RXCHAR | EV_CTS);
  const auto [result, events] = waiter.get();
  EXPECT_EQ(result, WaitResult::MaskChanged);
  EXPECT_EQ(events, 0u);

  // A stop ends a wait and a write in progress, and every later one at once.
  auto waiting = std::async(std::launch::async, [&] {
    uint32_t ev = 0;
    return dev->waitEvent(ev);
  });
  const std::vector<uint8_t> long_(2000, 0x55);  // about 2 s on the line
  auto writing = std::async(std::launch::async, [&] { return dev->write(long_, 30000); });
  std::this_thread::sleep_for(30ms);
  dev->stopWaits();
  EXPECT_EQ(waiting.get(), WaitResult::Stopped);
  const std::size_t written = writing.get();
  EXPECT_LT(written, long_.size());
  uint32_t ev = 0;
  EXPECT_EQ(dev->waitEvent(ev), WaitResult::Stopped);
  EXPECT_EQ(dev->write(long_, 1000), 0u);
}

TEST_F(VLineFixture, ModemLinesReachTheOtherEnd) {
  open(k7E1_9600);
  EXPECT_FALSE(line->rts());
  EXPECT_FALSE(line->dtr());
  EXPECT_EQ(dev->setRTS(true), LineSupport::Done);
  EXPECT_TRUE(line->rts());
  EXPECT_FALSE(line->dtr());
  EXPECT_EQ(dev->setDTR(true), LineSupport::Done);
  EXPECT_TRUE(line->dtr());
  dev->setRTS(false);
  EXPECT_FALSE(line->rts());

  setMask(EV_CTS | EV_DSR);
  EXPECT_EQ(dev->modemStatus(), 0u);
  line->setCTS(true);
  EXPECT_EQ(waitEvents(), EV_CTS);
  EXPECT_EQ(dev->modemStatus(), MS_CTS_ON);
  line->setDSR(true);
  line->setDCD(true);  // not in the mask: no event
  EXPECT_EQ(waitEvents(), EV_DSR);
  EXPECT_EQ(dev->modemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
  line->setCTS(true);  // no change, no event
  EXPECT_EQ(waitEvents(100ms), 0u);

  // Closing the port drops its outputs.
  dev.reset();
  EXPECT_FALSE(line->rts());
  EXPECT_FALSE(line->dtr());
  EXPECT_FALSE(line->nearOpen());
}

TEST_F(VLineFixture, LineErrorsAreReportedOnceWithAnErrorEvent) {
  open({57600, 8, Parity::Even, 1});
  setMask(EV_ERR | EV_RXCHAR);
  line->injectError(CE_RXPARITY | CE_OVERRUN);
  EXPECT_EQ(waitEvents(), EV_ERR);
  EXPECT_EQ(dev->takeErrors(), CE_RXPARITY | CE_OVERRUN);
  EXPECT_EQ(dev->takeErrors(), 0u);

  const std::array<uint8_t, 2> bad{0xAA, 0xBB};
  line->writeWithError(bad, CE_FRAME);
  std::array<uint8_t, 4> got{};
  while (dev->queued() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(dev->read(got), 2u);
  EXPECT_EQ(got[0], 0xAA);  // the byte itself is kept
  EXPECT_EQ(dev->takeErrors(), CE_FRAME);

  // A far end with other settings: the port gets framing errors, and so does the far end.
  line->setFarSettings({9600, 8, Parity::Even, 1});
  line->write(bad);
  while (dev->queued() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(dev->takeErrors(), CE_FRAME);
  EXPECT_EQ(dev->write(bad, 1000), 2u);
  EXPECT_EQ(line->takeFarErrors(), CE_FRAME);
}

TEST_F(VLineFixture, AFullReceiveQueueDropsBytesWithAnOverflowError) {
  const LineSettings fast{1'000'000, 8, Parity::None, 1};
  open(fast);
  const std::vector<uint8_t> flood(5000, 0x42);
  line->write(flood);
  while (!line->txIdle()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(dev->queued(), 4096u);
  EXPECT_EQ(dev->takeErrors(), CE_RXOVER);
}

TEST(VirtualLineRegistry, NamesOpenOncePerPortEnd) {
  auto a = VirtualLine::Create("registry-a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->path(), "vline:registry-a");
  EXPECT_EQ(VirtualLine::Create("registry-a"), nullptr);
  auto b = VirtualLine::Create();
  auto c = VirtualLine::Create();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(b->name(), c->name());

  auto first = OpenSerialDevice("vline:registry-a");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(a->nearOpen());
  EXPECT_EQ(OpenSerialDevice("vline:registry-a"), nullptr);  // exclusive
  first.reset();
  EXPECT_NE(OpenSerialDevice("vline:registry-a"), nullptr);
  EXPECT_EQ(OpenSerialDevice("vline:no-such-line"), nullptr);

  // Bytes sent while the port is closed are lost, as on a wire; settings are seen once set.
  const std::array<uint8_t, 1> x{1};
  a->write(x);
  while (!a->txIdle()) std::this_thread::sleep_for(1ms);
  auto dev = OpenSerialDevice(a->path());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->queued(), 0u);
  EXPECT_EQ(a->nearSettings(), std::nullopt);
  EXPECT_FALSE(dev->configure({9600, 9, Parity::None, 1}));
  EXPECT_TRUE(dev->configure(k7E1_9600));
  EXPECT_EQ(a->nearSettings(), k7E1_9600);

  // A destroyed line can no longer be opened, and its name is free again.
  dev.reset();
  a.reset();
  EXPECT_EQ(OpenSerialDevice("vline:registry-a"), nullptr);
  EXPECT_NE(VirtualLine::Create("registry-a"), nullptr);
}

TEST(ComPortMap, DefaultsEnvironmentAndOverrides) {
  struct Case {
    uint8_t port;
    const char* env;
    const char* override_;
    std::string expected;
  };
  const Case cases[] = {
      {0, nullptr, nullptr, "/dev/ttyS0"},
      {8, nullptr, nullptr, "/dev/ttyS8"},
      {1, "/dev/ttyUSB0", nullptr, "/dev/ttyUSB0"},
      {2, "vline:from-env", "vline:from-api", "vline:from-api"},
      {3, "", nullptr, "/dev/ttyS3"},
      {9, nullptr, "/dev/ttyUSB9", ""},
  };
  for (const Case& c : cases) {
    const std::string var = "ZOV_COM" + std::to_string(c.port + 1);
    if (c.env) setenv(var.c_str(), c.env, 1);
    if (c.override_) SetComPortPath(c.port, c.override_);
    EXPECT_EQ(ComPortPath(c.port), c.expected) << int(c.port);
    SetComPortPath(c.port, "");
    unsetenv(var.c_str());
  }
  EXPECT_EQ(ComPortPath(2), "/dev/ttyS2");  // the override is gone again
}

}  // namespace
