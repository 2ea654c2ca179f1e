#pragma once
// The component model: persistent objects with published properties, and components that have a
// name and an owner which frees them.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::platform {

class PropertyTable;

// Base of everything that publishes properties.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // The published properties of the object's class (with those of its bases); nullptr for none.
  virtual const PropertyTable* Properties() const { return nullptr; }
  // The class name as stored descriptions and the class registry know it.
  virtual const char* ClassName() const { return "TPersistent"; }

  // Name of the handler bound by name to the event property `event` (when it was read from a
  // stored description or assigned by name), so that writing the object stores it again; nullptr
  // when none is known.
  const std::string* HandlerName(std::string_view event) const;
  // Remembers (or, with an empty name, forgets) the handler name of an event property.
  void setHandlerName(std::string_view event, std::string name);

 private:
  std::vector<std::pair<std::string, std::string>> FHandlerNames;  // (event, handler)
};

// A component belongs to its owner, which destroys it (last created first) when it is destroyed
// itself. A component without an owner belongs to whoever created it.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner) : FOwner(AOwner) {}
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const char* ClassName() const override { return "TComponent"; }

  // Creates a component owned by this one and returns it; the owner frees it.
  template <class T, class... Args>
  T* CreateComponent(Args&&... args) {
    auto owned = std::make_unique<T>(this, std::forward<Args>(args)...);
    T* raw = owned.get();
    InsertComponent(std::move(owned));
    return raw;
  }
  // Frees an owned component now; does nothing for one this component does not own.
  void FreeComponent(TComponent* child);

  TComponent* Owner() const { return FOwner; }
  const std::string& getName() const { return FName; }
  void setName(std::string name) { FName = std::move(name); }
  std::size_t ComponentCount() const { return FComponents.size(); }
  TComponent* Components(std::size_t i) const { return FComponents.at(i).get(); }
  TComponent* FindComponent(const std::string& name) const;
  // Whether a stored description of this component holds its owned components too (a form's
  // does); by default only the component's own properties are stored.
  virtual bool StoresOwnedComponents() const { return false; }

 protected:
  // Frees every owned component, last first. Derived destructors that must free their owned
  // components before their own members go call it; the base destructor calls it too.
  void DestroyComponents();

 private:
  void InsertComponent(std::unique_ptr<TComponent> child);

  TComponent* FOwner;
  std::string FName;
  std::vector<std::unique_ptr<TComponent>> FComponents;
};

}  // namespace zov::platform
