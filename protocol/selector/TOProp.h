#pragma once
// Base of the selector's property objects: one bound driver (not owned, may be none), the last
// TimeOut written, and the four line operations that reach the driver.
#include <cstdint>
#include <string>

#include "platform/Component.h"
#include "protocol/common/CustomZovProt.h"

namespace zov {

class TTOProp : public platform::TPersistent {
 public:
  // The binding never changes.
  explicit TTOProp(tCustomZovProt* ADriver) : FDriver(ADriver) {}
  TTOProp(const TTOProp&) = delete;
  TTOProp& operator=(const TTOProp&) = delete;
  const char* ClassName() const override { return "TTOProp"; }
  const platform::PropertyTable* Properties() const override;

  // False without a driver, else the driver's line state.
  bool getActive() const;
  // -105 without a driver, -3 on an open line (the driver is not called), else the driver's result.
  int32_t openline();
  // -105 without a driver, -4 on a closed line; else closes it and returns 0 whatever the driver said.
  int32_t closeLine();
  // Empty without a driver.
  std::string getversion() const;

  int32_t getTimeOut() const { return FTimeOut; }
  void setTimeOut(int32_t value);

  tCustomZovProt* Driver() const { return FDriver; }

 protected:
  // Whether a setting restricted to a closed line may be passed on now.
  bool lineClosed() const { return FDriver && !FDriver->getActiveState(); }

  tCustomZovProt* const FDriver;

 private:
  int32_t FTimeOut = 0;
};

}  // namespace zov
