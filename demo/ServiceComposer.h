#pragma once
// The logic of the communication box: which service numbers are skipped, which entry fields each
// service shows, and how the entries become the 72-byte service record.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "protocol/common/ServRec.h"

namespace zov::demo {

// The texts of the entry fields, as the operator typed them.
struct TServiceEntries {
  std::string EdAddress = "0";
  std::string edData1 = "0";
  std::string EdData2 = "0";
  int Serv13Fkt = 0;  // item index of the function list, the TServ13Func order
  std::array<std::string, 4> edPD{"0", "0", "0", "0"};
};

// Which entry fields a service shows; an empty caption hides the label and its edit.
struct TServiceFields {
  const char* labAddress = "";
  const char* labData1 = "";
  const char* labData2 = "";
  const char* EdData2Text = nullptr;  // written into EdData2 when the service is chosen
  bool Serv13Fkt = false;             // the function label and list
  int PDCount = 0;                    // labPD1/edPD1 .. labPDn/edPDn
};

// A service 13 list with more data bytes than the record holds.
class EServ13ListTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServiceComposer {
 public:
  // The number a service spin value moves to when no service uses it, or nothing.
  static std::optional<int> SkipTo(int service);
  // The entry fields of a service; nothing for a number the demo does not compose.
  static std::optional<TServiceFields> Fields(int service);
  // Fills the record from the entries; false for a service the demo does not compose (the record
  // is then unchanged). Throws EConvertError for an entry that is no number and EServ13ListTooLong
  // for a service 13 list that does not fit the record.
  static bool FillServRec(int service, const TServiceEntries& e, TServRec& rec);
  // The service 13 list "DLen,D[0],D[1],...": DLen and the data bytes from offset 6.
  static void FillServ13List(const std::string& text, TSrvFunc& f);

  static constexpr std::size_t MaxDataBytes = sizeof(TSrvFunc::DataBytes);  // offsets 6 to 71

  static constexpr const char* NotImplemented = "Service not implemented in this demo";
};

}  // namespace zov::demo
