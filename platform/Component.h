#pragma once
// The component model: persistent objects with published properties, and components that have a
// name and an owner which frees them.
#include <cstddef>
#include <memory>
#include <string>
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
