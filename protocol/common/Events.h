#pragma once
// Events bound to an object: they get the sender (the driver, or the selector for its own events)
// and a copy of the telegram that is valid only during the call. An event counts as assigned when it
// holds a callable; whoever raises it tests that first.
#include <functional>

#include "platform/Component.h"
#include "protocol/common/RecTel.h"

namespace zov {

using tOnRsp = std::function<void(platform::TComponent* sender, TRecTel ReceivedTel)>;
using tOnReq = std::function<void(platform::TComponent* sender, TRecTel ReceivedTel)>;

}  // namespace zov
