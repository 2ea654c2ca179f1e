#pragma once
// A host toolkit whose own events take a while: every pass of the calling thread's loop, the
// outermost one too, first spends the given time in the hook. Gone again with the object.
#include <chrono>
#include <thread>

#include "platform/MessageLoop.h"

namespace zov::testsupport {

class SlowPassHook {
 public:
  explicit SlowPassHook(std::chrono::microseconds each) {
    platform::loop::SetNestedPassHook([each] { std::this_thread::sleep_for(each); }, 1);
  }
  ~SlowPassHook() { platform::loop::SetNestedPassHook({}); }
  SlowPassHook(const SlowPassHook&) = delete;
  SlowPassHook& operator=(const SlowPassHook&) = delete;
};

}  // namespace zov::testsupport
