// The inverter's end of a virtual serial line, apart from the responder itself, so that code serving
// the responder's answers without a line (the board-library stand-ins) needs no serial layer.
#include "platform/serial/VirtualLine.h"
#include "sim/qbx7/Qbx7Responder.h"

namespace zov::sim {

namespace {

class VirtualLineEnd : public Qbx7Responder::Link {
 public:
  explicit VirtualLineEnd(platform::VirtualLine& line) : line_(line) {}
  std::size_t read(std::span<uint8_t> out, std::chrono::milliseconds timeout) override { return line_.read(out, timeout); }
  void write(std::span<const uint8_t> bytes, uint32_t errors) override {
    if (errors != 0) {
      line_.writeWithError(bytes, errors);
    } else {
      line_.write(bytes);
    }
  }
  bool txIdle() override { return line_.txIdle(); }
  void setCTS(bool on) override { line_.setCTS(on); }
  bool rts() override { return line_.rts(); }

 private:
  platform::VirtualLine& line_;
};

}  // namespace

std::unique_ptr<Qbx7Responder::Link> VirtualLineLink(platform::VirtualLine& line, uint32_t baud) {
  line.setFarSettings({baud, 8, platform::Parity::Even, 1});
  return std::make_unique<VirtualLineEnd>(line);
}

}  // namespace zov::sim
