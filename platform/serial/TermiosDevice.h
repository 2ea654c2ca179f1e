#pragma once
// The termios back-end: serial devices of the system (/dev/ttyS*, /dev/ttyUSB*) and the slave side of
// pseudo-terminals.
//
// Opened exclusively (TIOCEXCL and an advisory lock) and without becoming the controlling terminal.
// Received bytes are drained into a queue of our own, so that EV_RXCHAR is raised for new bytes only;
// parity and framing errors are marked in the input stream (PARMRK) and told apart, with overruns,
// by the device's error counters (TIOCGICOUNT) where it has them. EV_TXEMPTY follows a completed
// write once the output queue and the transmitter have run empty, within the write's time-out; a
// device that fails meanwhile ends the event wait with WaitResult::Failed instead. A device without a
// transmitter status (a USB adapter, whose chip still sends what its empty queue handed it) is waited
// for in the kernel's drain, which asks the adapter's driver; a helper thread ends that wait with a
// signal at the write's time-out or the stop request. Modem line changes are awaited with TIOCMIWAIT
// in a helper thread where the device supports it, and polled every 10 ms otherwise; they are told by
// the device's counters where it has them, so that a line that changes and changes back between two
// looks is not missed.
//
// A pseudo-terminal has no modem lines: RTS and DTR report LineSupport::Unsupported, modemStatus()
// nothing, and EV_CTS never comes. Nor does it have a frame: it takes the speed, carries 8-bit bytes,
// and the data bits of the settings are applied to the bytes by this back-end.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/SerialDevice.h"

namespace zov::platform {

// The device's counters of line changes and errors (TIOCGICOUNT).
struct LineCounts {
  uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
  uint32_t parity = 0, frame = 0, overrun = 0, bufOverrun = 0, brk = 0;
};

// The calls to the device that the line logic rests on. Tests replace them to show lines that a
// pseudo-terminal cannot: modem lines that change, a transmitter that stalls or fails. Each returns
// 0, or -1 with errno set, as the system calls do.
class TermiosCalls {
 public:
  virtual ~TermiosCalls() = default;
  virtual int counts(int fd, LineCounts& out);      // TIOCGICOUNT
  virtual int modemLines(int fd, int& tiocm);       // TIOCMGET
  virtual int waitModemChange(int fd, int lines);   // TIOCMIWAIT: until one of the lines changes
  virtual int outputQueued(int fd, int& bytes);      // TIOCOUTQ: bytes not yet handed to the transmitter
  virtual int transmitterEmpty(int fd, bool& empty); // TIOCSERGETLSR: its shift register too
  virtual int drain(int fd);                         // tcdrain: until all is sent; a signal ends it (EINTR)
};

// calls: nullptr for the system's.
std::unique_ptr<SerialDevice> OpenTermiosDevice(const std::string& path, std::shared_ptr<TermiosCalls> calls = nullptr);

}  // namespace zov::platform
