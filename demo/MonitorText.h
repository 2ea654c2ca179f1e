#pragma once
// The texts of the request monitor: result and Ack codes, numbers in the chosen base, and the data
// line of each service in the request layout and in the answer layout.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/common/ServRec.h"

namespace zov::demo {

class MonitorText {
 public:
  // The text of a result or Ack code.
  static std::string ErrorText(int32_t Code);
  // Signed decimal, or with hex upper-case hexadecimal of at least two digits followed by "h".
  static std::string HexOrDecText(int32_t Value, bool hex);
  // The data line of a request of the service, nothing for a service without one.
  static std::optional<std::string> ShowReqData(int32_t Service, const TServRec& ServRec, bool hex);
  // The data line of an answer of the service, nothing for a service without one.
  static std::optional<std::string> ShowRspData(int32_t Service, const TServRec& ServRec, bool hex);

  // Service 13 carries at most this many data bytes: offsets 6 to 71 of the record.
  static constexpr std::size_t MaxFuncData = sizeof(TSrvFunc::DataBytes);
  // An answer's name line (services 6 and 11) is cut to this many characters.
  static constexpr std::size_t NameLineMax = 30;
};

}  // namespace zov::demo
