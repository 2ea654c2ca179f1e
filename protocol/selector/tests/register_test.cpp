#include "protocol/selector/Register.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/Component.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

TEST(Register, PutsTheComponentsOnTheZovPageInOrder) {
  Register();
  Register();  // again: nothing is doubled
  const std::vector<std::string> expected{"TAnsi", "tQbx7", "TIp", "TCan", "tOffline", "TProtSel"};
  EXPECT_EQ(pf::PaletteClasses("ZOV"), expected);
  EXPECT_EQ(pf::FindClass("tCustomZovProt"), nullptr);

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

}  // namespace
