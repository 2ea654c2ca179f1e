#include "package/designer/ZovDesignerPlugin.h"

#include "controls/CorGlBtn.h"
#include "controls/usevseg.h"
#include "package/ZovPackage.h"
#include "package/designer/ControlDesignerInterface.h"

namespace zov::package {
namespace {

QString DomXml(const char* className, const char* name, int width, int height, const char* extra) {
  return QStringLiteral(R"(<ui language="c++"><widget class="%1" name="%2">)"
                        R"(<property name="geometry"><rect><x>0</x><y>0</y><width>%3</width>)"
                        R"(<height>%4</height></rect></property>%5</widget></ui>)")
      .arg(QLatin1String(className), QLatin1String(name))
      .arg(width)
      .arg(height)
      .arg(QLatin1String(extra));
}

}  // namespace

TZovDesignerPlugin::TZovDesignerPlugin(QObject* parent) : QObject(parent) {
  Register();  // the palette bitmaps and the glyph bitmaps the controls read
  // The designer takes the widgets it asks for into its form's ownership, so they are made with a
  // parent (Qt's ownership), and the interfaces are children of this plugin object.
  FWidgets.append(new TControlDesignerInterface(
      {QStringLiteral("zov::TZovuvGlyphButton"), QStringLiteral("controls/CorGlBtn.h"),
       QStringLiteral("TREVURIDOROVIVODI"), QStringLiteral("Push button with a glyph left of its caption"),
       DomXml("zov::TZovuvGlyphButton", "ZovuvGlyphButton", 75, 25,
              R"(<property name="text"><string>Button</string></property>)"),
       [](QWidget* p) -> QWidget* { return new TZovuvGlyphButton(p); }},
      this));
  FWidgets.append(new TControlDesignerInterface(
      {QStringLiteral("zov::TSevenSeg"), QStringLiteral("controls/usevseg.h"), QStringLiteral("TSEVENSEG"),
       QStringLiteral("Seven-segment display digit with a decimal point"),
       DomXml("zov::TSevenSeg", "SevenSeg", 70, 100, ""), [](QWidget* p) -> QWidget* { return new TSevenSeg(p); }},
      this));
}

}  // namespace zov::package
