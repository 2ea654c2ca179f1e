#pragma once
// Binding a driver's interface library entry points by name.
#include <type_traits>

#include "platform/DynamicLibrary.h"

namespace zov {

// Looks up the exported function `name` in lib and stores it in fn (a function pointer); true when
// it was found, false with fn null when it is missing.
template <class Fn>
bool bindEntryPoint(platform::DynamicLibrary& lib, const char* name, Fn& fn) {
  static_assert(std::is_pointer_v<Fn>, "bindEntryPoint stores into a function pointer");
  fn = lib.Function<std::remove_pointer_t<Fn>>(name);
  return fn != nullptr;
}

}  // namespace zov
