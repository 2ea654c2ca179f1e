#pragma once
// Serves a simulated device (a ByteResponder) on a pseudo-terminal, in a thread of its own, so that
// a program can open it as a serial port (map a COM port to slavePath()). A pseudo-terminal carries
// bytes only: there are no modem lines and no line errors, so replies' line errors are ignored and a
// hang-up is never seen.
#include <atomic>
#include <string>
#include <thread>

#include "sim/line/ByteResponder.h"

namespace zov::sim {

class PtyServer {
 public:
  // Opens the pseudo-terminal and starts serving; throws std::runtime_error when none can be had.
  explicit PtyServer(ByteResponder& device);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // The device path a serial port opens ("/dev/pts/N").
  const std::string& slavePath() const { return slavePath_; }

 private:
  void run();

  ByteResponder& device_;
  int master_ = -1;
  int slaveKeeper_ = -1;  // keeps the terminal alive between the clients' opens
  std::string slavePath_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zov::sim
