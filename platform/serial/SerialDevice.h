#pragma once
// Serial devices: one interface with two back-ends, termios (real devices and pseudo-terminals) and
// the in-process virtual line (VirtualLine.h).
//
// The interface offers what a COM port offers its user: line settings, writing with a wait for the
// transmitter to run empty, reading what is queued without waiting, line events of a mask (a
// received character, the transmitter empty, a CTS change, a line error), RTS and DTR, the modem
// status and the line errors. A device is used by several threads at once (a write thread, an event
// thread and the owner); every method is safe to call concurrently.
//
// Device paths: "vline:NAME" opens the near end of the virtual line registered under NAME; every
// other path is a termios device ("/dev/ttyS0", "/dev/ttyUSB0", "/dev/pts/3"). ComPortPath() maps
// COM1..COM9 to paths (ComPortMap.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zov::platform {

// Line events, the bits of an event mask.
inline constexpr uint32_t EV_RXCHAR = 0x0001;   // a character was received
inline constexpr uint32_t EV_TXEMPTY = 0x0004;  // the last byte written has left the transmitter
inline constexpr uint32_t EV_CTS = 0x0008;      // CTS changed
inline constexpr uint32_t EV_DSR = 0x0010;      // DSR changed
inline constexpr uint32_t EV_RLSD = 0x0020;     // carrier detect changed
inline constexpr uint32_t EV_ERR = 0x0080;      // a parity, framing or overrun error
inline constexpr uint32_t EV_RING = 0x0100;     // ring indicator changed

// Line errors, as takeErrors() reports them.
inline constexpr uint32_t CE_RXOVER = 0x0001;    // the receive queue was full; bytes were lost
inline constexpr uint32_t CE_OVERRUN = 0x0002;   // the receiver lost a character (hardware overrun)
inline constexpr uint32_t CE_RXPARITY = 0x0004;  // parity error
inline constexpr uint32_t CE_FRAME = 0x0008;     // framing error
inline constexpr uint32_t CE_BREAK = 0x0010;     // break condition

// Modem status bits.
inline constexpr uint32_t MS_CTS_ON = 0x0010;
inline constexpr uint32_t MS_DSR_ON = 0x0020;
inline constexpr uint32_t MS_RING_ON = 0x0040;
inline constexpr uint32_t MS_RLSD_ON = 0x0080;

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

struct LineSettings {
  uint32_t baud = 9600;
  uint8_t dataBits = 8;  // 5..8
  Parity parity = Parity::None;
  uint8_t stopBits = 1;  // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

// Bits of one character on the line: start bit, data bits, parity bit, stop bits.
constexpr uint32_t frameBits(const LineSettings& s) {
  return 1u + s.dataBits + (s.parity == Parity::None ? 0u : 1u) + s.stopBits;
}
// Microseconds one character takes on the line (7E1 at 9600 bit/s: 1042).
constexpr uint64_t charTimeMicros(const LineSettings& s) {
  return s.baud == 0 ? 0 : (uint64_t{frameBits(s)} * 1'000'000 + s.baud - 1) / s.baud;
}

// Result of an operation that a device may lack (a pseudo-terminal has no modem lines).
enum class LineSupport : uint8_t { Done, Unsupported, Failed };

enum class WaitResult : uint8_t {
  Events,       // events of the mask occurred (never an empty set)
  MaskChanged,  // setEventMask() ended the wait; no events
  Stopped,      // stopWaits() was called; every later wait returns at once with this
  Failed,       // the device failed (unplugged, closed under us)
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Raw mode with these settings and no flow control. False when the device refuses them.
  virtual bool configure(const LineSettings& settings) = 0;

  // Writes the bytes and waits until they have left the transmitter, at most timeoutMs and never
  // past stopWaits(). Returns the number of bytes written. When all of them have left, EV_TXEMPTY
  // is raised.
  virtual std::size_t write(std::span<const uint8_t> data, uint32_t timeoutMs) = 0;
  // Takes up to out.size() received bytes that are already queued; never waits.
  virtual std::size_t read(std::span<uint8_t> out) = 0;
  // Number of received bytes queued.
  virtual std::size_t queued() = 0;
  // The CE_ bits of the errors since the last call, and clears them.
  virtual uint32_t takeErrors() = 0;

  // Sets the event mask. A wait in progress ends with WaitResult::MaskChanged; events that occurred
  // before are forgotten.
  virtual void setEventMask(uint32_t mask) = 0;
  // Waits until events of the mask occur; an event counts once (EV_RXCHAR is raised for bytes that
  // arrive after the last wait, not for bytes still queued).
  virtual WaitResult waitEvent(uint32_t& events) = 0;
  // Ends waitEvent() and write() in every thread, now and for good: the stop request of a port.
  virtual void stopWaits() = 0;

  virtual LineSupport setRTS(bool on) = 0;
  virtual LineSupport setDTR(bool on) = 0;
  // MS_ bits, or nothing when the device has no modem status lines.
  virtual std::optional<uint32_t> modemStatus() = 0;
};

// Opens the device at a path (see the top of this file) exclusively; nullptr when it cannot be opened.
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path);

}  // namespace zov::platform
