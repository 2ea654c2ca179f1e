// A program that only loads the library gets simulated devices from the environment: ZOV_SIM_IBS,
// read once when the library is loaded (syntax in sim/ibs/IbsBusText.h).
#include <cstdio>
#include <cstdlib>

#include "sim/ibs/IbsBusText.h"
#include "sim/ibs/ibddi/IbsController.h"

namespace {

const bool attachedFromEnvironment = [] {
  const char* text = std::getenv("ZOV_SIM_IBS");
  if (!text || !*text) return false;
  zov::sim::IbsBusText bus;
  std::string why;
  if (!zov::sim::ParseIbsBusText(text, bus, &why)) {
    std::fprintf(stderr, "ZOV_SIM_IBS ignored: %s\n", why.c_str());
    return false;
  }
  for (const auto& board : bus.boards)
    for (const auto& kind : board.kinds)
      zov::ibssim::IbsController::instance().attach(board.number, zov::sim::MakeIbsDevice(kind));
  return true;
}();

}  // namespace
