#pragma once
// Simulated inverters that the demo serves inside its own process, for the lines that a separate
// program cannot reach: QBX7 needs the modem line CTS, which a pseudo-terminal does not have, so it
// runs on an in-process virtual line mapped to its COM port; CANopen nodes sit on the stand-in
// interface library's bus, which lives in the process that loads the library.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zov::demo {

class InProcessInverters {
 public:
  InProcessInverters();
  ~InProcessInverters();
  InProcessInverters(const InProcessInverters&) = delete;
  InProcessInverters& operator=(const InProcessInverters&) = delete;

  // A QBX7 inverter on COM<comIndex + 1> at the baud rate.
  void ServeQbx7(int comIndex, uint32_t baud);
  // A CANopen node for inverter address invAdr (node id invAdr + 1) on the interface.
  void ServeCan(const std::string& cardId, int invAdr);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace zov::demo
