/*
 * Models a dial-up modem as a byte filter. receive gathers command-mode bytes into lines and
 * commandLine answers each finished line with CR LF framed text; once connected_ is set, every
 * further byte goes straight to the wrapped device and the device's replies are returned instead.
 * One mutex guards all state, and it is released before the device is called. hangUp and ATH clear
 * connected_, but only hangUp tells the device. The setters script the next dial result, silence
 * and echo.
 */
#include "sim/ansi/AnsiModem.h"

#include <algorithm>
#include <cctype>

namespace zov::sim {

namespace {
// Frames a result as the modem sends it: "OK" becomes CR LF O K CR LF, delivered after delayMs.
Reply text(const std::string& s, uint32_t delayMs = 0) {
  Reply r;
  const std::string framed = "\r\n" + s + "\r\n";
  r.bytes.assign(framed.begin(), framed.end());
  r.delayMs = delayMs;
  return r;
}
}  // namespace

std::vector<Reply> AnsiModem::receive(std::span<const uint8_t> bytes) {
  std::vector<Reply> out;
  std::unique_lock lock(mutex_);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Checked per byte, so when an ATD line ends at a CR, a following LF in the same chunk already
    // goes to the device.
    if (connected_) {
      // Data mode: the rest goes to the device, outside the modem's lock.
      lock.unlock();
      auto replies = device_.receive(bytes.subspan(i));
      out.insert(out.end(), replies.begin(), replies.end());
      return out;
    }
    const char c = static_cast<char>(bytes[i]);
    // Each echoed byte is its own reply with no delay.
    if (echo_ && !silent_) out.push_back(Reply{{bytes[i]}, 0, 0});
    if (c == '\r' || c == '\n') {
      if (!line_.empty()) commandLine(line_, out);
      line_.clear();
    } else if (line_.size() < 200) {
      line_ += c;
    }
  }
  return out;
}

void AnsiModem::commandLine(const std::string& raw, std::vector<Reply>& out) {
  // Recorded as received, before case folding, even while silent.
  commands_.push_back(raw);
  std::string line = raw;
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::toupper(ch); });
  if (silent_) return;
  // A command starts at "AT"; what stands before it (line noise) is ignored.
  const std::size_t at = line.find("AT");
  if (at == std::string::npos) return;
  const std::string cmd = line.substr(at + 2);
  if (cmd.rfind("D", 0) == 0) {
    // Taken from the raw line so the number keeps its case; toupper keeps the length, so at + 3
    // skips "AT" and "D" in both strings.
    lastDial_ = raw.substr(at + 3);
    // Indexed by the enum value: NoCarrier (1) gives "NO CARRIER", Error (5) gives "ERROR";
    // Connect uses connectText_, and Silent returns before the lookup.
    static constexpr const char* kResultText[] = {"", "NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER", "ERROR"};
    if (dialResult_ == DialResult::Silent) return;
    connected_ = dialResult_ == DialResult::Connect;
    out.push_back(text(connected_ ? connectText_ : kResultText[static_cast<int>(dialResult_)], dialDelayMs_));
    return;
  }
  // Every other command, ATH included, is answered "OK".
  if (cmd.rfind("H", 0) == 0) connected_ = false;
  out.push_back(text("OK"));
}

void AnsiModem::hangUp() {
  bool was;
  {
    std::lock_guard lock(mutex_);
    was = connected_;
    connected_ = false;
    line_.clear();
  }
  // The device is told only when a connection was actually dropped, and outside the lock.
  if (was) device_.hangUp();
}

void AnsiModem::setDialResult(DialResult result, uint32_t delayMs) {
  std::lock_guard lock(mutex_);
  dialResult_ = result;
  dialDelayMs_ = delayMs;
}

void AnsiModem::setConnectText(std::string t) {
  std::lock_guard lock(mutex_);
  connectText_ = std::move(t);
}

void AnsiModem::setSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void AnsiModem::setEcho(bool echo) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
}

bool AnsiModem::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::string AnsiModem::lastDial() const {
  std::lock_guard lock(mutex_);
  return lastDial_;
}

std::vector<std::string> AnsiModem::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

}  // namespace zov::sim
