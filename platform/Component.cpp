/*
 * Keeps event handler names as an ordered list of event and name pairs, and child components owned
 * by their owner through unique_ptr. Destroying an owner destroys its children one by one,
 * starting from the last. FreeComponent destroys a single child. Both take the child out of the
 * list before its destructor runs.
 */
#include "platform/Component.h"

#include <algorithm>

namespace zov::platform {

const std::string* TPersistent::HandlerName(std::string_view event) const {
  for (const auto& [e, handler] : FHandlerNames)
    if (e == event) return &handler;
  return nullptr;
}

void TPersistent::setHandlerName(std::string_view event, std::string name) {
  auto it = std::find_if(FHandlerNames.begin(), FHandlerNames.end(), [&](const auto& p) { return p.first == event; });
  // An empty name removes the event's entry rather than storing an empty name.
  if (name.empty()) {
    if (it != FHandlerNames.end()) FHandlerNames.erase(it);
  } else if (it != FHandlerNames.end()) {
    it->second = std::move(name);
  } else {
    FHandlerNames.emplace_back(std::string(event), std::move(name));
  }
}

TComponent::~TComponent() { DestroyComponents(); }

void TComponent::DestroyComponents() {
  // Children are destroyed last-first, the reverse of insertion order.
  while (!FComponents.empty()) {
    // Move out first: a destructor that looks at its owner finds itself already removed.
    std::unique_ptr<TComponent> last = std::move(FComponents.back());
    FComponents.pop_back();
    last.reset();
  }
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> child) { FComponents.push_back(std::move(child)); }

void TComponent::FreeComponent(TComponent* child) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(), [&](const auto& c) { return c.get() == child; });
  // A pointer the owner does not hold is ignored.
  if (it == FComponents.end()) return;
  std::unique_ptr<TComponent> owned = std::move(*it);
  FComponents.erase(it);
  owned.reset();
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Only direct children are searched, and names compare exactly.
  for (const auto& c : FComponents)
    if (c->getName() == name) return c.get();
  return nullptr;
}

}  // namespace zov::platform
