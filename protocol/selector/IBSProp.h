#pragma once
// Settings of the InterBus driver: the controller board's card number.
#include <cstdint>

#include "protocol/ibs/Ibs.h"
#include "protocol/selector/TOProp.h"

namespace zov {

class TIBSProp : public TTOProp {
 public:
  explicit TIBSProp(tIbs* ADriver) : TTOProp(ADriver), FIbs(ADriver) {}
  const char* ClassName() const override { return "TIBSProp"; }
  const platform::PropertyTable* Properties() const override;

  int32_t getCardNo() const { return FCardNo; }
  void setCardNo(int32_t value);

 private:
  tIbs* const FIbs;
  int32_t FCardNo = 0;
};

}  // namespace zov
