/*
 * Tests the component framework: owners freeing what they own, property tables that chain to a
 * base class and republish properties, typed access to properties and events by name, the text
 * form written by WriteComponent and read by ReadComponent, and the class registry with its
 * palette pages. The small classes below are the fixtures. Each one builds its property table
 * once, as a function-local static, and the free functions under test find every property through
 * that table. Tests that create components by class name use the Registered fixture, which
 * registers the classes before each test and unregisters them afterwards, so no registration
 * carries over from one test to the next.
 */
#include "platform/Component.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/ComponentText.h"
#include "platform/PropertyTable.h"

namespace zov::platform {
namespace {

// ---- a small family of classes to store ----

enum class TColor : uint8_t { clRed, clGreen, clBlue };
// Listed in the order of TColor's enumerators, so the entry at index i names the value i. A stored
// colour that is not in this list is reported with the names in this order.
constexpr std::array<std::string_view, 3> kColorNames{"clRed", "clGreen", "clBlue"};
using TOnNotify = std::function<void(TComponent* sender)>;
using TOnValue = std::function<void(TComponent* sender, int value)>;

// Not a component: it is reached only through TGauge's Pen object property, and the text form
// writes it as a nested brace block.
class TPen : public TPersistent {
 public:
  const char* ClassName() const override { return "TPen"; }
  const PropertyTable* Properties() const override {
    // The static is built on the first call, and C++ makes that initialisation thread-safe. The
    // nullptr base means the table lists only TPen's own two properties.
    static const PropertyTable table = PropertyTableBuilder<TPen>("TPen", nullptr)
                                           .Integer("Width", &TPen::Width, [](TPen& p, int32_t v) { p.Width = v; })
                                           .Enumeration("Color", "TColor", kColorNames, &TPen::Color,
                                                        [](TPen& p, TColor c) { p.Color = c; })
                                           .Build();
    return &table;
  }
  int32_t Width = 1;
  TColor Color = TColor::clRed;
};

// Position is kept within 0..Max by its writer, so Max must be read back before Position.
class TGauge : public TComponent {
 public:
  explicit TGauge(TComponent* owner) : TComponent(owner) {}
  const char* ClassName() const override { return "TGauge"; }
  const PropertyTable* Properties() const override { return &Table(); }
  // Static so that TBigGauge can name it as its base table and tests can fetch a property's writer
  // without having an object.
  static const PropertyTable& Table() {
    static const PropertyTable table =
        PropertyTableBuilder<TGauge>("TGauge", nullptr)
            .Integer("Max", &TGauge::Max, [](TGauge& g, int32_t v) { g.Max = v; })
            .Integer("Position", &TGauge::Position, [](TGauge& g, int32_t v) { g.Position = std::clamp(v, 0, g.Max); })
            .Boolean("Visible", &TGauge::Visible, [](TGauge& g, bool v) { g.Visible = v; })
            .String("Caption", &TGauge::Caption, [](TGauge& g, std::string v) { g.Caption = std::move(v); })
            .Integer("Small", &TGauge::Small, [](TGauge& g, uint8_t v) { g.Small = v; })
            .Object("Pen", "TPen", [](TGauge& g) { return &g.Pen; })
            .Strings("Lines", &TGauge::Lines, [](TGauge& g, std::vector<std::string> v) { g.Lines = std::move(v); })
            .String("Version", [](TGauge&) { return std::string("Gauge 1.0"); })
            .Event<TOnNotify>("OnChange", "TOnNotify", &TGauge::OnChange,
                              [](TGauge& g, TOnNotify e) { g.OnChange = std::move(e); })
            .Build();
    return table;
  }
  // An empty std::function is false, so an unassigned event does nothing here.
  void Change() {
    if (OnChange) OnChange(this);
  }
  int32_t Max = 100;
  int32_t Position = 0;
  bool Visible = false;
  std::string Caption;
  uint8_t Small = 0;
  TPen Pen;
  std::vector<std::string> Lines;
  TOnNotify OnChange;
};

// Adds a property and publishes Max again (with a limit of its own).
class TBigGauge : public TGauge {
 public:
  using TGauge::TGauge;
  const char* ClassName() const override { return "TBigGauge"; }
  // Chains to TGauge's table. Republishing Max keeps Max in its first place in All(), only Unit is
  // appended, and the new writer caps the value: SetPropValue with 5000 stores 1000.
  const PropertyTable* Properties() const override {
    static const PropertyTable table =
        PropertyTableBuilder<TBigGauge>("TBigGauge", &TGauge::Table())
            .String("Unit", &TBigGauge::Unit, [](TBigGauge& g, std::string v) { g.Unit = std::move(v); })
            .Integer("Max", &TBigGauge::Max, [](TBigGauge& g, int32_t v) { g.Max = std::min(v, 1000); })
            .Build();
    return &table;
  }
  std::string Unit;
};

// Stores its owned components, like a form.
class TPanel : public TComponent {
 public:
  explicit TPanel(TComponent* owner) : TComponent(owner) {}
  const char* ClassName() const override { return "TPanel"; }
  // With this set, WriteComponent nests the owned components as object blocks. ReadComponent
  // reuses an owned component of the stored name or creates a new one through the class registry.
  bool StoresOwnedComponents() const override { return true; }
};

// A writer that fails.
class TFussy : public TComponent {
 public:
  explicit TFussy(TComponent* owner) : TComponent(owner) {}
  const char* ClassName() const override { return "TFussy"; }
  const PropertyTable* Properties() const override {
    static const PropertyTable table =
        PropertyTableBuilder<TFussy>("TFussy", nullptr)
            .Integer("Odd", &TFussy::Odd,
                     [](TFussy& f, int32_t v) {
                       // The exception is caught by ReadComponent and reported as "writing Odd
                       // failed: even" at its line. It is not propagated to the caller.
                       if (v % 2 == 0) throw std::invalid_argument("even");
                       f.Odd = v;
                     })
            .Build();
    return &table;
  }
  int32_t Odd = 1;
};

// Collects the names in All() order, which puts the base table's properties before the class's
// own.
std::vector<std::string> PropertyNames(const PropertyTable& t) {
  std::vector<std::string> names;
  for (const PropertyInfo* p : t.All()) names.push_back(p->Name);
  return names;
}

// ---- ownership ----

class TLogged : public TComponent {
 public:
  TLogged(TComponent* owner, std::string tag, std::vector<std::string>* log) : TComponent(owner), FTag(std::move(tag)), FLog(log) {}
  // Logs "still listed" if the owner still holds this component in its list, which the ownership
  // test's expected log would then reveal.
  ~TLogged() override {
    // The owner has already let go of this component when it is destroyed.
    if (Owner()) {
      for (std::size_t i = 0; i < Owner()->ComponentCount(); ++i)
        if (Owner()->Components(i) == this) FLog->push_back("still listed: " + FTag);
    }
    FLog->push_back(FTag);
  }

 private:
  std::string FTag;
  std::vector<std::string>* FLog;
};

TEST(Ownership, OwnerFreesOwnedLastFirstAndFreeComponentOnlyItsOwn) {
  std::vector<std::string> log;
  {
    // Destroyed first among the owned tree: TLogged's body runs, then the owned components go.
    TLogged root(nullptr, "root", &log);
    root.CreateComponent<TLogged>("a", &log);
    auto* b = root.CreateComponent<TLogged>("b", &log);
    b->CreateComponent<TLogged>("b.1", &log);
    root.CreateComponent<TLogged>("c", &log);
    auto* d = root.CreateComponent<TLogged>("d", &log);

    TLogged stranger(nullptr, "stranger", &log);
    // The stranger has no owner, so it is not in root's list. FreeComponent leaves it alone, and
    // the count stays at 4 (a, b, c, d).
    root.FreeComponent(&stranger);  // not root's: left alone
    EXPECT_EQ(root.ComponentCount(), 4u);
    // Destroys d at once and removes it from the list, so the log holds only "d".
    root.FreeComponent(d);
    EXPECT_EQ(root.ComponentCount(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"d"}));
    log.clear();
  }
  // stranger goes first (declared last), then root: its own body, then its owned ones last first.
  EXPECT_EQ(log, (std::vector<std::string>{"stranger", "root", "c", "b", "b.1", "a"}));
}

// ---- property tables ----

TEST(PropertyTables, ChainToTheBaseAndRepublishInPlace) {
  TBigGauge big(nullptr);
  const PropertyTable& t = *big.Properties();
  EXPECT_EQ(PropertyNames(t), (std::vector<std::string>{"Max", "Position", "Visible", "Caption", "Small", "Pen",
                                                        "Lines", "Version", "OnChange", "Unit"}));
  EXPECT_EQ(t.Base(), &TGauge::Table());
  ASSERT_NE(t.Find("max"), nullptr);
  // Lookup ignores case: "MAX" and "max" both find Max.
  SetPropValue(big, "MAX", int64_t{5000});
  EXPECT_EQ(big.Max, 1000) << "the republished writer must be the one that runs";
  EXPECT_EQ(t.Find("Nope"), nullptr);
  EXPECT_EQ(t.Find("Small")->Max, 255);  // the range comes from the property's type
}

TEST(PropertyTables, AccessByNameRefusesWhatTheTableDoesNot) {
  TGauge g(nullptr);
  SetPropValue(g, "Caption", std::string("x"));
  EXPECT_EQ(std::get<std::string>(GetPropValue(g, "Caption")), "x");
  EXPECT_EQ(std::get<std::string>(GetPropValue(g, "Version")), "Gauge 1.0");
  EXPECT_THROW(SetPropValue(g, "Version", std::string("2")), PropertyError);
  // 256 does not fit Small's uint8_t range.
  EXPECT_THROW(SetPropValue(g, "Small", int64_t{256}), PropertyError);
  // An integer is not converted to a boolean.
  EXPECT_THROW(SetPropValue(g, "Visible", int64_t{1}), PropertyError);
  EXPECT_THROW(SetPropValue(g, "Missing", int64_t{1}), PropertyError);
  // Pen is an object property and takes no scalar value.
  EXPECT_THROW(SetPropValue(g, "Pen", int64_t{1}), PropertyError);
  // TPen's table has no Caption.
  EXPECT_THROW((void)GetPropValue(g.Pen, "Caption"), PropertyError);
  // Every refused write left the fields unchanged.
  EXPECT_EQ(g.Small, 0);
  EXPECT_EQ(g.Caption, "x");

  // A table used with an object of another class must not be cast blindly.
  TPanel panel(nullptr);
  // Write checks that the object belongs to the table's class. A TPanel is refused with
  // PropertyError and is not cast to TGauge.
  EXPECT_THROW(TGauge::Table().Find("Max")->Write(panel, int64_t{3}), PropertyError);
  // Nor may a writer called directly narrow a value: 256 is no uint8_t, 3 no TColor.
  EXPECT_THROW(TGauge::Table().Find("Small")->Write(g, int64_t{256}), PropertyError);
  // 3 lies past the last TColor value, clBlue (2).
  EXPECT_THROW(g.Pen.Properties()->Find("Color")->Write(g.Pen, int64_t{3}), PropertyError);
  EXPECT_EQ(g.Small, 0);
  EXPECT_EQ(g.Pen.Color, TColor::clRed);
}

TEST(Events, AreTestedForAssignmentAndBoundByName) {
  TGauge g(nullptr);
  EXPECT_FALSE(IsEventAssigned(g, "OnChange"));
  g.Change();  // unassigned: nothing happens

  int calls = 0;
  TComponent* seen = nullptr;
  TEventHandlers handlers;
  // Handlers are kept by name with their function type. ReadComponent resolves the value of an
  // event line, such as "GaugeChanged", through this set.
  handlers.Add<TOnNotify>("GaugeChanged", [&](TComponent* s) {
    ++calls;
    seen = s;
  });
  handlers.Add<TOnValue>("ValueChanged", [](TComponent*, int) {});
  ASSERT_TRUE(ReadComponent(g, "object G1: TGauge\n  OnChange = GaugeChanged\nend\n", &handlers));
  EXPECT_TRUE(IsEventAssigned(g, "OnChange"));
  g.Change();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &g);
  EXPECT_NE(WriteComponent(g).find("  OnChange = GaugeChanged\n"), std::string::npos);

  // ValueChanged is a TOnValue, which does not match OnChange's TOnNotify, so the binding is
  // refused with "does not fit".
  TStoreResult wrongType = ReadComponent(g, "object G1: TGauge\n  OnChange = ValueChanged\nend\n", &handlers);
  EXPECT_FALSE(wrongType);
  EXPECT_NE(wrongType.Message.find("does not fit"), std::string::npos) << wrongType.Message;
  EXPECT_THROW(AssignEvent(g, "OnChange", std::any(TOnValue([](TComponent*, int) {}))), PropertyError);
  EXPECT_THROW(AssignEvent(g, "Caption", std::any()), PropertyError);
  EXPECT_TRUE(IsEventAssigned(g, "OnChange"));  // refused bindings leave the old one

  // nil unbinds the event, and an unassigned event is not written.
  ASSERT_TRUE(ReadComponent(g, "object G1: TGauge\n  OnChange = nil\nend\n", &handlers));
  EXPECT_FALSE(IsEventAssigned(g, "OnChange"));
  EXPECT_EQ(WriteComponent(g).find("OnChange"), std::string::npos);

  // Bound in code without a name: assigned, but nothing to store.
  AssignEvent(g, "OnChange", std::any(TOnNotify([&](TComponent*) { ++calls; })));
  g.Change();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(WriteComponent(g).find("OnChange"), std::string::npos);
}

// ---- stored descriptions ----

TEST(StoredDescription, RoundTripKeepsEveryValue) {
  TGauge g(nullptr);
  g.setName("Gauge1");
  g.Max = 200;
  g.Position = 150;  // readable only after Max: checks that the published order is kept
  g.Visible = true;
  g.Caption = std::string("It's\r\nline two \x01\xE4 end");
  g.Small = 255;
  g.Pen.Width = -7;
  g.Pen.Color = TColor::clBlue;
  g.Lines = {"3", "a, b)", "", "it's"};
  TEventHandlers handlers;
  handlers.Add<TOnNotify>("GaugeChanged", [](TComponent*) {});
  // Giving the handler's name lets WriteComponent write "OnChange = GaugeChanged" back out.
  AssignEvent(g, "OnChange", *handlers.Find("GaugeChanged"), "GaugeChanged");

  const std::string text = WriteComponent(g);
  // Quotes inside a string are doubled. Control and non-ASCII bytes leave the quotes as #code: \r
  // is #13, \n is #10, \x01 is #1 and \xE4 is #228. Properties appear in table order, Pen as a
  // brace block and Lines as a parenthesised list.
  EXPECT_EQ(text,
            "object Gauge1: TGauge\n"
            "  Max = 200\n"
            "  Position = 150\n"
            "  Visible = True\n"
            "  Caption = 'It''s'#13#10'line two '#1#228' end'\n"
            "  Small = 255\n"
            "  Pen = {\n"
            "    Width = -7\n"
            "    Color = clBlue\n"
            "  }\n"
            "  Lines = ('3', 'a, b)', '', 'it''s')\n"
            "  OnChange = GaugeChanged\n"
            "end\n");

  TGauge back(nullptr);
  TStoreResult r = ReadComponent(back, text, &handlers);
  ASSERT_TRUE(r) << r.Message;
  EXPECT_EQ(back.getName(), "Gauge1");
  EXPECT_EQ(back.Max, 200);
  EXPECT_EQ(back.Position, 150);
  EXPECT_TRUE(back.Visible);
  EXPECT_EQ(back.Caption, g.Caption);
  EXPECT_EQ(back.Small, 255);
  EXPECT_EQ(back.Pen.Width, -7);
  EXPECT_EQ(back.Pen.Color, TColor::clBlue);
  EXPECT_EQ(back.Lines, g.Lines);
  EXPECT_TRUE(IsEventAssigned(back, "OnChange"));
  // Writing what was read gives the same text back.
  EXPECT_EQ(WriteComponent(back), text);
}

TEST(StoredDescription, WritersRunInTheStoredOrder) {
  TGauge maxFirst(nullptr);
  // A header with no component name is accepted. Max 10 is written first, so Position 50 is
  // clamped to 10.
  ASSERT_TRUE(ReadComponent(maxFirst, "object TGauge\n  Max = 10\n  Position = 50\nend\n"));
  EXPECT_EQ(maxFirst.Position, 10);

  TGauge positionFirst(nullptr);
  ASSERT_TRUE(ReadComponent(positionFirst, "object TGauge\n  Position = 50\n  Max = 10\nend\n"));
  EXPECT_EQ(positionFirst.Position, 50);
  EXPECT_EQ(positionFirst.Max, 10);
}

TEST(StoredDescription, TolerantOfLayoutAndCase) {
  TBigGauge g(nullptr);
  // Accepts comment lines, CRLF endings, blank lines, any case in keywords, class and property
  // names and enum values, an explicit + sign, and extra spaces in lists.
  TStoreResult r = ReadComponent(g,
                                 "// a comment\r\n"
                                 "OBJECT  Big :  tbiggauge\r\n"
                                 "\r\n"
                                 "   visible=true\r\n"
                                 "   unit = 'kW'\r\n"
                                 "   pen = {\r\n"
                                 "      color = CLGREEN\r\n"
                                 "   }\r\n"
                                 "   Small = +12\r\n"
                                 "   lines = ( '1' ,'2'#13 )\r\n"
                                 "END\r\n");
  ASSERT_TRUE(r) << r.Message;
  EXPECT_EQ(g.getName(), "Big");
  EXPECT_TRUE(g.Visible);
  EXPECT_EQ(g.Unit, "kW");
  EXPECT_EQ(g.Pen.Color, TColor::clGreen);
  EXPECT_EQ(g.Small, 12);
  EXPECT_EQ(g.Lines, (std::vector<std::string>{"1", "2\r"}));
  // An empty list clears Lines.
  ASSERT_TRUE(ReadComponent(g, "object TBigGauge\n  Lines = ()\nend\n"));
  EXPECT_TRUE(g.Lines.empty());
}

TEST(StoredDescription, BadInputIsReportedAtItsLineAndChangesNothing) {
  struct Case {
    const char* body;  // lines between the header and 'end'
    int line;          // expected line of the error (the header is line 1)
    const char* says;
  } cases[] = {
      {"  Captoin = 'x'\n", 3, "unknown property Captoin of TGauge"},
      {"  Pen = {\n    Colour = clRed\n  }\n", 4, "unknown property Colour of TPen"},
      {"  Pen = {\n    Color = clPink\n  }\n", 4, "expected one of clRed clGreen clBlue"},
      {"  Small = 256\n", 3, "out of range 0..255"},
      {"  Max = 2147483648\n", 3, "out of range"},
      {"  Max = 99999999999999999999\n", 3, "number out of range"},
      {"  Max = 12abc\n", 3, "bad number"},
      {"  Max = 'ten'\n", 3, "expected an integer"},
      {"  Visible = Yes\n", 3, "expected True or False"},
      {"  Caption = 42\n", 3, "expected a quoted string"},
      {"  Caption = 'open\n", 3, "unterminated string"},
      {"  Caption = 'a'#300\n", 3, "bad character code"},
      {"  Caption = 'a' 'b'\n", 3, "unexpected character"},
      {"  Version = 'Gauge 2.0'\n", 3, "read-only"},
      {"  Lines = 'one'\n", 3, "expected a list"},
      {"  Lines = ('a' 'b')\n", 3, "expected ',' or ')'"},
      {"  Lines = ('a',\n", 3, "expected a string in the list"},
      {"  Lines = ('a', 7)\n", 3, "expected a string in the list"},
      {"  Lines = ('a') x\n", 3, "text after the end of the list"},
      {"  Caption = ('a')\n", 3, "expected a quoted string"},
      {"  OnChange = NoSuchHandler\n", 3, "no handler named NoSuchHandler"},
      {"  OnChange = 'x'\n", 3, "takes the name of a handler"},
      {"  Pen = clRed\n", 3, "is an object"},
      {"  Max = {\n  }\n", 3, "is not an object"},
      {"  Max 10\n", 3, "expected 'Name = Value'"},
      {"  = 10\n", 3, "bad property name"},
      {"  Max =\n", 3, "missing value"},
      {"  Pen = {\n    Width = 2\nend\n", 5, "where '}' was expected"},
      {"  Pen = {\n    object P1: TPanel\n    end\n  }\n", 4, "inside a nested object"},
      {"  object X1: TNoSuchClass\n  end\n", 3, "unknown class TNoSuchClass"},
      {"}\n", 3, "where 'end' was expected"},
  };
  for (const Case& c : cases) {
    TGauge g(nullptr);
    g.setName("Keep");
    // The first line is good: checking before writing means it is not applied either.
    const std::string text = std::string("object G: TGauge\n  Caption = 'changed'\n") + c.body + "end\n";
    TStoreResult r = ReadComponent(g, text);
    EXPECT_FALSE(r) << c.body;
    EXPECT_EQ(r.Line, c.line) << c.body << r.Message;
    EXPECT_NE(r.Message.find(c.says), std::string::npos) << c.body << " -> " << r.Message;
    // rfind with position 0 tests that the message starts with "line N: ".
    EXPECT_EQ(r.Message.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << r.Message;
    EXPECT_EQ(g.Caption, "") << c.body;
    EXPECT_EQ(g.getName(), "Keep") << c.body;
  }
}

TEST(StoredDescription, BadFramingIsReported) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "no object"},
      {"// only a comment\n", "no object"},
      {"Max = 3\n", "expected 'object Name: Class'"},
      {"object G: TGauge\n  Max = 3\n", "missing 'end'"},
      {"object G: TGauge\nend\nobject H: TGauge\nend\n", "text after the end"},
      {"object G: TPanel\nend\n", "stored class TPanel is not the component's class TGauge"},
      {"object 1G: TGauge\nend\n", "bad component name"},
      {"object G: \nend\n", "bad class name"},
  };
  for (const Case& c : cases) {
    TGauge g(nullptr);
    TStoreResult r = ReadComponent(g, c.text);
    EXPECT_FALSE(r) << c.text;
    EXPECT_NE(r.Message.find(c.says), std::string::npos) << c.text << " -> " << r.Message;
  }

  // 200 nested Pen blocks go past the reader's nesting limit, which is reported rather than
  // recursed into.
  std::string deep = "object G: TGauge\n";
  for (int i = 0; i < 200; ++i) deep += "  Pen = {\n";
  TGauge g(nullptr);
  TStoreResult r = ReadComponent(g, deep);
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message.find("nested too deeply"), std::string::npos) << r.Message;
}

TEST(StoredDescription, FailingWriterIsReportedNotThrown) {
  TFussy f(nullptr);
  TStoreResult r = ReadComponent(f, "object TFussy\n  Odd = 3\n  Odd = 4\nend\n");
  EXPECT_FALSE(r);
  EXPECT_EQ(r.Line, 3);
  EXPECT_NE(r.Message.find("writing Odd failed: even"), std::string::npos) << r.Message;
  EXPECT_EQ(f.Odd, 3);  // a writer's own refusal comes only when writing: earlier lines stay written
}

// ---- registry and owned components ----

class Registered : public ::testing::Test {
 protected:
  // TGauge and TPanel go on the "Test" page. TBigGauge is registered as a class but placed on no
  // page.
  void SetUp() override {
    RegisterComponents("Test", {TComponentClass::Of<TGauge>("TGauge"), TComponentClass::Of<TPanel>("TPanel")});
    RegisterClass(TComponentClass::Of<TBigGauge>("TBigGauge"));
  }
  void TearDown() override {
    // TFussy is included because one test adds it to the page.
    for (const char* n : {"TGauge", "TPanel", "TBigGauge", "TFussy"}) UnregisterClass(n);
  }
};

TEST_F(Registered, PalettePagesKeepRegistrationOrderWithoutDuplicates) {
  // Registering TPanel a second time adds no duplicate. TFussy is appended after the classes
  // already on the page.
  RegisterComponents("Test", {TComponentClass::Of<TPanel>("TPanel"), TComponentClass::Of<TFussy>("TFussy")});
  EXPECT_EQ(PaletteClasses("Test"), (std::vector<std::string>{"TGauge", "TPanel", "TFussy"}));
  const auto pages = PalettePages();
  EXPECT_NE(std::find(pages.begin(), pages.end(), "Test"), pages.end());
  EXPECT_TRUE(PaletteClasses("NoSuchPage").empty());
  EXPECT_NE(FindClass("TBigGauge"), nullptr);  // known, but on no page
  EXPECT_EQ(PaletteClasses("Test").size(), 3u);

  // Unregistering removes the class from name lookup, which ignores case, and from its palette
  // page.
  UnregisterClass("TPanel");
  EXPECT_EQ(FindClass("tpanel"), nullptr);
  EXPECT_EQ(PaletteClasses("Test"), (std::vector<std::string>{"TGauge", "TFussy"}));
}

TEST_F(Registered, CreateByClassNameWithAnOwner) {
  TPanel owner(nullptr);
  ASSERT_NE(FindClass("tgauge"), nullptr);
  // Creating by class name with an owner adds the new component to that owner's list.
  TComponent* c = CreateComponentOf("TBigGauge", owner);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->ClassName(), "TBigGauge");
  EXPECT_EQ(c->Owner(), &owner);
  EXPECT_EQ(owner.ComponentCount(), 1u);
  // An unknown class gives nullptr and adds nothing to the owner.
  EXPECT_EQ(CreateComponentOf("TNoSuchClass", owner), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1u);
  // Without an owner, the component gets no owner.
  auto unowned = CreateComponentOf("TGauge");
  ASSERT_NE(unowned, nullptr);
  EXPECT_EQ(unowned->Owner(), nullptr);
}

TEST_F(Registered, OwnedComponentsAreStoredCreatedAndReused) {
  TPanel form(nullptr);
  form.setName("Form1");
  auto* g = form.CreateComponent<TGauge>();
  g->setName("Gauge1");
  g->Max = 7;
  auto* big = form.CreateComponent<TBigGauge>();
  big->setName("Big1");
  big->Unit = "A";
  const std::string text = WriteComponent(form);
  // Owned components are nested two spaces deeper than their owner, with their own properties two
  // spaces further still.
  EXPECT_NE(text.find("  object Gauge1: TGauge\n    Max = 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  object Big1: TBigGauge\n"), std::string::npos) << text;

  TPanel copy(nullptr);
  ASSERT_TRUE(ReadComponent(copy, text));
  ASSERT_EQ(copy.ComponentCount(), 2u);
  EXPECT_EQ(dynamic_cast<TGauge*>(copy.FindComponent("Gauge1"))->Max, 7);
  EXPECT_EQ(dynamic_cast<TBigGauge*>(copy.FindComponent("Big1"))->Unit, "A");
  EXPECT_EQ(WriteComponent(copy), text);

  // Read again: the existing children take the values, none is added.
  ASSERT_TRUE(ReadComponent(copy, "object Form1: TPanel\n  object Gauge1: TGauge\n    Max = 9\n  end\nend\n"));
  EXPECT_EQ(copy.ComponentCount(), 2u);
  EXPECT_EQ(dynamic_cast<TGauge*>(copy.FindComponent("Gauge1"))->Max, 9);

  // An existing child of another class is not overwritten.
  TStoreResult r = ReadComponent(copy, "object Form1: TPanel\n  object Gauge1: TPanel\n  end\nend\n");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message.find("not the component's class"), std::string::npos) << r.Message;
}

TEST_F(Registered, ReadNewComponentCreatesOrFreesAgain) {
  TPanel owner(nullptr);
  TStoreResult r;
  // Creates the stored class under the owner and reads it. On failure, r describes the error and
  // the result is nullptr.
  TComponent* c = ReadNewComponent("object G7: TGauge\n  Max = 3\nend\n", owner, r);
  ASSERT_NE(c, nullptr) << r.Message;
  EXPECT_EQ(c->getName(), "G7");
  EXPECT_EQ(dynamic_cast<TGauge*>(c)->Max, 3);
  EXPECT_EQ(owner.ComponentCount(), 1u);

  EXPECT_EQ(ReadNewComponent("object G8: TGauge\n  Max = x\nend\n", owner, r), nullptr);
  EXPECT_FALSE(r);
  // An owner may not hold two components named G7, so this read is refused.
  EXPECT_EQ(ReadNewComponent("object G7: TGauge\nend\n", owner, r), nullptr);  // name taken
  EXPECT_NE(r.Message.find("already exists"), std::string::npos) << r.Message;
  EXPECT_EQ(ReadNewComponent("object G9: TUnknown\nend\n", owner, r), nullptr);
  EXPECT_NE(r.Message.find("unknown class TUnknown"), std::string::npos) << r.Message;
  // Each failed read freed the component it had created, so only G7 remains.
  EXPECT_EQ(owner.ComponentCount(), 1u);  // the failed ones were freed again
}

}  // namespace
}  // namespace zov::platform
