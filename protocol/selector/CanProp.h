#pragma once
// Settings of the CAN driver, passed on at once (the driver takes them only while its line is closed).
#include <string>

#include "protocol/can/Can.h"
#include "protocol/selector/TOProp.h"

namespace zov {

class TCanProp : public TTOProp {
 public:
  explicit TCanProp(TCan* ADriver) : TTOProp(ADriver), FCan(ADriver) {}
  const char* ClassName() const override { return "TCanProp"; }
  const platform::PropertyTable* Properties() const override;

  TCanBaudRate getBaudRate() const { return FBaudRate; }
  const std::string& getCardID() const { return FCardID; }
  bool getWaitTout() const { return FWaitTout; }
  void setBaudRate(TCanBaudRate value);
  void setCardId(const std::string& value);
  void setWaitTout(bool value);

 private:
  TCan* const FCan;
  TCanBaudRate FBaudRate{};
  std::string FCardID;
  bool FWaitTout = false;
};

}  // namespace zov
