/*
 * Hands each selector answer to the program's callback as a local copy in the flat interface's
 * layout.
 */
#include "flatapi/DllObj.h"

#include <bit>

namespace zov {

static_assert(sizeof(::TRecTel) == sizeof(zov::TRecTel) && std::is_trivially_copyable_v<::TRecTel>);

void TDllObj::ForwardRsp(platform::TComponent*, TRecTel ReceivedTel) {
  ::TRecTel buffer = std::bit_cast<::TRecTel>(ReceivedTel);
  if (FRspProc) FRspProc(&buffer);
}

}  // namespace zov
