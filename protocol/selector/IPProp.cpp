/*
 * Builds, on first call, the property table of the IP settings object: address, port and the UDP
 * flag, chained to the shared timeout table. The pointer it returns stays valid for the rest of
 * the program. Each setter stores its value unchecked and forwards it when a driver exists.
 */
#include "protocol/selector/IPProp.h"

#include "protocol/selector/PropTables.h"

namespace zov {

const platform::PropertyTable* TIPProp::Properties() const {
  using T = TIPProp;
  static const platform::PropertyTable table = platform::PropertyTableBuilder<T>("TIPProp", &TOPropTable())
                                                   .String("IpAddress", &T::getIpAddress, &T::setIpAddress)
                                                   .Integer("IpPort", &T::getIpPort, &T::setIpPort)
                                                   .Boolean("UDP", &T::getUDP, &T::setUDP)
                                                   .Build();
  return &table;
}

void TIPProp::setIpAddress(const std::string& value) {
  FIpAddress = value;
  if (FIp) FIp->setIpAddress(value);
}

void TIPProp::setIpPort(int32_t value) {
  // No range check: any int32 value, even a negative one, is stored and forwarded.
  FIpPort = value;
  if (FIp) FIp->setIpPort(value);
}

void TIPProp::setUDP(bool value) {
  FUDP = value;
  if (FIp) FIp->setUDP(value);
}

}  // namespace zov
