/*
 * Runs the lookups and checks behind published properties. A table's constructor merges its base's
 * flattened list with its own entries, so Find is a linear scan of one vector with case-blind
 * names. Every name-based function goes through Lookup, which throws PropertyError for an absent
 * name. SetPropValue refuses object and event kinds, read-only entries and values that CheckValue
 * rejects before it calls the writer. AssignEvent checks the handler's type before Assign and then
 * records the handler name on the object.
 */
#include "platform/PropertyTable.h"

#include <algorithm>
#include <cctype>

namespace zov::platform {

// Different lengths give false at once; the cast to unsigned char keeps negative chars out of
// tolower, where they would be undefined.
bool SameIdent(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Integer and Enumeration share one range check. For example, an Enumeration with three names has
// Min 0 and Max 2, so the value 3 yields an out-of-range message. Object and Event always return a
// message, because neither kind is written through a value.
std::string PropertyInfo::CheckValue(const TPropValue& value) const {
  switch (Kind) {
    case TPropKind::Integer:
    case TPropKind::Enumeration: {
      const int64_t* v = std::get_if<int64_t>(&value);
      if (!v) return "property " + Name + " takes " + (Kind == TPropKind::Integer ? "an integer" : "a value of " + TypeName);
      if (*v < Min || *v > Max)
        return "value " + std::to_string(*v) + " out of range " + std::to_string(Min) + ".." + std::to_string(Max) +
               " of property " + Name;
      return {};
    }
    case TPropKind::Boolean:
      return std::holds_alternative<bool>(value) ? std::string() : "property " + Name + " takes True or False";
    case TPropKind::String:
      return std::holds_alternative<std::string>(value) ? std::string() : "property " + Name + " takes a string";
    case TPropKind::Strings:
      return std::holds_alternative<std::vector<std::string>>(value) ? std::string()
                                                                     : "property " + Name + " takes a list of strings";
    case TPropKind::Object:
      return "property " + Name + " is an object: its properties are written, not the object";
    case TPropKind::Event:
      return "property " + Name + " is an event: assign a handler";
  }
  return "property " + Name + " of unknown kind";
}

PropertyTable::PropertyTable(std::string className, const PropertyTable* base, std::vector<PropertyInfo> own)
    : FClassName(std::move(className)), FBase(base), FOwn(std::move(own)) {
  // The base's flattened list goes first, so bases' properties come before this class's own. These
  // pointers point into the base table's storage.
  if (FBase) FAll = FBase->All();
  for (const PropertyInfo& p : FOwn) {
    // Example: the base gives A, B and the own list is b, C. B's slot now points to the own b,
    // which gives A, b, C.
    auto same = std::find_if(FAll.begin(), FAll.end(), [&](const PropertyInfo* q) { return SameIdent(q->Name, p.Name); });
    if (same != FAll.end()) *same = &p;  // published again by this class: takes the base's place
    else FAll.push_back(&p);
  }
}

const PropertyInfo* PropertyTable::Find(std::string_view name) const {
  for (const PropertyInfo* p : FAll)
    if (SameIdent(p->Name, name)) return p;
  return nullptr;
}

namespace {

const PropertyInfo& Lookup(TPersistent& obj, std::string_view name) {
  const PropertyTable* t = obj.Properties();
  // An object without a table counts as having no properties, so it gets the same unknown-property
  // error.
  const PropertyInfo* p = t ? t->Find(name) : nullptr;
  if (!p) throw PropertyError(std::string("unknown property ") + std::string(name) + " of " + obj.ClassName());
  return *p;
}

}  // namespace

TPropValue GetPropValue(TPersistent& obj, std::string_view name) {
  const PropertyInfo& p = Lookup(obj, name);
  if (!p.Read) throw PropertyError("property " + p.Name + " has no value to read");
  return p.Read(obj);
}

void SetPropValue(TPersistent& obj, std::string_view name, const TPropValue& value) {
  const PropertyInfo& p = Lookup(obj, name);
  // CheckValue always returns a message for these two kinds, so the exception explains the kind
  // rather than saying read-only.
  if (p.Kind == TPropKind::Object || p.Kind == TPropKind::Event) throw PropertyError(p.CheckValue(value));
  if (!p.Write) throw PropertyError("property " + p.Name + " is read-only");
  // The writer checks the range again, but checking here first gives a message that names the
  // property.
  if (std::string why = p.CheckValue(value); !why.empty()) throw PropertyError(why);
  p.Write(obj, value);
}

bool IsEventAssigned(TPersistent& obj, std::string_view event) {
  const PropertyInfo& p = Lookup(obj, event);
  if (p.Kind != TPropKind::Event) throw PropertyError("property " + p.Name + " is not an event");
  return p.IsAssigned(obj);
}

void AssignEvent(TPersistent& obj, std::string_view event, const std::any& handler, std::string handlerName) {
  const PropertyInfo& p = Lookup(obj, event);
  if (p.Kind != TPropKind::Event) throw PropertyError("property " + p.Name + " is not an event");
  // An empty handler skips the type test; Assign then clears the event.
  if (handler.has_value() && handler.type() != *p.HandlerType)
    throw PropertyError("handler is not of type " + p.TypeName + " for event " + p.Name);
  p.Assign(obj, handler);
  // The stored handler name is cleared together with the handler, so a cleared event keeps no
  // stale name.
  obj.setHandlerName(p.Name, handler.has_value() ? std::move(handlerName) : std::string());
}

}  // namespace zov::platform
