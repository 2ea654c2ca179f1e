// A program that only loads the library gets simulated CANopen nodes from the environment:
// ZOV_SIM_CAN, read once when the library is loaded, lists inverter addresses, optionally behind an
// interface name: "3,4" puts nodes 4 and 5 on CAN0, "CAN1:0;CAN0:7" node 1 on CAN1 and node 8 on
// CAN0. Every node serves a sample inverter model of its own.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "sim/can/CanOpenNode.h"
#include "sim/can/nican/SimBus.h"

namespace {

bool attach(std::string_view text) {
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    std::string_view part = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    std::string iface = "CAN0";
    if (const std::size_t colon = part.find(':'); colon != std::string_view::npos) {
      iface = std::string(part.substr(0, colon));
      part = part.substr(colon + 1);
    }
    while (!part.empty()) {
      const std::size_t comma = part.find(',');
      const std::string_view item = part.substr(0, comma);
      part = comma == std::string_view::npos ? std::string_view{} : part.substr(comma + 1);
      int address = -1;
      const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), address);
      if (ec != std::errc{} || ptr != item.data() + item.size() || address < 0 || address > 126) {
        std::fprintf(stderr, "ZOV_SIM_CAN: \"%.*s\" is no inverter address 0..126\n", static_cast<int>(item.size()),
                     item.data());
        return false;
      }
      auto model = std::make_shared<zov::sim::InverterModel>();
      zov::sim::InverterModel::fillSample(*model);
      zov::nican::SimBus::instance().attachNode(
          iface, std::make_shared<zov::sim::CanOpenNode>(static_cast<uint8_t>(address + 1), model));
    }
  }
  return true;
}

const bool attachedFromEnvironment = [] {
  const char* text = std::getenv("ZOV_SIM_CAN");
  return text && *text && attach(text);
}();

}  // namespace
