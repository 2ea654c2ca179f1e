/*
 * Checks that Register() puts eight component classes on the "ZOV" palette in a fixed order, even
 * when called twice, and leaves tCustomZovProt and TAnsiProp unregistered. It also checks that
 * each name creates an owned component of that class and has its own 24 by 24, 4-bit bitmap
 * resource under the upper-cased class name.
 */
#include "protocol/selector/Register.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/Bitmap16.h"
#include "platform/ClassRegistry.h"
#include "platform/Component.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

// Reads `bytes` bytes from offset `at` as little-endian, starting from the highest byte; for
// example {0x18, 0, 0, 0} gives 24. b.at throws if the field runs past the end.
uint32_t le(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}

TEST(Register, PutsTheComponentsOnTheZovPageInOrder) {
  Register();
  Register();  // again: nothing is doubled
  const std::vector<std::string> expected{"TAnsi", "tIbs", "tQbx7", "TIp", "TCan", "tPBS", "tOffline", "TProtSel"};
  EXPECT_EQ(pf::PaletteClasses("ZOV"), expected);
  EXPECT_EQ(pf::FindClass("tCustomZovProt"), nullptr);
  EXPECT_EQ(pf::FindClass("TAnsiProp"), nullptr);

  // Each registered name creates a component of exactly that class, owned by the given owner.
  pf::TComponent owner(nullptr);
  for (const std::string& name : expected) {
    pf::TComponent* c = pf::CreateComponentOf(name, owner);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->ClassName(), name);
    EXPECT_EQ(c->Owner(), &owner);
  }
  EXPECT_EQ(owner.ComponentCount(), expected.size());
}

TEST(Register, GivesEachClassA24By24SixteenColourBitmapNamedInCapitals) {
  Register();
  std::set<std::vector<uint8_t>> pictures;
  for (const std::string& cls : pf::PaletteClasses("ZOV")) {
    std::string name = cls;
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    SCOPED_TRACE(name);
    const auto bmp = pf::FindBitmapResource(name);
    ASSERT_NE(bmp, nullptr);
    // 54 bytes hold the 14-byte BMP file header and the 40-byte info header, which contain the
    // width, height and bit-count fields checked below.
    ASSERT_GE(bmp->size(), 54u);
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');
    EXPECT_EQ(le(*bmp, 18, 4), 24u) << "width";
    EXPECT_EQ(le(*bmp, 22, 4), 24u) << "height";
    EXPECT_EQ(le(*bmp, 28, 2), 4u) << "bits per pixel: 16 colours";
    pictures.insert(*bmp);
  }
  // The set drops identical byte vectors, so a count of 8 means that no two classes share a
  // picture.
  EXPECT_EQ(pictures.size(), 8u) << "every class has a picture of its own";
}

}  // namespace
