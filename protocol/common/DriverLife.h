#pragma once
// The life of a driver, for its code that runs the message loop or an event handler: a handler may
// destroy the driver meanwhile, and then nothing of the driver may be touched again.
#include <cstdint>
#include <memory>

#include "protocol/common/RecTel.h"
#include "protocol/common/ServRec.h"
#include "protocol/common/Types.h"

namespace zov {

class DriverLife {
 public:
  // The result of a call whose driver a handler destroyed while the call ran the message loop.
  static constexpr int32_t DriverDestroyed = rc::NotOpen;

 protected:
  // Expires when the driver is destroyed: taken before the loop runs, looked at after it.
  std::weak_ptr<const bool> lifeToken() const { return FLife; }

  // A blocking caller's own request as a telegram with Ack as its Ack: what the caller gets back
  // when the driver has no answer for it (a refusal, or the driver destroyed inside the wait).
  static TRecTel callerRequest(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec,
                               int32_t Ack) {
    TRecTel tel{};
    tel.InvAdr = InvAdr;
    tel.Service = Service;
    tel.IsRead = !IsWrite;
    tel.Ack = Ack;
    tel.ServRec = ServRec;
    return tel;
  }

 private:
  std::shared_ptr<const bool> FLife = std::make_shared<const bool>(true);
};

}  // namespace zov
