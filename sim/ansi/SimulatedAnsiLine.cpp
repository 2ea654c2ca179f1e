/*
 * Assembles the bench: a virtual line whose far side runs 7E1, a sample model served as the given
 * station, an optional modem in front of the responder, a server on the line, and the COM port
 * mapped to the line's path.
 */
#include "sim/ansi/SimulatedAnsiLine.h"

#include <stdexcept>

#include "platform/serial/ComPortMap.h"

namespace zov::sim {

SimulatedAnsiLine::SimulatedAnsiLine(uint8_t comPort, uint32_t baud, bool withModem, uint8_t station)
    : comPort_(comPort), line_(platform::VirtualLine::Create()) {
  if (!line_) throw std::runtime_error("no virtual line");
  line_->setFarSettings({baud, 7, platform::Parity::Even, 1});
  InverterModel::fillSample(model_);
  responder_.serve(station, model_);
  ByteResponder* front = &responder_;
  if (withModem) {
    modem_ = std::make_unique<AnsiModem>(responder_);
    front = modem_.get();
  }
  server_ = std::make_unique<LineServer>(*line_, *front);
  platform::SetComPortPath(comPort_, line_->path());
}

SimulatedAnsiLine::~SimulatedAnsiLine() {
  // The server is stopped before the port mapping is cleared.
  server_.reset();
  platform::SetComPortPath(comPort_, {});
}

}  // namespace zov::sim
