#pragma once
// Settings of a serial driver. Baudrate and Comport are passed on only while the line is closed;
// SendSlow and RTSDelay at once.
#include <cstdint>

#include "protocol/common/CustomSerialZovProt.h"
#include "protocol/selector/TOProp.h"

namespace zov {

class TSerialProp : public TTOProp {
 public:
  explicit TSerialProp(tCustomSerialZovProt* ADriver) : TTOProp(ADriver), FSerial(ADriver) {}
  const char* ClassName() const override { return "TSerialProp"; }
  const platform::PropertyTable* Properties() const override;

  TBaudRate getBaudrate() const { return FBaudrate; }
  TComPort getComport() const { return FComport; }
  bool getSendSlow() const { return FSendSlow; }
  int32_t getRTSDelay() const { return FRTSDelay; }
  void setBaudrate(TBaudRate value);
  void setComport(TComPort value);
  void setSendSlow(bool value);
  void setRtsDelay(int32_t value);

 private:
  tCustomSerialZovProt* const FSerial;  // the bound driver, through its serial interface
  TBaudRate FBaudrate{};
  TComPort FComport{};
  bool FSendSlow = false;
  int32_t FRTSDelay = 0;
};

}  // namespace zov
