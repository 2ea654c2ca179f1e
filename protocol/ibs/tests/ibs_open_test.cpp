// Opening and closing the InterBus line on the stand-in board: library and nodes, the start
// sequence, the configuration, PCP connections, the process-data map and the parameter-loop check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "protocol/ibs/tests/support/IbsFixture.h"

using namespace zov;
using namespace zov::testsupport;
namespace pf = zov::platform;

namespace {

using IbsOpen = IbsFixture;

// A stopped bus gets AlarmStop, LoadConfiguration and StartDataTransfer first. Then come the
// ReadConfiguration header and one entry per device. The PCP device's entry is followed by
// SetPcpValue, PcpInitiate and PcpIdentify before the next entry is read. Two ReadMap messages end
// the opening, and two nodes stay open: mailbox and data.
TEST_F(IbsOpen, AStoppedBusIsStartedThenConfigurationAndMapAreRead) {
  addPcp();
  addIo();
  ASSERT_EQ(drv->OpenLine(), 0);
  const std::vector<std::string> expected = {
      "1303 0000", "0710 0001 0001", "0701 0000",
      "0309 0004 0001 0000 0000 0001",            // header
      "0309 0004 0001 0003 0001 0001",            // entry 1
      "0264 0004 0014 0001 0002 0080", "008B 0002 0002 0000", "0087 0001 0002",
      "0309 0004 0001 0003 0002 0001",            // entry 2
      "0327 0002 0000 0001", "0327 0002 0001 0004",
  };
  EXPECT_EQ(sentMessages(), expected);
  EXPECT_TRUE(SimControl::Running(1));
  EXPECT_TRUE(drv->getActiveState());
  EXPECT_EQ(SimControl::OpenNodeCount(), 2u);
}

// Only the start sequence is skipped. The two ReadConfiguration messages are the header and the
// entry of the single device.
TEST_F(IbsOpen, ARunningBusIsNotRestarted) {
  addIo();
  SimControl::SetRunning(1, true);
  ASSERT_EQ(drv->OpenLine(), 0);
  for (int code : {0x1303, 0x0710, 0x0701}) EXPECT_TRUE(sentMessages(code).empty()) << std::hex << code;
  EXPECT_EQ(sentMessages(0x0309).size(), 2u);
}

// Devices take addresses 2, 3 and 4. Addresses 0, 1, 5 and 255 report DevNo -1, no connection and
// InOffset -1. The in-offsets follow one another (0, then 8, then 12), so the loop device occupies
// 4 bytes.
TEST_F(IbsOpen, TheConfigurationFillsSlotsFromAddressTwoOn) {
  addPcp();
  addLoop();
  addIo(2);
  SimControl::SetConfigWord(1, 0x1234);
  open();
  EXPECT_EQ(drv->devCount(), 3);
  EXPECT_EQ(drv->cfgWord(), 0x1234);
  for (int empty : {0, 1, 5, 255}) {
    EXPECT_EQ(drv->device(empty).DevNo, -1) << empty;
    EXPECT_EQ(drv->device(empty).Conn, TPCPConnection::ConUnavail) << empty;
    EXPECT_EQ(drv->device(empty).InOffset, -1) << empty;
  }
  const TIbsDevice& pcp = drv->device(2);
  EXPECT_EQ(pcp.DevNo, 0x0100);
  EXPECT_EQ(pcp.IdCode, 0xE3);
  EXPECT_EQ(pcp.PDLen, 8);
  EXPECT_EQ(pcp.CommRef, 2);
  EXPECT_EQ(pcp.Conn, TPCPConnection::ConEst);
  EXPECT_EQ(pcp.InOffset, 0);
  EXPECT_EQ(pcp.OutOffset, 0);
  const TIbsDevice& loop = drv->device(3);
  EXPECT_EQ(loop.IdCode, 0xB3);
  EXPECT_EQ(loop.Conn, TPCPConnection::ConLoop);
  EXPECT_EQ(loop.InOffset, 8);
  EXPECT_EQ(loop.OutOffset, 8);
  const TIbsDevice& io = drv->device(4);
  EXPECT_EQ(io.PDLen, 2);
  EXPECT_EQ(io.InOffset, 12);
  EXPECT_EQ(io.CommRef, 0);
  EXPECT_EQ(io.Conn, TPCPConnection::ConUnavail);
}

// High byte 15 gives 2 * 15 = 30, which is kept. High byte 16 gives 32, which is above 31 and so
// becomes 0.
TEST_F(IbsOpen, ProcessDataLengthIsTwiceTheHighByteAndZeroAbove31) {
  addRaw(0x02, 30);  // high byte 15
  addRaw(0x02, 32);  // high byte 16
  open();
  EXPECT_EQ(drv->device(2).PDLen, 30);
  EXPECT_EQ(drv->device(3).PDLen, 0);
}

// The refused device keeps CommRef 0, and the reference it was offered goes to the next device.
TEST_F(IbsOpen, AFailedInitiateLeavesTheDeviceUnavailableAndItsReferenceToTheNext) {
  auto first = addPcp();
  addPcp();
  first->failInitiate(1, sim::IbsPcpDevice::InitiateFault::Negative);
  open();
  EXPECT_EQ(drv->device(2).Conn, TPCPConnection::ConUnavail);
  EXPECT_EQ(drv->device(2).CommRef, 0);
  EXPECT_EQ(drv->device(3).Conn, TPCPConnection::ConEst);
  EXPECT_EQ(drv->device(3).CommRef, 2) << "both devices are offered reference 2";
}

// A single abort during the initiate is followed by exactly one more, which then establishes the
// connection.
TEST_F(IbsOpen, AnAbortDuringTheInitiateIsAnsweredByOneMoreInitiate) {
  auto dev = addPcp();
  dev->failInitiate(1, sim::IbsPcpDevice::InitiateFault::Abort);
  open();
  EXPECT_EQ(dev->initiates(), 2);
  EXPECT_EQ(drv->device(2).Conn, TPCPConnection::ConEst);
  EXPECT_EQ(drv->device(2).CommRef, 2);
}

// A wrong vendor leaves the device unavailable. A refused Identify still leaves the connection
// established but without a reference. The third device gets reference 3.
TEST_F(IbsOpen, IdentityDecidesTheReference) {
  auto foreign = addPcp();
  auto mute = addPcp();
  addPcp();
  foreign->setVendor("XYZ Motors");
  mute->refuseNext(0x0087, {6, 5, 0});
  open();
  EXPECT_EQ(drv->device(2).Conn, TPCPConnection::ConUnavail) << "vendor prefix missing";
  EXPECT_EQ(drv->device(3).Conn, TPCPConnection::ConEst) << "Identify refused";
  EXPECT_EQ(drv->device(3).CommRef, 0);
  EXPECT_EQ(drv->device(4).CommRef, 3) << "the counter advanced for the confirmed Identify only";
}

// The opening waits at least 500 ms before giving up on the loop device. The read calls made
// during the opening are cleared from the log by the time it returns.
TEST_F(IbsOpen, ALoopDeviceThatNeverShowsTheIdentificationStaysUnavailable) {
  auto loop = addLoop();
  loop->setIdent(0x12345678);
  const uint64_t start = pf::NowMicros();
  open();
  EXPECT_EQ(drv->device(2).Conn, TPCPConnection::ConUnavail);
  EXPECT_GE(pf::NowMicros() - start, 500'000u) << "five reads 100 ms apart";
  EXPECT_EQ(SimControl::CallCount("DDI_DTI_ReadData"), 0) << "log cleared after the open";
}

// Card number 9 falls back to 1 and a time-out of 200 is cut to 55. Card 3 opens the IBB3N1 nodes,
// and the device attached to board 3 appears at address 2.
TEST_F(IbsOpen, CardNumberSelectsTheBoardsNodes) {
  drv->setCardNo(9);
  EXPECT_EQ(drv->getCardNo(), 1);
  drv->setCardNo(3);
  EXPECT_EQ(drv->getCardNo(), 3);
  drv->setTimeOut(200);
  EXPECT_EQ(drv->getTimeOut(), 55);
  addIo();  // on board 1 only
  SimControl::AttachDevice(3, std::make_shared<RawDevice>(0x02, 2));
  ASSERT_EQ(drv->OpenLine(), 0);
  std::vector<std::string> opened;
  for (const auto& e : SimControl::Log())
    if (e.text.starts_with("DDI_DevOpenNode")) opened.push_back(e.text);
  EXPECT_EQ(opened, (std::vector<std::string>{"DDI_DevOpenNode IBB3N1_M", "DDI_DevOpenNode IBB3N1_D"}));
  EXPECT_EQ(drv->device(2).IdCode, 0x02);
}

// A second OpenLine sends no message, and a CloseLine on a closed line returns NotOpen without
// side effects. The line can be opened again after a close.
TEST_F(IbsOpen, OpeningAnOpenLineAndClosingAClosedOneChangeNothing) {
  addIo();
  EXPECT_EQ(drv->CloseLine(), rc::NotOpen);
  open();
  EXPECT_EQ(drv->OpenLine(), rc::AlreadyOpen);
  EXPECT_TRUE(SimControl::Sent().empty());
  EXPECT_EQ(drv->CloseLine(), 0);
  EXPECT_EQ(SimControl::OpenNodeCount(), 0u);
  EXPECT_FALSE(drv->getActiveState());
  EXPECT_EQ(drv->CloseLine(), rc::NotOpen);
  EXPECT_EQ(drv->OpenLine(), 0) << "opened again";
}

// The directory holds only the 95-family file, so the NT default fails until the reported family
// changes.
TEST_F(IbsOpen, TheFamilyOfTheSystemChoosesTheLibraryFile) {
  addIo();
  pf::SetLibrarySearchDir(ZOV_IBDDI95_DIR);  // holds only the 95 family's file
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);
  pf::SetOsFamily(pf::OsFamily::Win95);
  EXPECT_EQ(drv->OpenLine(), 0);
}

// Sequence: a failed first opening releases the library, so the empty directory then fails too.
// After a successful opening the library is kept, so the empty directory no longer matters. A
// later failing opening (diagnostic 0x90) does not release a library it did not load.
TEST_F(IbsOpen, TheLibraryIsLoadedOnceAndAFailedFirstOpeningGivesItBack) {
  addIo();
  const std::string emptyDir = testing::TempDir() + "ibs_no_library";
  std::filesystem::create_directories(emptyDir);
  SimControl::SetDiagnostic(1, 0x00);
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);
  pf::SetLibrarySearchDir(emptyDir);
  SimControl::SetDiagnostic(1, -1);
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed) << "released after the failed opening: looked for again";

  pf::SetLibrarySearchDir(ZOV_IBDDI_DIR);
  ASSERT_EQ(drv->OpenLine(), 0);
  ASSERT_EQ(drv->CloseLine(), 0);
  pf::SetLibrarySearchDir(emptyDir);
  EXPECT_EQ(drv->OpenLine(), 0) << "kept from the first opening, not loaded again";
  EXPECT_EQ(drv->CloseLine(), 0);
  SimControl::SetDiagnostic(1, 0x90);
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);
  SimControl::SetDiagnostic(1, -1);
  EXPECT_EQ(drv->OpenLine(), 0) << "a failed later opening keeps the library it did not load";
}

// One way to make OpenLine fail; loadsLibrary is true when DDI_DevOpenNode was reached.
struct OpenFailure {
  const char* what;
  std::function<void()> arrange;
  bool loadsLibrary;  // the stand-in's nodes were asked for
};

// Each case starts from a reset board and a new driver. It must return OpenOrSendFailed, stay
// inactive and leave zero nodes open. The two library cases never reach DDI_DevOpenNode.
TEST_F(IbsOpen, EveryFailingStepFailsTheOpenAndLeavesNothingOpen) {
  const std::string emptyDir = testing::TempDir() + "ibs_no_library";
  std::filesystem::create_directories(emptyDir);
  const std::vector<OpenFailure> cases = {
      {"library missing", [&] { pf::SetLibrarySearchDir(emptyDir); }, false},
      {"entry point missing", [] { pf::SetLibrarySearchDir(ZOV_IBDDI_WITHOUT_WRITE_DIR); }, false},
      {"mailbox node", [] { SimControl::FailEntry("DDI_DevOpenNode", 1); }, true},
      {"data node", [] { SimControl::FailEntry("DDI_DevOpenNode", 1, 0x82, 1); }, true},
      {"diagnostic call", [] { SimControl::FailEntry("GetIBSDiagnostic", 1); }, true},
      {"not ready", [] { SimControl::SetDiagnostic(1, 0x20); }, true},
      {"fault bit", [] { SimControl::SetDiagnostic(1, 0x90); }, true},
      {"alarm stop", [] { SimControl::FailMessage(0x1303, 1); }, true},
      {"load configuration", [] { SimControl::FailMessage(0x0710, 1, true); }, true},
      {"start data transfer", [] { SimControl::FailMessage(0x0701, 1); }, true},
      {"configuration header", [] { SimControl::FailMessage(0x0309, 1); }, true},
      {"no devices", [] { SimControl::DetachDevices(1); }, true},
      {"configuration entry", [] { SimControl::FailMessage(0x0309, 1, false, 1); }, true},
      {"configuration entry unanswered", [] { SimControl::FailMessage(0x0309, 1, true, 1); }, true},
      {"map", [] { SimControl::FailMessage(0x0327, 1, false, 1); }, true},
      {"map size unanswered", [] { SimControl::FailMessage(0x0327, 1, true); }, true},
      {"send refused", [] { SimControl::FailEntry("DDI_MXI_SndMessage", 1); }, true},
  };
  for (const OpenFailure& c : cases) {
    SimControl::Reset();
    SimControl::SetClock(&pf::NowMicros);
    pf::SetLibrarySearchDir(ZOV_IBDDI_DIR);
    addIo();
    c.arrange();
    drv = std::make_unique<tIbs>(nullptr);
    EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed) << c.what;
    EXPECT_FALSE(drv->getActiveState()) << c.what;
    EXPECT_EQ(SimControl::OpenNodeCount(), 0u) << c.what;
    EXPECT_EQ(SimControl::CallCount("DDI_DevOpenNode") > 0, c.loadsLibrary) << c.what;
  }
}

// When the timer cannot be created, the opening fails with SystemError and WaitRdReq on the closed
// line returns ChannelClosed. After a successful reopen, a wait for absent address 0 returns 0 and
// carries rc::Timeout as its Ack.
TEST_F(IbsOpen, WithoutItsTimerTheLineIsRefusedAndLeavesNothingOpen) {
  addPcp();
  pf::testing::FailTimers(1);
  ASSERT_EQ(drv->OpenLine(), rc::SystemError);  // an open line would leave the wait below without an end
  EXPECT_FALSE(drv->getActiveState());
  EXPECT_EQ(SimControl::OpenNodeCount(), 0u);
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(0, -1, IbsFixture::param(1), tel), rc::ChannelClosed);

  ASSERT_EQ(drv->OpenLine(), 0) << "the next opening gets its timer";
  EXPECT_EQ(drv->WaitRdReq(0, -1, IbsFixture::param(1), tel), 0);
  EXPECT_EQ(tel.Ack, rc::Timeout) << "no device at address 0: ended by the timer's check";
}

// With mailbox handle 0, the close count shows the nodes are tracked apart from their handle
// values. Both nodes are closed after a full or failed opening; only the mailbox is closed when
// the data node was refused.
TEST_F(IbsOpen, NodesWhoseHandleIsZeroAreClosedToo) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int32_t opened;
    int closes;
  };
  const Case cases[] = {
      {"line opened and closed", [] {}, rc::Ok, 2},
      {"opening failed after both nodes", [] { SimControl::SetDiagnostic(1, 0x20); }, rc::OpenOrSendFailed, 2},
      {"data node refused", [] { SimControl::FailEntry("DDI_DevOpenNode", 1, 0x82, 1); }, rc::OpenOrSendFailed, 1},
  };
  for (const Case& c : cases) {
    SimControl::Reset();
    SimControl::SetClock(&pf::NowMicros);
    SimControl::SetNextHandle(0);  // the mailbox node gets handle 0
    addIo();
    c.arrange();
    drv = std::make_unique<tIbs>(nullptr);
    EXPECT_EQ(drv->OpenLine(), c.opened) << c.what;
    if (drv->getActiveState()) {
      EXPECT_EQ(drv->CloseLine(), 0) << c.what;
    }
    EXPECT_EQ(SimControl::OpenNodeCount(), 0u) << c.what;
    EXPECT_EQ(SimControl::CallCount("DDI_DevCloseNode"), c.closes) << c.what;
  }
}

}  // namespace
