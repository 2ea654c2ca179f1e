// The termios back-end ends the kernel's drain of a device's output with a signal (SIGRTMIN + 5) that
// it takes only when nobody else has it. Here the program has it before any device is opened, as a
// program of its own might: nothing could then end a drain on a stalled line, so a write must never
// enter one, yet still not take its bytes as sent before they can have left.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/TermiosDevice.h"

using namespace zov::platform;
using namespace std::chrono_literals;

namespace {

const bool kClaimed = [] {
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGRTMIN + 5, &sa, nullptr) == 0;
}();

// A device without a transmitter status whose queue is always empty: only a drain could tell more.
struct NoStatus : TermiosCalls {
  std::atomic<int> drains{0};
  int outputQueued(int, int& bytes) override {
    bytes = 0;
    return 0;
  }
  int transmitterEmpty(int, bool&) override {
    errno = ENOTTY;
    return -1;
  }
  int drain(int) override {
    ++drains;
    return 0;
  }
};

TEST(TakenInterruptSignal, AWriteWaitsTheBytesWireTimeWithinItsTimeOutInsteadOfDraining) {
  ASSERT_TRUE(kClaimed);
  int master = -1;
  int slave = -1;
  std::array<char, 128> name{};
  ASSERT_EQ(openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
  termios t{};
  ASSERT_EQ(tcgetattr(master, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(master, TCSANOW, &t), 0);
  const auto calls = std::make_shared<NoStatus>();
  auto dev = OpenTermiosDevice(name.data(), calls);
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(dev->configure({9600, 8, Parity::None, 1}));
  // The events of a wait that a mask change ends after 200 ms if nothing comes.
  const auto events = [&] {
    auto cancel = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(200ms);
      dev->setEventMask(EV_TXEMPTY);
    });
    uint32_t ev = 0;
    const WaitResult r = dev->waitEvent(ev);
    cancel.wait();
    return r == WaitResult::Events ? ev : 0u;
  };

  const std::vector<uint8_t> bytes(100, 0x55);  // 100 characters of 1042 us
  dev->setEventMask(EV_TXEMPTY);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dev->write(bytes, 2000), bytes.size());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100 * 1042us) << "taken as sent before it could have left";
  EXPECT_EQ(events(), EV_TXEMPTY);

  dev->setEventMask(EV_TXEMPTY);
  EXPECT_EQ(dev->write(bytes, 30), bytes.size());
  EXPECT_EQ(events(), 0u) << "a time-out shorter than the bytes' wire time ends the wait, unsent";
  EXPECT_EQ(calls->drains.load(), 0) << "a drain that nothing could end";

  dev.reset();
  close(master);
  close(slave);
}

}  // namespace
