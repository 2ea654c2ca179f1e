#pragma once
// Settings of the IP driver, passed on at once (the driver takes them only while its line is closed).
#include <cstdint>
#include <string>

#include "protocol/ip/Ip.h"
#include "protocol/selector/TOProp.h"

namespace zov {

class TIPProp : public TTOProp {
 public:
  explicit TIPProp(TIp* ADriver) : TTOProp(ADriver), FIp(ADriver) {}
  const char* ClassName() const override { return "TIPProp"; }
  const platform::PropertyTable* Properties() const override;

  const std::string& getIpAddress() const { return FIpAddress; }
  int32_t getIpPort() const { return FIpPort; }
  bool getUDP() const { return FUDP; }
  void setIpAddress(const std::string& value);
  void setIpPort(int32_t value);
  void setUDP(bool value);

 private:
  TIp* const FIp;
  int32_t FIpPort = 0;
  std::string FIpAddress;
  bool FUDP = false;
};

}  // namespace zov
