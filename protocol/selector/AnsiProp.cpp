/*
 * Builds, on first call, the property table of the DIN 66019 II settings object, adding the modem
 * command to the chained serial table. The setter keeps a trimmed copy of the command.
 */
#include "protocol/selector/AnsiProp.h"

#include "protocol/selector/PropTables.h"

namespace zov {

const platform::PropertyTable* TAnsiProp::Properties() const {
  using T = TAnsiProp;
  static const platform::PropertyTable table = platform::PropertyTableBuilder<T>("TAnsiProp", &SerialPropTable())
                                                   .String("ModemCmd", &T::getModemCmd, &T::setModemCMD)
                                                   .Build();
  return &table;
}

void TAnsiProp::setModemCMD(const std::string& value) {
  // Blank means any byte up to 32 taken as unsigned, such as space, tab or CR: "\tATD 5 \r" is
  // stored as "ATD 5", and an all-blank value as "".
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t first = 0, last = value.size();
  while (first < last && isBlank(value[first])) ++first;
  while (last > first && isBlank(value[last - 1])) --last;
  FModemCmd = value.substr(first, last - first);
  if (FAnsi) FAnsi->setModemCMD(value);
}

}  // namespace zov
