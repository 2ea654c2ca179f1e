/*
 * Keeps simulated inverters running for as long as the object lives. ServeQbx7 builds a virtual
 * line, a sample-filled model and a responder on them, then points the COM port at the line's
 * path. ServeCan attaches a CANopen node with its own sample model to a card of the simulated
 * interface.
 */
#include "demo/InProcessInverters.h"

#include <cstdlib>

#include "platform/DynamicLibrary.h"
#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "sim/can/CanOpenNode.h"
#include "sim/can/nican/NiCanSim.h"
#include "sim/model/InverterModel.h"
#include "sim/qbx7/Qbx7Responder.h"

namespace zov::demo {

struct InProcessInverters::Impl {
  struct Qbx7 {
    std::shared_ptr<platform::VirtualLine> line;
    std::unique_ptr<sim::InverterModel> model;
    std::unique_ptr<sim::Qbx7Responder> inverter;
    int comIndex = 0;
  };
  std::vector<Qbx7> qbx7;
  std::vector<std::string> canCards;
};

InProcessInverters::InProcessInverters() : d(std::make_unique<Impl>()) {}

InProcessInverters::~InProcessInverters() {
  // A card served twice is listed twice, so its nodes are detached twice.
  for (const auto& card : d->canCards) nican::SimControl::DetachNodes(card);
  for (auto& q : d->qbx7) {
    // The responder goes first, then the port's path is set to an empty string; the line and model
    // go later, with d.
    q.inverter.reset();
    platform::SetComPortPath(q.comIndex, "");
  }
}

void InProcessInverters::ServeQbx7(int comIndex, uint32_t baud) {
  Impl::Qbx7 q;
  q.line = platform::VirtualLine::Create();
  q.model = std::make_unique<sim::InverterModel>();
  sim::InverterModel::fillSample(*q.model);
  q.inverter = std::make_unique<sim::Qbx7Responder>(*q.model, sim::VirtualLineLink(*q.line, baud));
  q.comIndex = comIndex;
  platform::SetComPortPath(comIndex, q.line->path());
  d->qbx7.push_back(std::move(q));
}

void InProcessInverters::ServeCan(const std::string& cardId, int invAdr) {
  // The stand-in library is found where the build put it, unless the environment says otherwise.
  if (!std::getenv("ZOV_LIB_DIR")) platform::SetLibrarySearchDir(ZOV_NICAN_DIR);
  auto model = std::make_shared<sim::InverterModel>();
  sim::InverterModel::fillSample(*model);
  // The node id is invAdr + 1 truncated to a byte: address 0 is node 1, and 255 wraps to 0.
  nican::SimControl::AttachNode(cardId, std::make_shared<sim::CanOpenNode>(static_cast<uint8_t>(invAdr + 1), model));
  d->canCards.push_back(cardId);
}

}  // namespace zov::demo
