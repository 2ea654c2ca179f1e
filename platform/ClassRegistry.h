#pragma once
// The class registry: component classes known by name, so that stored descriptions can create
// them, and the palette pages on which a package registers its components ("ZOV").
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"

namespace zov::platform {

// A registrable component class: its name and how to create one, with or without an owner.
struct TComponentClass {
  std::string Name;
  std::function<std::unique_ptr<TComponent>()> CreateUnowned;
  std::function<TComponent*(TComponent& owner)> CreateOwned;

  // T must be constructible from its owner (TComponent*). `name` is the class name T::ClassName()
  // returns; it is given here so that registering creates nothing.
  template <class T>
  static TComponentClass Of(std::string name) {
    return {std::move(name), [] { return std::unique_ptr<TComponent>(std::make_unique<T>(nullptr)); },
            [](TComponent& owner) -> TComponent* { return owner.CreateComponent<T>(); }};
  }
};

// Makes a class known to FindClass without putting it on a palette page. Registering a name again
// replaces its factory. Names compare without regard to case. Thread-safe.
void RegisterClass(TComponentClass cls);
// Registers the classes and adds them, in this order, to the palette page (created when new).
// A class already on the page keeps its place.
void RegisterComponents(std::string_view page, std::vector<TComponentClass> classes);
// Forgets a class (and takes it off its page); for tests and unloading packages.
void UnregisterClass(std::string_view name);

// The registered class of that name, or nullptr. The pointer stays valid until the class is
// unregistered.
const TComponentClass* FindClass(std::string_view name);
// Pages in the order they were first used, and the class names on one page in registration order.
std::vector<std::string> PalettePages();
std::vector<std::string> PaletteClasses(std::string_view page);

// Creates a component of a registered class: owned by `owner` (which frees it), or unowned.
// nullptr for an unknown class.
TComponent* CreateComponentOf(std::string_view className, TComponent& owner);
std::unique_ptr<TComponent> CreateComponentOf(std::string_view className);

}  // namespace zov::platform
