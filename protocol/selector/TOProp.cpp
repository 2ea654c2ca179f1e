/*
 * Supplies the TimeOut property table that each property object's table extends, and the line
 * operations shared by all of them. The line operations check for a bound driver, then its active
 * state, and call the driver only when the line is in the state the operation needs.
 */
#include "protocol/selector/TOProp.h"

#include "platform/PropertyTable.h"
#include "protocol/selector/PropTables.h"

namespace zov {

const platform::PropertyTable& TOPropTable() {
  using T = TTOProp;
  static const platform::PropertyTable table = platform::PropertyTableBuilder<T>("TTOProp", nullptr)
                                                   .Integer("TimeOut", &T::getTimeOut, &T::setTimeOut)
                                                   .Build();
  return table;
}

const platform::PropertyTable* TTOProp::Properties() const { return &TOPropTable(); }

bool TTOProp::getActive() const { return FDriver && FDriver->getActiveState(); }

int32_t TTOProp::openline() {
  if (!FDriver) return rc::SystemError;
  if (FDriver->getActiveState()) return rc::AlreadyOpen;
  return FDriver->OpenLine();
}

int32_t TTOProp::closeLine() {
  if (!FDriver) return rc::SystemError;
  if (!FDriver->getActiveState()) return rc::NotOpen;
  FDriver->CloseLine();  // a failure to close is not reported
  return rc::Ok;
}

std::string TTOProp::getversion() const { return FDriver ? FDriver->getVersion() : std::string(); }

void TTOProp::setTimeOut(int32_t value) {
  FTimeOut = value;
  // A written 20000 stays in FTimeOut while the Qbx7 driver holds 10000.
  if (FDriver) FDriver->setTimeOut(value);  // the driver applies its own limits
}

}  // namespace zov
