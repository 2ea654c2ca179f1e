/*
 * Keeps one process-wide list of component classes and one of palette pages, guarded by a single
 * mutex. Classes are matched with SameIdent and held through unique_ptr. The address FindClass
 * hands out therefore survives later registrations, including a re-registration that replaces the
 * class in place. Pages are matched by exact name and hold class names only. RegisterComponents
 * adds to both lists and UnregisterClass removes from both. Creation copies the class under the
 * lock and runs its factory after the lock is released.
 */
#include "platform/ClassRegistry.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/PropertyTable.h"

namespace zov::platform {
namespace {

struct Page {
  std::string Name;
  std::vector<std::string> Classes;
};

struct Registry {
  std::mutex Mutex;
  // Held through unique_ptr: when the vector grows it moves the pointers, not the classes.
  std::vector<std::unique_ptr<TComponentClass>> Classes;
  std::vector<Page> Pages;

  std::unique_ptr<TComponentClass>* Find(std::string_view name) {
    auto it = std::find_if(Classes.begin(), Classes.end(), [&](const auto& c) { return SameIdent(c->Name, name); });
    return it == Classes.end() ? nullptr : &*it;
  }
  void Register(TComponentClass cls) {
    if (auto* existing = Find(cls.Name)) {
      **existing = std::move(cls);  // in place: pointers handed out stay valid
      return;
    }
    Classes.push_back(std::make_unique<TComponentClass>(std::move(cls)));
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterClass(TComponentClass cls) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  r.Register(std::move(cls));
}

void RegisterComponents(std::string_view page, std::vector<TComponentClass> classes) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  // Page names compare exactly, unlike class names.
  auto pageIt = std::find_if(r.Pages.begin(), r.Pages.end(), [&](const Page& p) { return p.Name == page; });
  // New pages go at the end, which gives PalettePages its first-use order.
  if (pageIt == r.Pages.end()) pageIt = r.Pages.insert(r.Pages.end(), Page{std::string(page), {}});
  for (TComponentClass& cls : classes) {
    auto& names = pageIt->Classes;
    // A class already on the page keeps its place, but its factory is still replaced below.
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameIdent(n, cls.Name); }))
      names.push_back(cls.Name);
    r.Register(std::move(cls));
  }
}

void UnregisterClass(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  // Erasing destroys the class, so a pointer to it obtained from FindClass dangles afterwards.
  std::erase_if(r.Classes, [&](const auto& c) { return SameIdent(c->Name, name); });
  for (Page& p : r.Pages) std::erase_if(p.Classes, [&](const std::string& n) { return SameIdent(n, name); });
}

const TComponentClass* FindClass(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  auto* c = r.Find(name);
  return c ? c->get() : nullptr;
}

std::vector<std::string> PalettePages() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  std::vector<std::string> pages;
  for (const Page& p : r.Pages) pages.push_back(p.Name);
  return pages;
}

std::vector<std::string> PaletteClasses(std::string_view page) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  for (const Page& p : r.Pages)
    if (p.Name == page) return p.Classes;
  return {};
}

namespace {

// A copy taken under the lock, so that a registration replacing the class meanwhile cannot race.
std::optional<TComponentClass> CopyOf(std::string_view className) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  auto* c = r.Find(className);
  if (!c) return std::nullopt;
  return **c;
}

}  // namespace

// The factory runs with the lock released, so a constructor that itself calls into the registry
// does not block on the non-recursive mutex.
TComponent* CreateComponentOf(std::string_view className, TComponent& owner) {
  std::optional<TComponentClass> cls = CopyOf(className);
  return cls ? cls->CreateOwned(owner) : nullptr;
}

std::unique_ptr<TComponent> CreateComponentOf(std::string_view className) {
  std::optional<TComponentClass> cls = CopyOf(className);
  return cls ? cls->CreateUnowned() : nullptr;
}

}  // namespace zov::platform
