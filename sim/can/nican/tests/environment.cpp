// A program that links nothing of the simulation: the CAN driver loads the stand-in by name, and
// the nodes come from ZOV_SIM_CAN, read when the library is loaded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/DynamicLibrary.h"
#include "protocol/can/Can.h"

using namespace zov;

TEST(CanEnvironment, NodesNamedInTheEnvironmentServeRequests) {
  ::setenv("ZOV_SIM_CAN", "3,5", 1);
  platform::SetLibrarySearchDir(ZOV_NICAN_DIR);
  TCan drv(nullptr);
  drv.setTimeOut(200);
  ASSERT_EQ(drv.OpenLine(), 0);
  TServRec rec;
  rec.modify<TSrvParamWord>([](TSrvParamWord& p) { p.Address = 1; });
  for (int32_t invAdr : {3, 5}) {
    TRecTel tel;
    EXPECT_EQ(drv.WaitRdReq(invAdr, -1, rec, tel), 0);
    EXPECT_EQ(tel.Ack, 0) << "inverter " << invAdr;
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500) << "the sample's parameter 1, inverter " << invAdr;
  }
  drv.setRetryCnt(1);
  TRecTel tel;
  EXPECT_EQ(drv.WaitRdReq(4, -1, rec, tel), 0);
  EXPECT_EQ(tel.Ack, rc::Timeout) << "no node for inverter 4";
  EXPECT_EQ(drv.CloseLine(), 0);
}
