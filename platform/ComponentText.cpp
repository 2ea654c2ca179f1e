/*
 * Turns a component's published properties into a line-based text description and back. Reading
 * has three stages: Parser splits the text into trimmed, non-comment lines and builds a tree of
 * Items (property lines, nested { } blocks and owned object ... end children), then Applier walks
 * that tree against the property tables twice, first only checking and then running the writers,
 * so most errors are found before anything is written. Errors travel internally as TextError,
 * which carries a source line, and become a TStoreResult at the public entry points. Writing walks
 * the same tables the other way: WriteObject emits headers and owned components, and
 * WriteProperties emits values through Format and Quote. Both directions stop after kMaxDepth
 * levels of nesting.
 */
#include "platform/ComponentText.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/ClassRegistry.h"
#include "platform/PropertyTable.h"

namespace zov::platform {
namespace {

// Deeper nesting is refused: it is no description anyone wrote, and it bounds the recursion.
constexpr int kMaxDepth = 32;

// Internal error type: Line is the 1-based source line, or 0 when no line applies; Failed turns it
// into a TStoreResult.
struct TextError {
  int Line;
  std::string Message;
};

// Parsed right-hand side of a property line; kind selects the member that holds it: i for Int, s
// for Str and Ident, list for List.
struct Value {
  enum Kind { Int, Str, Ident, List } kind = Int;
  int64_t i = 0;
  std::string s;
  std::vector<std::string> list;
};

// One node of the parsed tree. Property uses value, Block and Child use items, and Child also uses
// className; line is kept only for error messages.
struct Item {
  enum Kind { Property, Block, Child } kind = Property;
  int line = 0;
  std::string name;       // property name, or the child component's name
  std::string className;  // Child
  Value value;            // Property
  std::vector<Item> items;  // Block, Child
};

// A letter or underscore first, then only letters, digits or underscores; for example `_a1` passes
// while `1a`, `a-b` and the empty string fail.
bool IsIdent(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// ---- reading the text into items ----

class Parser {
 public:
  // Lines are counted from 1 even when blank or // lines are dropped, so error numbers match the
  // source. Trim also removes a trailing '\r'. The stored views point into `text`, which must stay
  // alive until Root has copied what it needs into Items.
  explicit Parser(std::string_view text) {
    int number = 0;
    while (!text.empty()) {
      const auto nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      // When the last line has no newline, text becomes empty and ends the loop.
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      ++number;
      line = Trim(line);
      if (line.empty() || line.starts_with("//")) continue;
      FLines.emplace_back(number, line);
    }
  }

  // The first kept line must be an object header and everything else must be its body, so a second
  // top-level object or any line after its 'end' is an error.
  Item Root() {
    if (FLines.empty()) throw TextError{0, "no object in the description"};
    const auto [number, line] = FLines[FPos++];
    if (!IsObjectHeader(line)) throw TextError{number, "expected 'object Name: Class'"};
    Item root = Header(number, line);
    Body(root, false, 1);
    if (FPos < FLines.size()) throw TextError{FLines[FPos].first, "text after the end of the object"};
    return root;
  }

 private:
  // Requires "object" followed by whitespace, so a property line such as `objectX = 1` is not
  // taken for a header; size > 6 guarantees line[6] exists.
  static bool IsObjectHeader(std::string_view line) {
    return line.size() > 6 && SameIdent(line.substr(0, 6), "object") && std::isspace(static_cast<unsigned char>(line[6]));
  }

  // Accepts "object Name: Class" or "object Class"; without a colon the whole rest is the class
  // and the name stays empty. For example "object ProtSel1: TProtSel" gives name ProtSel1 and
  // class TProtSel.
  static Item Header(int number, std::string_view line) {
    Item it;
    it.kind = Item::Child;
    it.line = number;
    const std::string_view rest = Trim(line.substr(6));
    const auto colon = rest.find(':');
    const std::string_view name = colon == std::string_view::npos ? std::string_view() : Trim(rest.substr(0, colon));
    const std::string_view cls = colon == std::string_view::npos ? rest : Trim(rest.substr(colon + 1));
    if (colon != std::string_view::npos && !IsIdent(name))
      throw TextError{number, "bad component name '" + std::string(name) + "'"};
    if (!IsIdent(cls)) throw TextError{number, "bad class name '" + std::string(cls) + "'"};
    it.name = name;
    it.className = cls;
    return it;
  }

  // Reads items up to the closing 'end' (object) or '}' (block).
  void Body(Item& parent, bool block, int depth) {
    // Depth grows by one per nested object or block, which bounds the recursion of Body.
    if (depth > kMaxDepth) throw TextError{parent.line, "nested too deeply"};
    const char* closer = block ? "}" : "end";
    while (FPos < FLines.size()) {
      const auto [number, line] = FLines[FPos++];
      // Each body ends only at its own closer; the other kind's closer is an error, so 'end'
      // cannot close a { } block and '}' cannot close an object.
      if (block ? line == "}" : SameIdent(line, "end")) return;
      if (block ? SameIdent(line, "end") : line == "}")
        throw TextError{number, std::string("'") + std::string(line) + "' where '" + closer + "' was expected"};
      if (IsObjectHeader(line)) {
        if (block) throw TextError{number, "a component cannot be stored inside a nested object"};
        Item child = Header(number, line);
        Body(child, false, depth + 1);
        parent.items.push_back(std::move(child));
        continue;
      }
      // A property line splits at its first '='; a value of exactly "{" opens a nested block that
      // is read recursively.
      const auto eq = line.find('=');
      if (eq == std::string_view::npos) throw TextError{number, "expected 'Name = Value'"};
      Item it;
      it.line = number;
      const std::string_view name = Trim(line.substr(0, eq));
      if (!IsIdent(name)) throw TextError{number, "bad property name '" + std::string(name) + "'"};
      it.name = name;
      const std::string_view value = Trim(line.substr(eq + 1));
      if (value == "{") {
        it.kind = Item::Block;
        Body(it, true, depth + 1);
      } else {
        it.value = ParseValue(number, value);
      }
      parent.items.push_back(std::move(it));
    }
    // Running out of lines before the closer is reported at the last kept line, or 0 when none was
    // kept.
    throw TextError{FLines.empty() ? 0 : FLines.back().first, std::string("missing '") + closer + "'"};
  }

  // Chooses the kind from the first character: sign or digit gives an integer, a quote or '#' a
  // string, '(' a list, anything else must be an identifier.
  static Value ParseValue(int number, std::string_view s) {
    Value v;
    if (s.empty()) throw TextError{number, "missing value"};
    if (s[0] == '-' || s[0] == '+' || std::isdigit(static_cast<unsigned char>(s[0]))) {
      // std::from_chars accepts a leading '-' but not '+', so a plus is skipped first: "+5" gives
      // 5. Text left after the digits, as in "12a", is a bad number.
      std::string_view digits = s[0] == '+' ? s.substr(1) : s;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v.i);
      if (ec == std::errc::result_out_of_range) throw TextError{number, "number out of range: " + std::string(s)};
      if (ec != std::errc() || end != digits.data() + digits.size())
        throw TextError{number, "bad number: " + std::string(s)};
      v.kind = Value::Int;
      return v;
    }
    if (s[0] == '\'' || s[0] == '#') {
      v.kind = Value::Str;
      std::size_t pos = 0;
      v.s = ParseString(number, s, pos);
      // The literal must fill the whole value, so `'a' b` is refused at the space.
      if (pos != s.size()) throw TextError{number, "unexpected character in string: " + std::string(1, s[pos])};
      return v;
    }
    if (s[0] == '(') {
      v.kind = Value::List;
      v.list = ParseList(number, s);
      return v;
    }
    if (!IsIdent(s)) throw TextError{number, "bad value: " + std::string(s)};
    v.kind = Value::Ident;
    v.s = s;
    return v;
  }

  // ( 'one', 'two' ): string literals separated by commas.
  static std::vector<std::string> ParseList(int number, std::string_view s) {
    // pos starts at 1 to skip the '('; "()" yields an empty list, and blanks around elements and
    // commas are allowed.
    std::vector<std::string> list;
    std::size_t pos = 1;
    auto skipBlanks = [&] {
      while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    };
    skipBlanks();
    if (pos < s.size() && s[pos] == ')') {
      ++pos;
    } else {
      for (;;) {
        if (pos >= s.size() || (s[pos] != '\'' && s[pos] != '#')) throw TextError{number, "expected a string in the list"};
        list.push_back(ParseString(number, s, pos));
        skipBlanks();
        if (pos < s.size() && s[pos] == ')') {
          ++pos;
          break;
        }
        if (pos >= s.size() || s[pos] != ',') throw TextError{number, "expected ',' or ')' in the list"};
        ++pos;
        skipBlanks();
      }
    }
    // Nothing may follow the closing ')'.
    if (pos != s.size()) throw TextError{number, "text after the end of the list"};
    return list;
  }

  // One string literal from s[i]: quoted runs and #codes, up to the first other character.
  static std::string ParseString(int number, std::string_view s, std::size_t& i) {
    // Joins adjacent quoted runs and #codes, so 'a'#13'b' gives a, the character with code 13,
    // then b. It stops at the first other character and leaves i there for the caller to check.
    std::string out;
    while (i < s.size() && (s[i] == '\'' || s[i] == '#')) {
      if (s[i] == '\'') {
        for (++i;; ++i) {
          if (i >= s.size()) throw TextError{number, "unterminated string"};
          if (s[i] != '\'') {
            out += s[i];
          } else if (i + 1 < s.size() && s[i + 1] == '\'') {
            out += '\'';
            ++i;
          } else {
            ++i;
            break;
          }
        }
      } else if (s[i] == '#') {
        ++i;
        unsigned code = 0;
        // The code must be a decimal number from 0 to 255; a bare '#' or #256 is refused.
        const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), code);
        if (ec != std::errc() || code > 255) throw TextError{number, "bad character code in string"};
        out += static_cast<char>(code);
        // i moves to the first character after the digits.
        i = static_cast<std::size_t>(end - s.data());
      }
    }
    return out;
  }

  // Pairs of (source line number, trimmed line) in text order; FPos is the next line to read.
  std::vector<std::pair<int, std::string_view>> FLines;
  std::size_t FPos = 0;
};

// ---- applying the items through the writers ----

// Runs twice over the same items: first only checking (nothing is written), then writing.
class Applier {
 public:
  // With write false every step only validates; with true it also calls the writers and sets
  // names.
  Applier(const TEventHandlers* handlers, bool write) : FHandlers(handlers), FWrite(write) {}

  // Checks the stored class against the component, refuses a name used by another component of the
  // same owner, sets the name only when writing, then applies the items.
  void Component(TComponent& c, const Item& obj) {
    if (!SameIdent(c.ClassName(), obj.className))
      throw TextError{obj.line, "stored class " + obj.className + " is not the component's class " + c.ClassName()};
    // The component itself is skipped, so reading the same text into it again keeps its own name.
    if (!obj.name.empty() && c.Owner()) {
      for (std::size_t i = 0; i < c.Owner()->ComponentCount(); ++i) {
        TComponent* sibling = c.Owner()->Components(i);
        if (sibling != &c && SameIdent(sibling->getName(), obj.name))
          throw TextError{obj.line, "a component named " + obj.name + " already exists"};
      }
    }
    if (FWrite && !obj.name.empty()) c.setName(obj.name);
    Items(c, &c, obj.items);
  }

 private:
  // asComponent is nullptr inside { } blocks, which makes any child component there an error.
  void Items(TPersistent& o, TComponent* asComponent, const std::vector<Item>& items) {
    for (const Item& it : items) {
      switch (it.kind) {
        case Item::Property: Property(o, it); break;
        case Item::Block: Block(o, it); break;
        case Item::Child:
          if (!asComponent) throw TextError{it.line, "a component cannot be stored inside a nested object"};
          Child(*asComponent, it);
          break;
      }
    }
  }

  // A class with no property table has no properties, so every name is unknown for it.
  static const PropertyInfo& Find(TPersistent& o, const Item& it) {
    const PropertyTable* t = o.Properties();
    const PropertyInfo* p = t ? t->Find(it.name) : nullptr;
    if (!p) throw TextError{it.line, "unknown property " + it.name + " of " + o.ClassName()};
    return *p;
  }

  void Block(TPersistent& o, const Item& it) {
    const PropertyInfo& p = Find(o, it);
    if (p.Kind != TPropKind::Object) throw TextError{it.line, "property " + p.Name + " is not an object"};
    // The nested object is read in place through GetObject; nothing is created here, so a property
    // holding no object is an error.
    TPersistent* nested = p.GetObject(o);
    if (!nested) throw TextError{it.line, "property " + p.Name + " holds no object"};
    Items(*nested, nullptr, it.items);
  }

  void Child(TComponent& parent, const Item& it) {
    TComponent* child = nullptr;
    // Looks for an existing owned component with the stored name; an unnamed child never matches
    // and is created anew when writing.
    for (std::size_t i = 0; !it.name.empty() && i < parent.ComponentCount() && !child; ++i)
      if (SameIdent(parent.Components(i)->getName(), it.name)) child = parent.Components(i);
    if (!child) {
      if (!FindClass(it.className)) throw TextError{it.line, "unknown class " + it.className};
      // Checking cannot look into a component that does not exist yet; writing creates it.
      if (!FWrite) return;
      child = CreateComponentOf(it.className, parent);
      if (!child) throw TextError{it.line, "cannot create a " + it.className};
    }
    Component(*child, it);
  }

  // Steps in order: object properties must use { }, events are handled apart, read-only ones are
  // refused, the value is converted and checked, and only then written.
  void Property(TPersistent& o, const Item& it) {
    const PropertyInfo& p = Find(o, it);
    if (p.Kind == TPropKind::Object)
      throw TextError{it.line, "property " + p.Name + " is an object: store its properties in { }"};
    if (p.Kind == TPropKind::Event) return Event(o, p, it);
    if (!p.Write) throw TextError{it.line, "property " + p.Name + " is read-only"};
    const TPropValue v = Convert(p, it);
    // CheckValue returns an empty string for an acceptable value, otherwise the message to report.
    if (std::string why = p.CheckValue(v); !why.empty()) throw TextError{it.line, why};
    if (FWrite) Guarded(it, [&] { p.Write(o, v); });
  }

  // The value must be an identifier; nil clears the handler and forgets its stored name.
  void Event(TPersistent& o, const PropertyInfo& p, const Item& it) {
    if (it.value.kind != Value::Ident) throw TextError{it.line, "event " + p.Name + " takes the name of a handler"};
    if (SameIdent(it.value.s, "nil")) {
      if (FWrite) Guarded(it, [&] {
          p.Assign(o, std::any());
          o.setHandlerName(p.Name, {});
        });
      return;
    }
    const std::any* h = FHandlers ? FHandlers->Find(it.value.s) : nullptr;
    if (!h) throw TextError{it.line, "no handler named " + it.value.s + " for event " + p.Name};
    // std::any::type must match the event's HandlerType exactly; TEventHandlers::Add<Ev> converts
    // a callable to Ev so that it matches.
    if (h->type() != *p.HandlerType)
      throw TextError{it.line, "handler " + it.value.s + " does not fit event " + p.Name + " (" + p.TypeName + ")"};
    if (FWrite) Guarded(it, [&] {
        p.Assign(o, *h);
        // Remembering the name lets WriteProperties store this binding again.
        o.setHandlerName(p.Name, it.value.s);
      });
  }

  // Each kind accepts only its matching Value kind; an enumeration also takes a value name, turned
  // into its index, so with ValueNames {B_4800, B_9600} the name B_9600 gives 1.
  static TPropValue Convert(const PropertyInfo& p, const Item& it) {
    const Value& v = it.value;
    switch (p.Kind) {
      case TPropKind::Integer:
        if (v.kind != Value::Int) break;
        return v.i;
      case TPropKind::Boolean:
        if (v.kind != Value::Ident) break;
        if (SameIdent(v.s, "True")) return true;
        if (SameIdent(v.s, "False")) return false;
        break;
      case TPropKind::String:
        if (v.kind != Value::Str) break;
        return v.s;
      case TPropKind::Strings:
        if (v.kind != Value::List) break;
        return v.list;
      case TPropKind::Enumeration:
        if (v.kind == Value::Int) return v.i;
        if (v.kind != Value::Ident) break;
        for (std::size_t i = 0; i < p.ValueNames.size(); ++i)
          if (SameIdent(p.ValueNames[i], v.s)) return static_cast<int64_t>(i);
        break;
      default:
        break;
    }
    // Reached on any mismatch; the default case lists the value names of an enumeration.
    std::string expected;
    switch (p.Kind) {
      case TPropKind::Integer: expected = "an integer"; break;
      case TPropKind::Boolean: expected = "True or False"; break;
      case TPropKind::String: expected = "a quoted string"; break;
      case TPropKind::Strings: expected = "a list ('one', 'two')"; break;
      default: {
        expected = "one of";
        for (const std::string& n : p.ValueNames) expected += " " + n;
      }
    }
    return Fail(it, "bad value for " + p.Name + " (" + p.TypeName + "): expected " + expected);
  }

  // Declared to return TPropValue so that Convert can end with `return Fail(...)`.
  [[noreturn]] static TPropValue Fail(const Item& it, std::string message) { throw TextError{it.line, std::move(message)}; }

  // A writer that throws is reported at its line; the exception does not leave the reader.
  template <class F>
  static void Guarded(const Item& it, F&& f) {
    // Any std::exception from a writer becomes a TextError at the item's line, naming the
    // property.
    try {
      f();
    } catch (const std::exception& e) {
      throw TextError{it.line, "writing " + it.name + " failed: " + e.what()};
    }
  }

  const TEventHandlers* FHandlers;
  bool FWrite;
};

TStoreResult Failed(const TextError& e) {
  TStoreResult r;
  r.Ok = false;
  r.Line = e.Line;
  r.Message = (e.Line > 0 ? "line " + std::to_string(e.Line) + ": " : std::string()) + e.Message;
  return r;
}

// The writing pass runs only when the checking pass threw nothing. Other exceptions, such as from
// a nested object's reader, are reported without a line.
TStoreResult ReadParsed(TComponent& target, const Item& root, const TEventHandlers* handlers) {
  try {
    Applier(handlers, false).Component(target, root);
    Applier(handlers, true).Component(target, root);
  } catch (const TextError& e) {
    return Failed(e);
  } catch (const std::exception& e) {  // a reader of a nested object that threw
    return Failed(TextError{0, e.what()});
  }
  return {};
}

// ---- writing ----

std::string Quote(std::string_view s) {
  // Printable ASCII (32 to 126) goes inside quotes and anything else as #code, opening and closing
  // quotes as needed: a tab between a and b gives 'a'#9'b'.
  if (s.empty()) return "''";
  std::string out;
  bool quoted = false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c < 127) {
      if (!quoted) out += '\'';
      quoted = true;
      // A quote inside the text is doubled, which ParseString reads back as one.
      out += c == '\'' ? std::string("''") : std::string(1, ch);
    } else {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(c);
    }
  }
  if (quoted) out += '\'';
  return out;
}

// std::get needs the variant to hold the alternative that matches the kind; default covers Integer
// and prints the int64_t in decimal.
std::string Format(const PropertyInfo& p, const TPropValue& v) {
  switch (p.Kind) {
    case TPropKind::Boolean: return std::get<bool>(v) ? "True" : "False";
    case TPropKind::String: return Quote(std::get<std::string>(v));
    case TPropKind::Strings: {
      std::string out = "(";
      // out.size() > 1 means an element already follows '(', so ", " goes only between elements.
      for (const std::string& line : std::get<std::vector<std::string>>(v)) out += (out.size() > 1 ? ", " : "") + Quote(line);
      return out + ")";
    }
    case TPropKind::Enumeration: {
      const int64_t i = std::get<int64_t>(v);
      // A value without a name is written as its number, which reading then refuses by range.
      return i >= 0 && i < static_cast<int64_t>(p.ValueNames.size()) ? p.ValueNames[static_cast<std::size_t>(i)]
                                                                     : std::to_string(i);
    }
    default: return std::to_string(std::get<int64_t>(v));
  }
}

// Stores only properties with a writer, object properties whose object exists, and events both
// assigned and bound to a remembered handler name; indent gives the depth and two spaces per
// level.
void WriteProperties(std::string& out, TPersistent& o, int indent) {
  // Each nested object adds one level, so objects that refer back to each other end in a
  // logic_error instead of endless recursion.
  if (indent > kMaxDepth) throw std::logic_error("nested objects too deep to store (a cycle?)");
  const PropertyTable* t = o.Properties();
  if (!t) return;
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  for (const PropertyInfo* p : t->All()) {
    switch (p->Kind) {
      case TPropKind::Object:
        if (TPersistent* nested = p->GetObject(o)) {
          out += pad + p->Name + " = {\n";
          WriteProperties(out, *nested, indent + 1);
          out += pad + "}\n";
        }
        break;
      case TPropKind::Event:
        if (const std::string* handler = o.HandlerName(p->Name); handler && p->IsAssigned(o))
          out += pad + p->Name + " = " + *handler + "\n";
        break;
      default:
        if (p->Write) out += pad + p->Name + " = " + Format(*p, p->Read(o)) + "\n";
    }
  }
}

// Header first, then properties one level deeper, owned components only when
// StoresOwnedComponents() says so, then 'end'.
void WriteObject(std::string& out, TComponent& c, int indent) {
  if (indent > kMaxDepth) throw std::logic_error("components nested too deep to store");
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  out += pad + "object " + (c.getName().empty() ? std::string() : c.getName() + ": ") + c.ClassName() + "\n";
  WriteProperties(out, c, indent + 1);
  if (c.StoresOwnedComponents())
    for (std::size_t i = 0; i < c.ComponentCount(); ++i) WriteObject(out, *c.Components(i), indent + 1);
  out += pad + "end\n";
}

}  // namespace

// A handler with a matching name is replaced in place, keeping its position.
void TEventHandlers::Add(std::string name, std::any handler) {
  for (auto& [n, h] : FHandlers)
    if (SameIdent(n, name)) {
      h = std::move(handler);
      return;
    }
  FHandlers.emplace_back(std::move(name), std::move(handler));
}

const std::any* TEventHandlers::Find(std::string_view name) const {
  for (const auto& [n, h] : FHandlers)
    if (SameIdent(n, name)) return &h;
  return nullptr;
}

// May throw std::logic_error when the nesting is too deep.
std::string WriteComponent(TComponent& component) {
  std::string out;
  WriteObject(out, component, 0);
  return out;
}

TStoreResult ReadComponent(TComponent& target, std::string_view text, const TEventHandlers* handlers) {
  try {
    const Item root = Parser(text).Root();
    return ReadParsed(target, root, handlers);
  } catch (const TextError& e) {
    return Failed(e);
  }
}

// The component is created under owner before reading; if reading fails it is freed again, so
// owner never keeps a half-read one.
TComponent* ReadNewComponent(std::string_view text, TComponent& owner, TStoreResult& result,
                             const TEventHandlers* handlers) {
  try {
    const Item root = Parser(text).Root();
    TComponent* c = CreateComponentOf(root.className, owner);
    if (!c) throw TextError{root.line, "unknown class " + root.className};
    result = ReadParsed(*c, root, handlers);
    if (result) return c;
    owner.FreeComponent(c);
  } catch (const TextError& e) {
    result = Failed(e);
  }
  return nullptr;
}

// Reads the whole file in binary; Trim removes the '\r' of CRLF line ends.
TStoreResult ReadComponentFile(TComponent& target, const std::string& path, const TEventHandlers* handlers) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed(TextError{0, "cannot open " + path});
  std::ostringstream text;
  text << in.rdbuf();
  return ReadComponent(target, text.str(), handlers);
}

// Returns false when the stream failed at any point, including when the file could not be opened;
// a logic_error from WriteComponent leaves the file untouched.
bool WriteComponentFile(TComponent& component, const std::string& path) {
  const std::string text = WriteComponent(component);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace zov::platform
