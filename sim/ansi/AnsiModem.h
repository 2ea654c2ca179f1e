#pragma once
// A dial-up modem in front of a simulated device. In command mode it answers AT commands line by
// line ("OK", "ERROR" for what it does not know); ATD dials and answers with the scripted result
// ("CONNECT 9600" by default) and, after CONNECT, passes every byte to the device behind it (data
// mode). A hang-up (hangUp, when the master drops DTR, or ATH) ends data mode.
//
// Scripting: the dial result and its delay; Silent answers nothing at all (a modem switched off).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/line/ByteResponder.h"

namespace zov::sim {

class AnsiModem : public ByteResponder {
 public:
  enum class DialResult { Connect, NoCarrier, Busy, NoDialtone, NoAnswer, Error, Silent };

  explicit AnsiModem(ByteResponder& device) : device_(device) {}

  std::vector<Reply> receive(std::span<const uint8_t> bytes) override;
  void hangUp() override;

  void setDialResult(DialResult result, uint32_t delayMs = 20);
  void setConnectText(std::string text);  // default "CONNECT 9600"
  void setSilent(bool silent);            // no answer to any command
  void setEcho(bool echo);                // echo command characters (off by default)

  bool connected() const;
  std::string lastDial() const;            // the number of the last ATD, as sent
  std::vector<std::string> commands() const;  // every command line received

 private:
  void commandLine(const std::string& line, std::vector<Reply>& out);

  ByteResponder& device_;
  mutable std::mutex mutex_;
  bool connected_ = false;
  bool silent_ = false;
  bool echo_ = false;
  DialResult dialResult_ = DialResult::Connect;
  uint32_t dialDelayMs_ = 20;
  std::string connectText_ = "CONNECT 9600";
  std::string line_;
  std::string lastDial_;
  std::vector<std::string> commands_;
};

}  // namespace zov::sim
