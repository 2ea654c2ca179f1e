/*
 * Builds, on first call, the property table of the CAN settings object: card ID, baud rate by its
 * enumeration names and the wait flag, chained to the shared timeout table. Each setter stores its
 * value and, where a driver was given, passes it on.
 */
#include "protocol/selector/CanProp.h"

#include "protocol/common/EnumNames.h"
#include "protocol/selector/PropTables.h"

namespace zov {

const platform::PropertyTable* TCanProp::Properties() const {
  using T = TCanProp;
  static const platform::PropertyTable table =
      platform::PropertyTableBuilder<T>("TCanProp", &TOPropTable())
          .String("CardID", &T::getCardID, &T::setCardId)
          .Enumeration("BaudRate", "TCanBaudRate", TCanBaudRateNames, &T::getBaudRate, &T::setBaudRate)
          .Boolean("WaitTout", &T::getWaitTout, &T::setWaitTout)
          .Build();
  return &table;
}

void TCanProp::setBaudRate(TCanBaudRate value) {
  FBaudRate = value;
  // FCan is fixed in the constructor; when it is null the value is only stored.
  if (FCan) FCan->setBaudRate(value);
}

void TCanProp::setCardId(const std::string& value) {
  FCardID = value;
  if (FCan) FCan->setCardId(value);
}

void TCanProp::setWaitTout(bool value) {
  FWaitTout = value;
  if (FCan) FCan->setWaitTout(value);
}

}  // namespace zov
