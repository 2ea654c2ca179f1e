// Reads arbitrary text as a stored description. Whatever is accepted must be written back in a form
// that reads again into a fresh component and writes the very same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/ComponentText.h"
#include "platform/PropertyTable.h"

namespace {

using namespace zov::platform;

// The names must stay in ordinal order, because the builder maps ordinal i to kModeNames[i].
enum class TMode : uint8_t { mOff, mOn, mAuto };
constexpr std::string_view kModeNames[] = {"mOff", "mOn", "mAuto"};
using TOnPing = std::function<void(TComponent*)>;

class TInner : public TPersistent {
 public:
  const char* ClassName() const override { return "TInner"; }
  const PropertyTable* Properties() const override {
    // Built once, on first call, as a function-local static. Byte's range comes from uint8_t, so
    // it accepts 0..255.
    static const PropertyTable t = PropertyTableBuilder<TInner>("TInner", nullptr)
                                       .String("Text", &TInner::Text, [](TInner& i, std::string v) { i.Text = std::move(v); })
                                       .Integer("Byte", &TInner::Byte, [](TInner& i, uint8_t v) { i.Byte = v; })
                                       .Build();
    return &t;
  }
  std::string Text;
  uint8_t Byte = 0;
};

class TBox : public TComponent {
 public:
  explicit TBox(TComponent* owner) : TComponent(owner) {}
  const char* ClassName() const override { return "TBox"; }
  bool StoresOwnedComponents() const override { return true; }
  const PropertyTable* Properties() const override {
    // Covers every property kind. Version has no writer, so it is read-only and a stored value for
    // it cannot be written back.
    static const PropertyTable t =
        PropertyTableBuilder<TBox>("TBox", nullptr)
            .Integer("Count", &TBox::Count, [](TBox& b, int32_t v) { b.Count = v; })
            .Boolean("Flag", &TBox::Flag, [](TBox& b, bool v) { b.Flag = v; })
            .Enumeration("Mode", "TMode", kModeNames, &TBox::Mode, [](TBox& b, TMode m) { b.Mode = m; })
            .Object("Inner", "TInner", [](TBox& b) { return &b.Inner; })
            .Strings("Lines", &TBox::Lines, [](TBox& b, std::vector<std::string> v) { b.Lines = std::move(v); })
            .String("Version", [](TBox&) { return std::string("1"); })
            .Event<TOnPing>("OnPing", "TOnPing", &TBox::OnPing, [](TBox& b, TOnPing e) { b.OnPing = std::move(e); })
            .Build();
    return &t;
  }
  int32_t Count = 0;
  bool Flag = false;
  TMode Mode = TMode::mOff;
  TInner Inner;
  std::vector<std::string> Lines;
  TOnPing OnPing;
};

// Aborts rather than asserting, so the check still runs in builds that define NDEBUG, and the
// fuzzer records the input as a crash.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Registers TBox once per process, before any input is read.
  static const bool registered = [] {
    RegisterClass(TComponentClass::Of<TBox>("TBox"));
    return true;
  }();
  (void)registered;
  // Other has a type different from TOnPing, so inputs can name a handler that does not fit
  // OnPing.
  static const TEventHandlers handlers = [] {
    TEventHandlers h;
    h.Add<TOnPing>("Ping", [](TComponent*) {});
    h.Add<std::function<void(int)>>("Other", [](int) {});
    return h;
  }();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TBox box(nullptr);
  // Text that does not read is uninteresting; only accepted text has to round-trip.
  if (!ReadComponent(box, text, &handlers)) return 0;
  const std::string written = WriteComponent(box);
  TBox again(nullptr);
  // A fresh box must accept the written text and then write it identically, so the written form is
  // a fixed point of read and write.
  require(static_cast<bool>(ReadComponent(again, written, &handlers)));
  require(WriteComponent(again) == written);
  return 0;
}
