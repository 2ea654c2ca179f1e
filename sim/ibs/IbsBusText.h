#pragma once
// A bus of simulated InterBus devices described in text, as the stand-in library reads it from the
// environment variable ZOV_SIM_IBS when it is loaded:
//   "pcp,pcp,loop,io"          board 1: the device kinds in configuration order
//   "1:pcp,loop;2:io"          several boards
// Kinds: pcp (a PCP inverter), loop (a parameter-loop inverter), io (process data only). Entry E of a
// board's configuration is served as inverter address E + 1 by the driver. Every device gets an
// inverter model of its own, filled with the sample.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ibs/ibddi/IbsSim.h"

namespace zov::sim {

struct IbsBusText {
  struct Board {
    int number = 1;
    std::vector<std::string> kinds;
  };
  std::vector<Board> boards;
};

// False (with why set) when the text names an unknown kind or a board outside 1..8.
bool ParseIbsBusText(std::string_view text, IbsBusText& out, std::string* why = nullptr);
// A device of the kind with a sample model of its own; nullptr for an unknown kind.
std::shared_ptr<ibssim::IbsDevice> MakeIbsDevice(const std::string& kind);

}  // namespace zov::sim
