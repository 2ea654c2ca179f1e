#pragma once
// A ready DIN 66019 II bench: a virtual serial line mapped to a COM port, with one sample inverter
// (station 1) behind it, optionally behind a modem, served in a thread. For tests, benchmarks and
// examples; the far end runs 7E1 at the baud rate given.
#include <cstdint>
#include <memory>

#include "platform/serial/VirtualLine.h"
#include "sim/ansi/AnsiModem.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/model/InverterModel.h"
#include "sim/line/LineServer.h"

namespace zov::sim {

class SimulatedAnsiLine {
 public:
  // comPort 0..8 is COM1..COM9; the mapping is undone by the destructor.
  SimulatedAnsiLine(uint8_t comPort, uint32_t baud, bool withModem = false, uint8_t station = 1);
  ~SimulatedAnsiLine();
  SimulatedAnsiLine(const SimulatedAnsiLine&) = delete;
  SimulatedAnsiLine& operator=(const SimulatedAnsiLine&) = delete;

  platform::VirtualLine& line() { return *line_; }
  InverterModel& model() { return model_; }
  AnsiResponder& responder() { return responder_; }
  AnsiModem* modem() { return modem_.get(); }  // nullptr on a direct line
  LineServer& server() { return *server_; }

 private:
  uint8_t comPort_;
  std::unique_ptr<platform::VirtualLine> line_;
  InverterModel model_;
  AnsiResponder responder_;
  std::unique_ptr<AnsiModem> modem_;
  std::unique_ptr<LineServer> server_;
};

}  // namespace zov::sim
