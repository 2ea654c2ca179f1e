#pragma once
// The callback holder of the shared library: keeps the program's answer callback and passes every
// answer of the selector on to it.
#include "flatapi/olvane.h"
#include "platform/Component.h"
#include "protocol/common/RecTel.h"

namespace zov {

class TDllObj {
 public:
  TRspAvailProc FRspProc = nullptr;

  // Handler of the selector's OnRspAvail: hands the program a copy of the telegram that it may read
  // or change until it returns; nothing of the copy is read back.
  void ForwardRsp(platform::TComponent* sender, TRecTel ReceivedTel);
};

}  // namespace zov
