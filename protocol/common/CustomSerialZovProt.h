#pragma once
// The abstract serial driver: base of the DIN 66019 II and QBX7 serial drivers.
#include <cstdint>

#include "protocol/common/CustomZovProt.h"

namespace zov {

class tCustomSerialZovProt : public tCustomZovProt {
 public:
  explicit tCustomSerialZovProt(platform::TComponent* AOwner) : tCustomZovProt(AOwner) {}
  const char* ClassName() const override { return "tCustomSerialZovProt"; }
  const platform::PropertyTable* Properties() const override;

  virtual void setBaudrate(TBaudRate value) = 0;
  virtual void setComport(TComPort value) = 0;
  virtual void setSendslow(bool value) = 0;
  virtual void setRtsDelay(int32_t micros) = 0;
  virtual void setMcontrol(int32_t value) = 0;
  virtual TBaudRate getBaudrate() = 0;
  virtual TComPort getComport() = 0;
  virtual bool getSendslow() = 0;
  virtual int32_t getMcontrol() = 0;
  int32_t getRtsDelay() const { return RTSDelay; }

 protected:
  int32_t RTSDelay = 0;  // microseconds of RTS hold-off after the last byte
};

}  // namespace zov
