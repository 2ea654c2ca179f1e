#pragma once
// Settings of the DIN 66019 II serial driver: the serial ones and the modem's dial command.
#include <string>

#include "protocol/ansi/Ansi.h"
#include "protocol/selector/SerialProp.h"

namespace zov {

class TAnsiProp : public TSerialProp {
 public:
  explicit TAnsiProp(TAnsi* ADriver) : TSerialProp(ADriver), FAnsi(ADriver) {}
  const char* ClassName() const override { return "TAnsiProp"; }
  const platform::PropertyTable* Properties() const override;

  const std::string& getModemCmd() const { return FModemCmd; }
  // Stores the text without leading and trailing blanks and control characters; the driver gets it
  // as written and trims it itself.
  void setModemCMD(const std::string& value);

 private:
  TAnsi* const FAnsi;
  std::string FModemCmd;
};

}  // namespace zov
