#pragma once
// The property tables of the property object bases, for the tables of their descendants to chain to.
#include "platform/PropertyTable.h"

namespace zov {

const platform::PropertyTable& TOPropTable();
const platform::PropertyTable& SerialPropTable();

}  // namespace zov
