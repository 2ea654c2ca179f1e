// The inverter's end of a virtual serial line, apart from the responder itself, so that code serving
// the responder's answers without a line (the board-library stand-ins) needs no serial layer.
#include <algorithm>
#include <array>

#include "platform/serial/VirtualLine.h"
#include "sim/qbx7/Qbx7Responder.h"

namespace zov::sim {

namespace {

class VirtualLineEnd : public Qbx7Responder::Link {
 public:
  explicit VirtualLineEnd(platform::VirtualLine& line) : line_(line) {}
  std::size_t read(std::span<uint8_t> out, std::chrono::milliseconds timeout) override { return line_.read(out, timeout); }
  std::size_t readWithRts(std::span<uint8_t> out, std::span<bool> rtsOf, std::chrono::milliseconds timeout) override {
    std::array<platform::VirtualLine::ReceivedByte, 64> detailed{};
    const std::size_t n = line_.readDetailed(std::span(detailed).first(std::min({out.size(), rtsOf.size(), detailed.size()})), timeout);
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = detailed[i].value;
      rtsOf[i] = detailed[i].rts;
    }
    return n;
  }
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
