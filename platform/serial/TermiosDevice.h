#pragma once
// The termios back-end: serial devices of the system (/dev/ttyS*, /dev/ttyUSB*) and the slave side of
// pseudo-terminals.
//
// Opened exclusively (TIOCEXCL and an advisory lock) and without becoming the controlling terminal.
// Received bytes are drained into a queue of our own, so that EV_RXCHAR is raised for new bytes only;
// parity and framing errors are marked in the input stream (PARMRK) and told apart, with overruns,
// by the device's error counters (TIOCGICOUNT) where it has them. EV_TXEMPTY follows a completed
// write and tcdrain(). Modem line changes are awaited with TIOCMIWAIT in a helper thread where the
// device supports it, and polled every 10 ms otherwise.
//
// A pseudo-terminal has no modem lines: RTS and DTR report LineSupport::Unsupported, modemStatus()
// nothing, and EV_CTS never comes. Nor does it have a frame: it takes the speed, carries 8-bit bytes,
// and the data bits of the settings are applied to the bytes by this back-end.
#include <memory>
#include <string>

#include "platform/serial/SerialDevice.h"

namespace zov::platform {

std::unique_ptr<SerialDevice> OpenTermiosDevice(const std::string& path);

}  // namespace zov::platform
