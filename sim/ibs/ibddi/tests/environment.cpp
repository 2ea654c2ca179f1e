// A program that links nothing of the simulation: the driver loads the stand-in by name, and the
// devices come from ZOV_SIM_IBS, read when the library is loaded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/DynamicLibrary.h"
#include "protocol/ibs/Ibs.h"

using namespace zov;

TEST(IbsEnvironment, DevicesNamedInTheEnvironmentServeRequests) {
  ::setenv("ZOV_SIM_IBS", "pcp,loop,io", 1);
  platform::SetLibrarySearchDir(ZOV_IBDDI_DIR);
  tIbs drv(nullptr);
  ASSERT_EQ(drv.OpenLine(), 0);
  EXPECT_EQ(drv.devCount(), 3);
  EXPECT_EQ(drv.device(2).Conn, TPCPConnection::ConEst);
  EXPECT_EQ(drv.device(3).Conn, TPCPConnection::ConLoop);
  EXPECT_EQ(drv.device(4).Conn, TPCPConnection::ConUnavail);

  TServRec rec;
  rec.modify<TSrvParamWord>([](TSrvParamWord& p) { p.Address = 1; });
  for (int32_t invAdr : {2, 3}) {
    TRecTel tel;
    EXPECT_EQ(drv.WaitRdReq(invAdr, -1, rec, tel), 0);
    EXPECT_EQ(tel.Ack, 0) << "inverter " << invAdr;
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500) << "the sample's parameter 1, inverter " << invAdr;
  }
  TServRec pd;
  pd.modify<TSrvPd16>([](TSrvPd16& p) {
    p.PD1 = 11;
    p.PD2 = -22;
  });
  TRecTel tel;
  EXPECT_EQ(drv.WaitWrReq(4, 49, pd, tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvPd16>().PD2, -22) << "the io device's inputs follow its outputs";
  EXPECT_EQ(drv.CloseLine(), 0);
}
