/*
 * Builds, on first call, the Profibus settings object's property table, adding the baud rate by
 * enumeration names and the master address to the chained timeout table. Each setter stores its
 * value, then forwards it when a driver exists.
 */
#include "protocol/selector/PbsProp.h"

#include "protocol/common/EnumNames.h"
#include "protocol/selector/PropTables.h"

namespace zov {

const platform::PropertyTable* TPbsProp::Properties() const {
  using T = TPbsProp;
  static const platform::PropertyTable table =
      platform::PropertyTableBuilder<T>("TPbsProp", &TOPropTable())
          .Enumeration("BaudRate", "TPbsBaudRate", TPbsBaudRateNames, &T::getBaudRate, &T::setBaudRate)
          .Integer("Masteraddr", &T::getMasteraddr, &T::setMasterAddr)
          .Build();
  return &table;
}

void TPbsProp::setBaudRate(TPbsBaudRate value) {
  FBaudRate = value;
  if (FPbs) FPbs->setBaudRate(value);
}

// The uint8_t parameter limits the address to 0..255; it is not checked further.
void TPbsProp::setMasterAddr(uint8_t value) {
  FMasteraddr = value;
  if (FPbs) FPbs->setMasterAddr(value);
}

}  // namespace zov
