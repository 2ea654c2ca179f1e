#pragma once
// A serial line inside the process. The near end is a serial device that a COM port opens through
// the path "vline:NAME"; the far end is this object, held by a simulated inverter or a test.
//
//   namespace pf = zov::platform;
//   auto line = pf::VirtualLine::Create("inv1");        // registers "vline:inv1"; Create() picks a name
//   pf::SetComPortPath(1, line->path());                  // COM2 opens it (or ZOV_COM2=vline:inv1)
//   line->setFarSettings({9600, 7, pf::Parity::Even, 1});
//   ... the driver opens COM2 and sends ...
//   std::array<uint8_t, 64> buf;
//   std::size_t n = line->read(buf, std::chrono::milliseconds(500));  // waits for the first byte
//   line->write(answer);               // the bytes reach the port one character time apart
//   bool rts = line->rts();            // the port's RTS and DTR now; readDetailed() gives them per byte
//   line->setCTS(true);                // the port sees EV_CTS and MS_CTS_ON
//   line->injectError(pf::CE_RXPARITY);             // the port reports a parity error now
//   line->writeWithError(bytes, pf::CE_FRAME);      // bytes that arrive with a framing error
//
// Timing: each end sends at the character time of its own settings (start bit, data bits, parity,
// stop bits at the baud rate; 7E1 at 9600 bit/s is 1.04 ms a byte), one byte after the other; a byte
// is received when its last bit has arrived. A byte sent with settings that differ from the
// receiver's arrives with CE_FRAME (at the port) or in takeFarErrors() (here). Data bits beyond the
// frame's width are cut off. The line runs on the real monotonic clock, not on the virtual test clock.
//
// The port's receive queue holds 4096 bytes; more are dropped with CE_RXOVER. Bytes sent while the
// port is not open are lost, as on a wire. The port's RTS and DTR are off until it switches them on.
// Every method is thread-safe. The line stays registered until the object is destroyed; a port open
// on it then stays open but nothing arrives any more.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>

#include "platform/serial/SerialDevice.h"

namespace zov::platform {

namespace detail {
struct VirtualLineCore;
}

class VirtualLine {
 public:
  // Registers a line under the name (a unique one when empty); nullptr when the name is taken.
  static std::unique_ptr<VirtualLine> Create(const std::string& name = {});
  ~VirtualLine();
  VirtualLine(const VirtualLine&) = delete;
  VirtualLine& operator=(const VirtualLine&) = delete;

  const std::string& name() const { return name_; }
  // The device path that opens the port's end: "vline:" + name().
  std::string path() const;

  // Line settings of this end (default 9600 8N1) and those the port set (nothing before it did).
  void setFarSettings(const LineSettings& settings);
  LineSettings farSettings() const;
  std::optional<LineSettings> nearSettings() const;
  bool nearOpen() const;

  // Sends bytes to the port; returns at once, the bytes arrive at character time.
  std::size_t write(std::span<const uint8_t> data);
  // Same, each byte arriving with the CE_ error bits given (parity, framing, overrun).
  std::size_t writeWithError(std::span<const uint8_t> data, uint32_t errors);
  // The port reports the CE_ error bits at once (EV_ERR for parity, framing and overrun).
  void injectError(uint32_t errors);
  // True when every byte written here has arrived at the port.
  bool txIdle() const;

  // A byte from the port as it arrived: when its last bit came (steady clock, microseconds) and the
  // port's RTS and DTR at that moment.
  struct ReceivedByte {
    uint8_t value;
    uint64_t micros;
    bool rts;
    bool dtr;
  };

  // Bytes from the port that have arrived.
  std::size_t available() const;
  // Takes arrived bytes without waiting.
  std::size_t read(std::span<uint8_t> out);
  // Waits until at least one byte has arrived or the time-out passes, then takes what has arrived.
  std::size_t read(std::span<uint8_t> out, std::chrono::milliseconds timeout);
  // Waits until out is full or the time-out passes; returns the bytes taken.
  std::size_t readFull(std::span<uint8_t> out, std::chrono::milliseconds timeout);
  // Like read() with a time-out, with the arrival time and the port's RTS and DTR of each byte, so
  // that a far end that looks late still sees the line as it was.
  std::size_t readDetailed(std::span<ReceivedByte> out, std::chrono::milliseconds timeout);
  // Drops what has arrived here.
  void clear();
  // CE_ bits of bytes that arrived here with settings other than farSettings(), and clears them.
  uint32_t takeFarErrors();

  // The port's RTS and DTR.
  bool rts() const;
  bool dtr() const;
  // The port's modem inputs.
  void setCTS(bool on);
  void setDSR(bool on);
  void setDCD(bool on);
  void setRing(bool on);

  // A counter that grows whenever something this end can see changes: a byte arrived, RTS or DTR
  // changed, the port opened, configured or closed. waitChange() waits until it differs from `seen`
  // (true) or the time-out passes (false).
  uint64_t changes() const;
  bool waitChange(uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  VirtualLine(std::string name, std::shared_ptr<detail::VirtualLineCore> core);
  std::string name_;
  std::shared_ptr<detail::VirtualLineCore> core_;
};

// The near end of the line registered under the name (without "vline:"); nullptr when there is no
// such line or its port end is already open.
std::unique_ptr<SerialDevice> OpenVirtualLineDevice(const std::string& name);

inline constexpr std::string_view kVirtualLinePrefix = "vline:";

}  // namespace zov::platform
