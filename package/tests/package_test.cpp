#include "package/ZovPackage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "platform/Bitmap16.h"
#include "platform/ClassRegistry.h"
#include "platform/Component.h"

namespace zov {
namespace {

// The ten classes on the page "ZOV" in the palette's order, each with its palette bitmap; the
// eight of the protocol library can be created by name, the two controls are widgets.
TEST(Package, RegistersTheTenClassesWithTheirPaletteBitmaps) {
  zov_package_register();
  package::Register();  // again: harmless
  struct Case {
    const char *className, *bitmap;
    bool component;
  };
  const std::vector<Case> cases{
      {"TAnsi", "TANSI", true},       {"tIbs", "TIBS", true},
      {"tQbx7", "TQBX7", true},       {"TIp", "TIP", true},
      {"TCan", "TCAN", true},         {"tPBS", "TPBS", true},
      {"tOffline", "TOFFLINE", true}, {"TProtSel", "TPROTSEL", true},
      {"TZovuvGlyphButton", "TREVURIDOROVIVODI", false}, {"TSevenSeg", "TSEVENSEG", false},
  };
  std::vector<std::string> expectedOrder;
  for (const Case& c : cases) expectedOrder.push_back(c.className);
  EXPECT_EQ(platform::PaletteClasses("ZOV"), expectedOrder);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    const auto bytes = platform::FindBitmapResource(c.bitmap);
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[28], 4);
    const QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()), "BMP");
    EXPECT_EQ(img.size(), QSize(24, 24));
    const auto made = platform::CreateComponentOf(c.className);
    if (c.component) {
      ASSERT_TRUE(made);
      EXPECT_EQ(std::string(made->ClassName()), c.className);
    } else {
      EXPECT_FALSE(made);
    }
  }
  for (const char* glyph : {"GLOK", "GLCANCEL", "GLHELP", "GLYES", "GLNO", "GLCLOSE", "GLABORT", "GLRETRY",
                            "GLIGNORE", "GLALL", "GLNONE"})
    EXPECT_TRUE(platform::FindBitmapResource(glyph)) << glyph;
}

// Qt 6 builds the release "Wendrel"; Qt 5 "Brasmore", whose UDP endpoint tells the byte count.
TEST(Package, ReleaseMatchesTheQtVersionAndTheUdpForm) {
  EXPECT_EQ(std::string(package::Release()), ZOV_RELEASE);
  EXPECT_EQ(std::string(zov_package_release()), ZOV_RELEASE);
  EXPECT_EQ(std::string(ZOV_RELEASE) == "Brasmore", QT_VERSION_MAJOR == 5);
  EXPECT_EQ(bool(ZOV_UDP_COUNTED_READ), QT_VERSION_MAJOR == 5);
}

// A host that loads the package by name finds its entry points and its description there.
TEST(Package, LoadedByNameItDescribesItselfAndRegisters) {
  void* lib = dlopen(ZOV_PACKAGE_FILE, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  using TText = const char* (*)();
  const auto description = reinterpret_cast<TText>(dlsym(lib, "zov_package_description"));
  ASSERT_NE(description, nullptr) << "zov_package_description";
  EXPECT_STREQ(description(), "ZOV Components");
  const auto release = reinterpret_cast<TText>(dlsym(lib, "zov_package_release"));
  ASSERT_NE(release, nullptr);
  EXPECT_STREQ(release(), ZOV_RELEASE);
  EXPECT_NE(dlsym(lib, "zov_package_register"), nullptr);
  dlclose(lib);
}

}  // namespace
}  // namespace zov
