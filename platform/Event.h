#pragma once
// Raising an event: only when assigned, and through a copy of the callable, so that a handler may
// reassign or clear the event, or destroy the object that holds it, while it runs.
#include <functional>
#include <utility>

namespace zov::platform {

template <class R, class... P, class... A>
void RaiseEvent(const std::function<R(P...)>& event, A&&... args) {
  if (!event) return;
  const std::function<R(P...)> running = event;
  running(std::forward<A>(args)...);
}

}  // namespace zov::platform
