// What the line server logs of the port's bytes when its thread comes round late.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/VirtualLine.h"
#include "sim/line/LineServer.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

// Holds the server's thread inside its first receive() until released, as a loaded machine may.
struct StallingDevice : sim::ByteResponder {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  std::vector<sim::Reply> receive(std::span<const uint8_t>) override {
    std::unique_lock lock(m);
    if (!entered) {
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    return {};
  }
  void waitEntered() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  }
};

TEST(LineServer, EachByteIsLoggedWithTheRtsOfItsArrivalAlsoWhenReadLate) {
  const pf::LineSettings settings{9600, 8, pf::Parity::None, 1};
  auto line = pf::VirtualLine::Create();
  line->setFarSettings(settings);
  auto port = pf::OpenSerialDevice(line->path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->configure(settings));
  StallingDevice device;
  sim::LineServer server(*line, device);

  const std::array<uint8_t, 1> first{0x11};
  const std::array<uint8_t, 2> rtsOff{0x22, 0x33};
  const std::array<uint8_t, 1> rtsOn{0x44};
  port->setRTS(false);
  ASSERT_EQ(port->write(first, 1000), 1u);
  device.waitEntered();
  // Both arrive with RTS off while the server is held; RTS goes on before it reads them.
  ASSERT_EQ(port->write(rtsOff, 1000), 2u);
  port->setRTS(true);
  ASSERT_EQ(port->write(rtsOn, 1000), 1u);
  device.release();

  std::vector<sim::LineServer::Arrival> log;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((log = server.arrivals()).size() < 4 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(log.size(), 4u);
  const std::array<uint8_t, 4> bytes{0x11, 0x22, 0x33, 0x44};
  const std::array<bool, 4> rts{false, false, false, true};
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].byte, bytes[i]);
    EXPECT_EQ(log[i].rts, rts[i]);
    if (i > 0) {
      EXPECT_GE(log[i].micros, log[i - 1].micros + 1000) << "not the bytes' own arrival times";
    }
  }
}

}  // namespace
