#pragma once
// The transport-neutral face of a simulated device: bytes from the master go in, replies come out.
// A transport (the virtual serial line, a pseudo-terminal, a TCP or UDP socket) feeds what it
// receives to receive() and sends each reply, after its delay, with the line errors it asks for.
#include <cstdint>
#include <span>
#include <vector>

namespace zov::sim {

struct Reply {
  std::vector<uint8_t> bytes;
  uint32_t delayMs = 0;     // wait this long before sending (a slow inverter)
  uint32_t lineErrors = 0;  // CE_ bits the bytes arrive with (serial transports only)
};

class ByteResponder {
 public:
  virtual ~ByteResponder() = default;
  // Bytes received from the master, in order; returns the replies they complete (often none).
  virtual std::vector<Reply> receive(std::span<const uint8_t> bytes) = 0;
  // The master dropped the connection (DTR off on a serial line, a TCP close).
  virtual void hangUp() {}
};

}  // namespace zov::sim
