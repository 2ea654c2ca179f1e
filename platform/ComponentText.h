#pragma once
// Stored descriptions of components: a small text written from the published properties' readers
// and read back through their writers, in the stored order.
//
//   object ProtSel1: TProtSel          a component: optional name, then its class
//     Ansi = {                         a nested persistent object, read in place
//       TimeOut = 100                  Integer: decimal, optionally signed
//       Baudrate = B_9600              Enumeration: a value name
//       SendSlow = True                Boolean: True or False
//     }
//     Ip = {
//       IpAddress = '000.000.000.000'  String: quoted, '' for a quote, #13 for a character code
//     }
//     RetryCnt = 5
//     SlaveList = ('3', '7')           Strings: a list of string literals
//     OnRspAvail = ProtSel1RspAvail    Event: the name of a handler that the reader is given
//     object Child1: TSomething        an owned component (only for StoresOwnedComponents())
//     end
//   end
//
// Blank lines and lines starting with // are ignored; names compare without regard to case.
// Written: every property that has a writer, in published order (read-only ones are not stored),
// events only when bound to a named handler. Read: the text is parsed and checked against the
// property tables before anything is written, so a bad line changes nothing; then the writers run
// in the order of the text, since a writer may depend on an earlier one.
#include <any>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Component.h"

namespace zov::platform {

// Named event handlers for the reader to bind, like the published methods of a form.
class TEventHandlers {
 public:
  // Ev is the event's callable type (e.g. tOnRsp); f is converted to it.
  template <class Ev, class F>
  void Add(std::string name, F&& f) {
    Add(std::move(name), std::any(Ev(std::forward<F>(f))));
  }
  void Add(std::string name, std::any handler);
  const std::any* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::any>> FHandlers;
};

struct TStoreResult {
  bool Ok = true;
  int Line = 0;         // line of the text where reading failed (1-based; 0: not a line)
  std::string Message;  // "line 7: unknown property Baudrat of TAnsiProp"
  explicit operator bool() const { return Ok; }
};

std::string WriteComponent(TComponent& component);

// Reads a description into an existing component of the stored class. Its stored name, when the
// text gives one, becomes the component's name.
TStoreResult ReadComponent(TComponent& target, std::string_view text, const TEventHandlers* handlers = nullptr);
// Creates a component of the stored (registered) class, owned by `owner`, and reads it; on failure
// the component is freed again and nullptr returned.
TComponent* ReadNewComponent(std::string_view text, TComponent& owner, TStoreResult& result,
                             const TEventHandlers* handlers = nullptr);

// The same through files.
TStoreResult ReadComponentFile(TComponent& target, const std::string& path, const TEventHandlers* handlers = nullptr);
bool WriteComponentFile(TComponent& component, const std::string& path);

}  // namespace zov::platform
