#pragma once
// Serves a simulated device (a ByteResponder) on the far end of a virtual serial line, in a thread
// of its own: bytes from the port go to the device, its replies go back after their delays and with
// their line errors, and the port dropping DTR hangs the device up.
//
// For tests it logs what the far end sees: every byte with its arrival time and the port's RTS at
// that moment (also when this thread reads the byte later), and every change of RTS it notices. With setEcho the line behaves as a two-wire line that hands
// the master its own bytes back.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/serial/VirtualLine.h"
#include "sim/line/ByteResponder.h"

namespace zov::sim {

class LineServer {
 public:
  struct Arrival {
    uint8_t byte;
    uint64_t micros;  // steady clock: when its last bit arrived
    bool rts;         // the port's RTS at that moment
  };
  struct RtsChange {
    uint64_t micros;
    bool on;
  };

  LineServer(platform::VirtualLine& line, ByteResponder& device);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  void setEcho(bool echo);
  std::vector<Arrival> arrivals() const;
  std::vector<RtsChange> rtsChanges() const;
  void clearLog();

  static uint64_t nowMicros();

 private:
  void run();
  bool sleepUnlessStopped(uint32_t ms);

  platform::VirtualLine& line_;
  ByteResponder& device_;
  std::atomic<bool> echo_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopCv_;
  std::vector<Arrival> arrivals_;
  std::vector<RtsChange> rtsChanges_;
  std::thread thread_;  // last: starts after everything above exists
};

}  // namespace zov::sim
