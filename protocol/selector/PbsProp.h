#pragma once
// Settings of the Profibus driver: the bus's baud rate and the master's station address.
#include <cstdint>

#include "protocol/pbs/Pbs.h"
#include "protocol/selector/TOProp.h"

namespace zov {

class TPbsProp : public TTOProp {
 public:
  explicit TPbsProp(tPBS* ADriver) : TTOProp(ADriver), FPbs(ADriver) {}
  const char* ClassName() const override { return "TPbsProp"; }
  const platform::PropertyTable* Properties() const override;

  TPbsBaudRate getBaudRate() const { return FBaudRate; }
  uint8_t getMasteraddr() const { return FMasteraddr; }
  void setBaudRate(TPbsBaudRate value);
  void setMasterAddr(uint8_t value);

 private:
  tPBS* const FPbs;
  TPbsBaudRate FBaudRate{};
  uint8_t FMasteraddr = 0;
};

}  // namespace zov
