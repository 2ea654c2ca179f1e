/*
 * Builds, on first call, the property table of the InterBus settings object, adding the card
 * number to the chained timeout table. The setter stores any number as given, even one the driver
 * refuses, before passing it to the driver.
 */
#include "protocol/selector/IBSProp.h"

#include "protocol/selector/PropTables.h"

namespace zov {

const platform::PropertyTable* TIBSProp::Properties() const {
  using T = TIBSProp;
  static const platform::PropertyTable table = platform::PropertyTableBuilder<T>("TIBSProp", &TOPropTable())
                                                   .Integer("CardNo", &T::getCardNo, &T::setCardNo)
                                                   .Build();
  return &table;
}

void TIBSProp::setCardNo(int32_t value) {
  FCardNo = value;
  if (FIbs) FIbs->setCardNo(value);  // the driver keeps 1..8 only
}

}  // namespace zov
