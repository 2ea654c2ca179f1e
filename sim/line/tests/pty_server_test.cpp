// The DIN 66019 II driver on a pseudo-terminal served by PtyServer: the termios path end to end.
#include <gtest/gtest.h>

#include "platform/serial/ComPortMap.h"
#include "protocol/ansi/Ansi.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/model/InverterModel.h"
#include "sim/line/PtyServer.h"

using namespace zov;
using namespace zov::sim;

TEST(PtyServerTest, TheDriverReadsAndWritesThroughAPseudoTerminal) {
  InverterModel model;
  InverterModel::fillSample(model);
  AnsiResponder responder;
  // Station 7 is the one the driver's requests below address.
  responder.serve(7, model);
  PtyServer pty(responder);
  ASSERT_FALSE(pty.slavePath().empty());
  // Points the port map at the slave path so the driver's Com9 opens the pseudo-terminal; the
  // entry is emptied again at the end.
  platform::SetComPortPath(8, pty.slavePath());

  TAnsi drv(nullptr);
  drv.setComport(TComPort::Com9);
  drv.setBaudrate(TBaudRate::B_9600);
  drv.setTimeOut(500);
  ASSERT_EQ(drv.OpenLine(), 0);
  TServRec rec;
  rec.modify<TSrvValueMask>([](auto& l) {
    l.Address = 2;
    l.SetMask = 1;
    l.Data = 321;
  });
  TRecTel tel;
  // Writing 321 to address 2 and reading it back shows the value made the round trip through the
  // terminal in both directions.
  ASSERT_EQ(drv.WaitWrReq(7, 0, rec, tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  ASSERT_EQ(drv.WaitRdReq(7, 0, rec, tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 321);
  EXPECT_EQ(drv.CloseLine(), 0);
  platform::SetComPortPath(8, {});
}
