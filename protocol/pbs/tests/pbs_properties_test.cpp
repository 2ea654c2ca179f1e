// The Profibus driver's published properties: names in their order, and a stored description read
// back through the writers (SlaveList normalised on the way in).
#include <gtest/gtest.h>

#include "platform/ComponentText.h"
#include "platform/PropertyTable.h"
#include "protocol/pbs/Pbs.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

TEST(PbsProperties, PublishesBaudrateMasteraddrSlaveListAndVersionAfterTheBase) {
  tPBS drv(nullptr);
  std::vector<std::string> names;
  for (const pf::PropertyInfo* p : drv.Properties()->All()) names.push_back(p->Name);
  // The whole vector is compared, so both the names and their order count: the four inherited
  // properties come first, then the driver's own.
  EXPECT_EQ(names, (std::vector<std::string>{"TimeOut", "RetryCnt", "OnReqAvail", "OnRspAvail", "Baudrate",
                                             "Masteraddr", "SlaveList", "Version"}));
  // ASSERT stops the test if parsing fails, since every check below reads what this text stored.
  ASSERT_TRUE(pf::ReadComponent(drv, "object tPBS\n  TimeOut = 110\n  Baudrate = B_1M5\n  Masteraddr = 2\n"
                                     "  SlaveList = ('9', ' 3', 'x')\n  Version = 'other'\nend\n"));
  EXPECT_EQ(drv.getTimeOut(), 110);
  EXPECT_EQ(drv.getBaudRate(), TPbsBaudRate::B_1M5);
  EXPECT_EQ(drv.getMasterAddr(), 2);
  // The stored ('9', ' 3', 'x') comes back trimmed, without the non-number 'x', and in ascending
  // order.
  EXPECT_EQ(drv.getSlaveList(), (std::vector<std::string>{"3", "9"}));
  // The text gave 'other', but the property still reports the driver's own version.
  EXPECT_EQ(std::get<std::string>(pf::GetPropValue(drv, "Version")), drv.getVersion()) << "the writer ignores it";
  // The list read back through the property table is the same normalised one as the getter
  // returns.
  EXPECT_EQ(std::get<std::vector<std::string>>(pf::GetPropValue(drv, "SlaveList")),
            (std::vector<std::string>{"3", "9"}));
}

}  // namespace
