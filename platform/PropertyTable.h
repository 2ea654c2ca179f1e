#pragma once
// Published properties: per class, a table of named, typed properties with a reader and a writer.
//
// A class's table chains to the table of its base class, so the properties of a class are those of
// its bases followed by its own; a class may publish a property of a base again (same name), which
// then takes the base's place in the order. Stored descriptions (ComponentText.h) are written from
// the readers and read back through the writers.
#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/Component.h"

namespace zov::platform {

enum class TPropKind : uint8_t { Integer, Boolean, String, Strings, Enumeration, Object, Event };

// Integer and Enumeration (its ordinal) are int64_t; Boolean bool; String std::string; Strings (a
// list of lines) std::vector<std::string>.
using TPropValue = std::variant<int64_t, bool, std::string, std::vector<std::string>>;

// A reader or writer called on an object of the wrong class, or a value of the wrong kind.
class PropertyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PropertyInfo {
  std::string Name;
  TPropKind Kind = TPropKind::Integer;
  // Integer: the values the property's type can hold. Enumeration: 0 .. ValueNames.size() - 1.
  int64_t Min = 0;
  int64_t Max = 0;
  std::vector<std::string> ValueNames;  // Enumeration: the names of the values, by ordinal
  std::string TypeName;                 // for messages: "Integer", "TBaudRate", "tOnRsp", ...

  // Integer, Boolean, String, Strings, Enumeration. No Write: read-only (never stored, refused when read).
  std::function<TPropValue(TPersistent&)> Read;
  std::function<void(TPersistent&, const TPropValue&)> Write;
  // Object: the nested object, whose properties are stored and read in place.
  std::function<TPersistent*(TPersistent&)> GetObject;
  // Event: assigned or not; Assign takes a handler of the event's type (an empty std::any clears).
  const std::type_info* HandlerType = nullptr;
  std::function<bool(TPersistent&)> IsAssigned;
  std::function<void(TPersistent&, const std::any&)> Assign;

  bool Writable() const { return static_cast<bool>(Write) || static_cast<bool>(Assign); }
  // Why `value` cannot be written (kind or range); empty when it can.
  std::string CheckValue(const TPropValue& value) const;
};

class PropertyTable {
 public:
  PropertyTable(std::string className, const PropertyTable* base, std::vector<PropertyInfo> own);
  // All() points into the own properties: a move keeps them in place, a copy would not.
  PropertyTable(PropertyTable&&) = default;
  PropertyTable(const PropertyTable&) = delete;
  PropertyTable& operator=(const PropertyTable&) = delete;

  const std::string& ClassName() const { return FClassName; }
  const PropertyTable* Base() const { return FBase; }
  // All properties, bases' first, in published order. Names compare without regard to case.
  const std::vector<const PropertyInfo*>& All() const { return FAll; }
  const PropertyInfo* Find(std::string_view name) const;

 private:
  std::string FClassName;
  const PropertyTable* FBase;
  std::vector<PropertyInfo> FOwn;
  std::vector<const PropertyInfo*> FAll;
};

bool SameIdent(std::string_view a, std::string_view b);

// Builds the table of class T. Readers are callables (member functions, data members or lambdas)
// invoked on T&; writers on (T&, value). A writer of nullptr makes the property read-only.
template <class T>
class PropertyTableBuilder {
 public:
  PropertyTableBuilder(std::string className, const PropertyTable* base)
      : FClassName(std::move(className)), FBase(base) {}

  template <class Get, class Set = std::nullptr_t>
  PropertyTableBuilder& Integer(std::string name, Get get, Set set = nullptr) {
    using R = Result<Get>;
    static_assert(std::is_integral_v<R> && !std::is_same_v<R, bool>, "Integer reader must return an integer");
    PropertyInfo p = Base(std::move(name), TPropKind::Integer, "Integer");
    p.Min = static_cast<int64_t>(std::numeric_limits<R>::min());
    if constexpr (std::is_unsigned_v<R> && sizeof(R) >= sizeof(int64_t)) p.Max = std::numeric_limits<int64_t>::max();
    else p.Max = static_cast<int64_t>(std::numeric_limits<R>::max());
    p.Read = [get](TPersistent& o) -> TPropValue { return static_cast<int64_t>(std::invoke(get, Self(o))); };
    if constexpr (!IsNull<Set>)
      p.Write = [set, lo = p.Min, hi = p.Max](TPersistent& o, const TPropValue& v) {
        std::invoke(set, Self(o), static_cast<R>(InRange(As<int64_t>(v), lo, hi)));
      };
    return Add(std::move(p));
  }

  template <class Get, class Set = std::nullptr_t>
  PropertyTableBuilder& Boolean(std::string name, Get get, Set set = nullptr) {
    PropertyInfo p = Base(std::move(name), TPropKind::Boolean, "Boolean");
    p.Read = [get](TPersistent& o) -> TPropValue { return static_cast<bool>(std::invoke(get, Self(o))); };
    if constexpr (!IsNull<Set>)
      p.Write = [set](TPersistent& o, const TPropValue& v) { std::invoke(set, Self(o), As<bool>(v)); };
    return Add(std::move(p));
  }

  template <class Get, class Set = std::nullptr_t>
  PropertyTableBuilder& String(std::string name, Get get, Set set = nullptr) {
    PropertyInfo p = Base(std::move(name), TPropKind::String, "String");
    p.Read = [get](TPersistent& o) -> TPropValue { return std::string(std::invoke(get, Self(o))); };
    if constexpr (!IsNull<Set>)
      p.Write = [set](TPersistent& o, const TPropValue& v) { std::invoke(set, Self(o), As<std::string>(v)); };
    return Add(std::move(p));
  }

  // A list of strings: the reader returns a range of strings, the writer takes a vector of them.
  template <class Get, class Set = std::nullptr_t>
  PropertyTableBuilder& Strings(std::string name, Get get, Set set = nullptr) {
    PropertyInfo p = Base(std::move(name), TPropKind::Strings, "TStrings");
    p.Read = [get](TPersistent& o) -> TPropValue {
      std::vector<std::string> lines;
      for (const auto& line : std::invoke(get, Self(o))) lines.emplace_back(line);
      return lines;
    };
    if constexpr (!IsNull<Set>)
      p.Write = [set](TPersistent& o, const TPropValue& v) { std::invoke(set, Self(o), As<std::vector<std::string>>(v)); };
    return Add(std::move(p));
  }

  // valueNames: the names of the enumeration's values in ordinal order, from 0.
  template <class Names, class Get, class Set = std::nullptr_t>
  PropertyTableBuilder& Enumeration(std::string name, std::string typeName, const Names& valueNames, Get get,
                                    Set set = nullptr) {
    using E = Result<Get>;
    static_assert(std::is_enum_v<E>, "Enumeration reader must return an enumeration");
    PropertyInfo p = Base(std::move(name), TPropKind::Enumeration, std::move(typeName));
    for (const auto& n : valueNames) p.ValueNames.emplace_back(n);
    p.Min = 0;
    p.Max = static_cast<int64_t>(p.ValueNames.size()) - 1;
    p.Read = [get](TPersistent& o) -> TPropValue {
      return static_cast<int64_t>(static_cast<std::underlying_type_t<E>>(std::invoke(get, Self(o))));
    };
    if constexpr (!IsNull<Set>)
      p.Write = [set, hi = p.Max](TPersistent& o, const TPropValue& v) {
        std::invoke(set, Self(o), static_cast<E>(static_cast<std::underlying_type_t<E>>(InRange(As<int64_t>(v), 0, hi))));
      };
    return Add(std::move(p));
  }

  // A nested persistent object owned by T; its properties are stored and read in place.
  template <class Get>
  PropertyTableBuilder& Object(std::string name, std::string typeName, Get get) {
    PropertyInfo p = Base(std::move(name), TPropKind::Object, std::move(typeName));
    p.GetObject = [get](TPersistent& o) -> TPersistent* { return ToPersistent(std::invoke(get, Self(o))); };
    return Add(std::move(p));
  }

  // An event of callable type Ev (a std::function), tested for assignment by its bool value.
  template <class Ev, class Get, class Set>
  PropertyTableBuilder& Event(std::string name, std::string typeName, Get get, Set set) {
    PropertyInfo p = Base(std::move(name), TPropKind::Event, std::move(typeName));
    p.HandlerType = &typeid(Ev);
    p.IsAssigned = [get](TPersistent& o) { return static_cast<bool>(Ev(std::invoke(get, Self(o)))); };
    p.Assign = [set, typeName = p.TypeName](TPersistent& o, const std::any& handler) {
      if (!handler.has_value()) {
        std::invoke(set, Self(o), Ev{});
        return;
      }
      const Ev* e = std::any_cast<Ev>(&handler);
      if (!e) throw PropertyError("handler is not of type " + typeName);
      std::invoke(set, Self(o), *e);
    };
    return Add(std::move(p));
  }

  PropertyTable Build() { return PropertyTable(std::move(FClassName), FBase, std::move(FOwn)); }

 private:
  template <class S>
  static constexpr bool IsNull = std::is_same_v<S, std::nullptr_t>;
  template <class Get>
  using Result = std::remove_cvref_t<std::invoke_result_t<Get, T&>>;

  static T& Self(TPersistent& o) {
    T* t = dynamic_cast<T*>(&o);
    if (!t) throw PropertyError(std::string("object of class ") + o.ClassName() + " is not a " + typeid(T).name());
    return *t;
  }
  template <class V>
  static const V& As(const TPropValue& v) {
    const V* p = std::get_if<V>(&v);
    if (!p) throw PropertyError("value of the wrong kind");
    return *p;
  }
  // Writers are public: one called without CheckValue must not narrow a value silently.
  static int64_t InRange(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi)
      throw PropertyError("value " + std::to_string(v) + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
  }
  template <class P>
  static TPersistent* ToPersistent(P&& p) {
    if constexpr (std::is_pointer_v<std::remove_cvref_t<P>>) return p;
    else if constexpr (requires { p.get(); }) return p.get();
    else return &p;
  }
  PropertyInfo Base(std::string name, TPropKind kind, std::string typeName) {
    PropertyInfo p;
    p.Name = std::move(name);
    p.Kind = kind;
    p.TypeName = std::move(typeName);
    return p;
  }
  PropertyTableBuilder& Add(PropertyInfo p) {
    FOwn.push_back(std::move(p));
    return *this;
  }

  std::string FClassName;
  const PropertyTable* FBase;
  std::vector<PropertyInfo> FOwn;
};

// Access by name, for programs that set properties without knowing the class. These throw
// PropertyError for an unknown property, a read-only one, a value of the wrong kind or range.
TPropValue GetPropValue(TPersistent& obj, std::string_view name);
void SetPropValue(TPersistent& obj, std::string_view name, const TPropValue& value);
bool IsEventAssigned(TPersistent& obj, std::string_view event);
// Binds a handler (of the event's type, or an empty std::any to clear); with a handlerName the
// binding is stored with the object's description.
void AssignEvent(TPersistent& obj, std::string_view event, const std::any& handler, std::string handlerName = {});

}  // namespace zov::platform
