/*
 * Parses a bus description such as "1:pcp,loop; io" into boards. Each board has an optional
 * single-digit number 1..8 before a colon and a list of device kinds, each pcp, loop or io. Errors
 * stop parsing and, if why is given, explain the bad piece. MakeIbsDevice turns one kind into a
 * device with a sample inverter model of its own.
 */
#include "sim/ibs/IbsBusText.h"

#include "sim/ibs/IbsLoopDevice.h"
#include "sim/ibs/IbsPcpDevice.h"

namespace zov::sim {

namespace {
// Keeps empty pieces: "a;;b" gives "a", "", "b"; callers skip them after trimming.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}
// Only spaces are trimmed, not tabs or line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

bool ParseIbsBusText(std::string_view text, IbsBusText& out, std::string* why) {
  // On failure out keeps the boards parsed before the bad piece.
  out = {};
  for (std::string_view part : split(text, ';')) {
    part = trim(part);
    if (part.empty()) continue;
    IbsBusText::Board board;
    if (const std::size_t colon = part.find(':'); colon != std::string_view::npos) {
      const std::string_view num = trim(part.substr(0, colon));
      // Exactly one digit: "10" and "0" are refused.
      if (num.size() != 1 || num[0] < '1' || num[0] > '8') {
        if (why) *why = "board " + std::string(num) + " is not 1..8";
        return false;
      }
      board.number = num[0] - '0';
      part = part.substr(colon + 1);
    }
    for (std::string_view kind : split(part, ',')) {
      kind = trim(kind);
      if (kind.empty()) continue;
      if (kind != "pcp" && kind != "loop" && kind != "io") {
        if (why) *why = "unknown device kind \"" + std::string(kind) + "\" (pcp, loop or io)";
        return false;
      }
      board.kinds.emplace_back(kind);
    }
    // A board with no kinds is still added, e.g. "2:" gives board 2 with an empty list.
    out.boards.push_back(std::move(board));
  }
  return true;
}

std::shared_ptr<ibssim::IbsDevice> MakeIbsDevice(const std::string& kind) {
  auto model = std::make_shared<InverterModel>();
  InverterModel::fillSample(*model);
  if (kind == "pcp") return std::make_shared<IbsPcpDevice>(model);
  if (kind == "loop") return std::make_shared<IbsLoopDevice>(model);
  if (kind == "io") return std::make_shared<IbsIoDevice>(model);
  // Unknown kinds give nullptr; ParseIbsBusText admits only the three kinds handled above.
  return nullptr;
}

}  // namespace zov::sim
