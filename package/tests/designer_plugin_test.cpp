// The designer plugin as the designer meets it: loaded from its file, its widgets created through
// it, their properties read and written through the meta-object.
#include <gtest/gtest.h>

#include <QIcon>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <string>
#include <vector>

#include "support/MetaKeys.h"
#include "support/QtTestApp.h"

namespace {

using zov::test::KeysOf;
using zov::test::WriteByKeys;

// Loads the plugin file once per process. The loader is static, so the plugin stays loaded across
// tests and later calls reuse it. A failed load is recorded as a test failure but the function
// still returns, and the cast then gives nullptr, which each caller's ASSERT_NE stops on.
QDesignerCustomWidgetCollectionInterface* LoadPlugin() {
  static QPluginLoader loader(QStringLiteral(ZOV_DESIGNER_PLUGIN));
  if (!loader.load()) ADD_FAILURE() << loader.errorString().toStdString();
  return qobject_cast<QDesignerCustomWidgetCollectionInterface*>(loader.instance());
}

TEST(DesignerPlugin, OffersBothControlsInTheGroupZov) {
  QDesignerCustomWidgetCollectionInterface* plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  // One expected control: its class name and header, the size it has right after creation (the
  // same numbers as the geometry in the plugin's DomXml), and the properties the designer's
  // property editor must be able to show and change.
  struct Case {
    const char *name, *include;
    QSize size;
    std::vector<const char*> properties;
  };
  const std::vector<Case> cases{
      {"zov::TZovuvGlyphButton", "controls/CorGlBtn.h", {75, 25}, {"GlyphKind", "GlyphWidth", "text", "default"}},
      {"zov::TSevenSeg", "controls/usevseg.h", {70, 100},
       {"SegmentWidth", "SegmentSpace", "DisplayDot", "Oblique", "BackColor", "OnColor", "OffColor",
        "DisplaySegments", "DisplayValue", "BorderStyle"}},
  };
  const auto widgets = plugin->customWidgets();
  // The cases are matched by index. The collection must therefore list the glyph button first and
  // the digit second, in the order the plugin's constructor appends them.
  ASSERT_EQ(widgets.size(), 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    QDesignerCustomWidgetInterface* w = widgets[static_cast<int>(i)];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w->name().toStdString(), c.name);
    EXPECT_EQ(w->group().toStdString(), "ZOV");
    EXPECT_EQ(w->includeFile().toStdString(), c.include);
    EXPECT_FALSE(w->isContainer());
    EXPECT_TRUE(w->domXml().contains(QStringLiteral("class=\"%1\"").arg(QLatin1String(c.name))));
    // The icon must render at 24 by 24 with real pixels; an empty icon would give a null image on
    // the next line.
    EXPECT_EQ(w->icon().pixmap(24, 24).toImage().size(), QSize(24, 24));
    EXPECT_FALSE(w->icon().pixmap(24, 24).toImage().isNull());

    // The form lives on the stack and, as parent, deletes the created widget at the end of each
    // pass.
    QWidget form;
    QWidget* made = w->createWidget(&form);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parentWidget(), &form);
    EXPECT_EQ(std::string(made->metaObject()->className()), c.name);
    EXPECT_EQ(made->size(), c.size);
    for (const char* property : c.properties) {
      // indexOfProperty gives -1 for an unknown name, and property(-1) is an invalid
      // QMetaProperty, which the next line reports together with the property's name.
      const QMetaProperty p = made->metaObject()->property(made->metaObject()->indexOfProperty(property));
      ASSERT_TRUE(p.isValid()) << property;
      EXPECT_TRUE(p.isWritable()) << property;
      EXPECT_TRUE(p.isDesignable()) << property;
    }
  }
}

TEST(DesignerPlugin, PropertiesOfTheCreatedControlsAreEditable) {
  QDesignerCustomWidgetCollectionInterface* plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  QWidget form;
  QWidget* button = plugin->customWidgets()[0]->createWidget(&form);
  QWidget* digit = plugin->customWidgets()[1]->createWidget(&form);
  ASSERT_TRUE(button && digit);

  // The glyph comes from the package's own bitmaps.
  ASSERT_TRUE(WriteByKeys(*button, "GlyphKind", "glOK"));
  EXPECT_EQ(KeysOf(*button, "GlyphKind"), "glOK");
  EXPECT_EQ(button->property("GlyphWidth").toInt(), 18);
  ASSERT_TRUE(WriteByKeys(*button, "GlyphKind", "glNone"));
  EXPECT_EQ(button->property("GlyphWidth").toInt(), 0);

  // DisplaySegments and DisplayValue are two views of one state. Flags written to one are read
  // back through the other, in both directions. A freshly created digit shows no segment flags.
  EXPECT_EQ(KeysOf(*digit, "DisplaySegments"), "");
  ASSERT_TRUE(WriteByKeys(*digit, "DisplaySegments", "segUM|segUR|segLR"));
  EXPECT_EQ(digit->property("DisplayValue").toInt(), 0x8F);
  // setProperty returns true only for a declared property whose write succeeded.
  ASSERT_TRUE(digit->setProperty("DisplayValue", 0));
  EXPECT_EQ(KeysOf(*digit, "DisplaySegments"), "segUM|segUL|segLL|segLM|segLR|segUR|segMM|segPoint");
  ASSERT_TRUE(WriteByKeys(*digit, "BorderStyle", "bsToolWindow"));
  EXPECT_EQ(KeysOf(*digit, "BorderStyle"), "bsToolWindow");
  ASSERT_TRUE(digit->setProperty("OnColor", QColor(0, 255, 0)));
  EXPECT_EQ(digit->property("OnColor").value<QColor>(), QColor(0, 255, 0));
}

}  // namespace
