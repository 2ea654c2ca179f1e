// Simulated slaves for a program that only loads the library: ZOV_SIM_PBS lists their station
// addresses ("3,5"); each serves its own inverter of the sample model.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "sim/model/InverterModel.h"
#include "sim/pbs/DpSlave.h"
#include "sim/pbs/papi/SimCard.h"

namespace zov::papi {

void AttachEnvironmentSlaves(SimCard& card) {
  const char* list = std::getenv("ZOV_SIM_PBS");
  if (!list) return;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    int station = -1;
    const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), station);
    if (ec != std::errc{} || ptr != item.data() + item.size() || station < 0 || station > 124) continue;
    auto model = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*model);
    card.attach(std::make_shared<sim::DpSlave>(static_cast<uint8_t>(station), std::move(model)));
  }
}

namespace {
// Runs when the object is loaded.
__attribute__((constructor)) void attachAtLoad() { AttachEnvironmentSlaves(SimCard::instance()); }
}  // namespace

}  // namespace zov::papi
