/*
 * Gives the serial property object its property table, which adds Baudrate, Comport, SendSlow and
 * RTSDelay after the inherited TimeOut entry, and its writers. Each writer stores the value first,
 * so a read returns it even when the driver is not given it.
 */
#include "protocol/selector/SerialProp.h"

#include "protocol/common/EnumNames.h"
#include "protocol/selector/PropTables.h"

namespace zov {

const platform::PropertyTable& SerialPropTable() {
  using T = TSerialProp;
  static const platform::PropertyTable table =
      platform::PropertyTableBuilder<T>("TSerialProp", &TOPropTable())
          .Enumeration("Baudrate", "TBaudRate", TBaudRateNames, &T::getBaudrate, &T::setBaudrate)
          .Enumeration("Comport", "TComPort", TComPortNames, &T::getComport, &T::setComport)
          .Boolean("SendSlow", &T::getSendSlow, &T::setSendSlow)
          .Integer("RTSDelay", &T::getRTSDelay, &T::setRtsDelay)
          .Build();
  return table;
}

const platform::PropertyTable* TSerialProp::Properties() const { return &SerialPropTable(); }

void TSerialProp::setBaudrate(TBaudRate value) {
  FBaudrate = value;
  // On an open line the value stays only here and is not passed later, even after the line closes.
  if (lineClosed()) FSerial->setBaudrate(value);
}

void TSerialProp::setComport(TComPort value) {
  FComport = value;
  if (lineClosed()) FSerial->setComport(value);
}

void TSerialProp::setSendSlow(bool value) {
  FSendSlow = value;
  if (FSerial) FSerial->setSendslow(value);
}

void TSerialProp::setRtsDelay(int32_t value) {
  FRTSDelay = value;
  if (FSerial) FSerial->setRtsDelay(value);
}

}  // namespace zov
