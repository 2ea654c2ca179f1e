// The CAN driver against the stand-in interface library and simulated CANopen nodes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "protocol/can/tests/support/CanFixture.h"
#include "protocol/common/tests/support/DestroyedInWait.h"
#include "protocol/common/tests/support/ExceptionCounter.h"
#include "protocol/common/tests/support/SlowPassHook.h"

using namespace zov;
using namespace zov::testsupport;
using nican::SimControl;
namespace pf = zov::platform;

namespace {

using CanSdo = CanFixture;

// Inverter address 5 is node 6, so the upload request goes out on 0x600+6 = 0x606 and its answer
// comes on 0x586. Parameter 100 becomes index 0x2000+100 = 0x2064, written low byte first as 64
// 20, with command 0x40 and sub-index 0. The answer's command 0x4B is an expedited upload of two
// bytes, so 34 12 reads as 0x1234.
TEST_F(CanSdo, ParameterReadWritesTheFrameOfTheExampleAndTakesItsAnswer) {
  open();
  answer(0x606, {frame(0x586, "4B 64 20 00 34 12 00 00")});
  const TRecTel tel = readAsync(5, -1, param(100));
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"606 40 64 20 00 00 00 00 00"});
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 0x1234);
  EXPECT_EQ(tel.InvAdr, 5);
  EXPECT_EQ(tel.Service, -1);
  EXPECT_TRUE(tel.IsRead);
  // The first request after the line opens gets id 1.
  EXPECT_EQ(tel.ReqId, 1);
}

TEST_F(CanSdo, ParameterWriteIsConfirmedOnlyByAnAnswerThatRepeatsTheValue) {
  drv->setTimeOut(40);
  open();
  // The answer repeats FE FF, the low bytes of -2 as written, so the driver takes it as the
  // confirmation.
  answer(0x601, {frame(0x581, "60 0A 20 00 FE FF 00 00")});
  TRecTel tel = writeAsync(0, -1, param(10, -2));
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"601 2B 0A 20 00 FE FF 00 00"});
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_FALSE(tel.IsRead);

  // Same index, but the data no longer repeats the written value: the answer is not taken, and the
  // write runs into its 40 ms time-out.
  answer(0x601, {frame(0x581, "60 0A 20 00 00 00 00 00")});
  tel = writeAsync(0, -1, param(10, -2));
  EXPECT_EQ(tel.Ack, rc::Timeout);
}

TEST_F(CanSdo, ParametersOfTheModelReadAndWrittenThroughTheNode) {
  // Nodes for inverters 0 and 3 serve the model's parameters. Inverter 3 answers on node 4, and
  // its values are visible through model->readValue.
  addNodes({0, 3});
  open();
  EXPECT_EQ(readAsync(3, -1, param(1)).ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_EQ(writeAsync(3, -1, param(1, 2999)).Ack, 0);
  int32_t v = 0;
  // The write through the bus has reached the model, which now reads 2999 instead of 1500.
  model->readValue(1, -1, v);
  EXPECT_EQ(v, 2999);
  // Parameter 3 refuses writes with an ack of its own. Unknown objects give another ack, and a
  // read of parameter 3 still sees -25.
  EXPECT_EQ(writeAsync(0, -1, param(3, -7)).Ack, ack::ReadOnly);
  EXPECT_EQ(readAsync(0, -1, param(0x0077)).Ack, ack::InvalidAddressOrPassword) << "unknown object";
  EXPECT_EQ(readAsync(3, -1, param(3)).ServRec.as<TSrvParamWord>().Data, -25);
}

TEST_F(CanSdo, ServiceThirteenVariableAccessCarriesBigEndianValuesOfEachLength) {
  addNodes({2});
  open();
  // Read: the value comes back most significant byte first, with its length.
  TRecTel tel = readAsync(2, 13, func(TServ13Func::fktVarAccess, 0x1000, 0));
  EXPECT_EQ(tel.Ack, 0);
  auto f = tel.ServRec.as<TSrvFunc>();
  EXPECT_EQ(f.DLen, 4);
  EXPECT_EQ(toHex(f.DataBytes, 4), "00 01 01 92");
  // Object 0x1001 answers with one byte, so DLen follows the answer's size and is not fixed at
  // four.
  f = readAsync(2, 13, func(TServ13Func::fktVarAccess, 0x1001, 0)).ServRec.as<TSrvFunc>();
  EXPECT_EQ(f.DLen, 1);

  // Write of four bytes into set 1 of parameter 2 (sub-index 2), then read back.
  SimControl::ClearLog();
  // Sub-index 2 lands in set 1 of parameter 2, as readValue(2, 1) shows. The bytes 00 00 01 2C are
  // reversed into 2C 01 00 00, that is 300, under command 0x23 for four bytes. Index 0x2002 goes
  // out as 02 20.
  tel = writeAsync(2, 13, func(TServ13Func::fktVarAccess, 0x2002, 2, {0x00, 0x00, 0x01, 0x2C}));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"603 23 02 20 02 2C 01 00 00"});
  int32_t v = 0;
  model->readValue(2, 1, v);
  EXPECT_EQ(v, 300);
  // Two bytes, command 0x2B.
  SimControl::ClearLog();
  // Two bytes, 01 F4 = 500, go out reversed as F4 01 under 0x2B. The read back gives DLen 2 and
  // the same order.
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktVarAccess, 0x1017, 0, {0x01, 0xF4})).Ack, 0);
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"603 2B 17 10 00 F4 01 00 00"});
  f = readAsync(2, 13, func(TServ13Func::fktVarAccess, 0x1017, 0)).ServRec.as<TSrvFunc>();
  EXPECT_EQ(f.DLen, 2);
  EXPECT_EQ(toHex(f.DataBytes, 2), "01 F4");
}

TEST_F(CanSdo, VariableAccessWriteLengthsAreCheckedAndFiveIsTakenAsFour) {
  open();
  answer(0x603, {frame(0x583, "60 00 30 01 04 03 02 01")});
  // Five bytes are cut to the first four, 01 02 03 04, which leave reversed as 04 03 02 01. The
  // answer reports DLen 4.
  const TRecTel tel = writeAsync(2, 13, func(TServ13Func::fktVarAccess, 0x3000, 1, {1, 2, 3, 4, 5}));
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"603 23 00 30 01 04 03 02 01"});
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvFunc>().DLen, 4);
  // A DLen of 0 or 3 is refused with InvalidService before any frame is written, as is a service
  // 13 read of fktVfdIdentify.
  for (int dlen : {0, 3})
    EXPECT_EQ(drv->SendWrReq(2, 13, func(TServ13Func::fktVarAccess, 0x3000, 1, {1, 2, 3}, dlen)), rc::InvalidService);
  EXPECT_EQ(drv->SendRdReq(2, 13, func(TServ13Func::fktVfdIdentify, 0, 0)), rc::InvalidService);
}

TEST_F(CanSdo, AStartOfASegmentedUploadIsNotTakenAsAValue) {
  addNodes({1});
  open();
  // Object 0x1008 answers with the start of a segmented upload. The driver reports
  // ServiceNotAvailable and leaves DLen at 0, so the announced size is never copied into the data.
  const TRecTel tel = readAsync(1, 13, func(TServ13Func::fktVarAccess, 0x1008, 0));
  EXPECT_EQ(tel.Ack, ack::ServiceNotAvailable);
  EXPECT_EQ(tel.ServRec.as<TSrvFunc>().DLen, 0) << "the size of the transfer must not appear as data";
}

TEST_F(CanSdo, AnExpeditedAnswerWithoutSizeCarriesFourBytes) {
  open();
  // Command 0x42 is an expedited answer that gives no size. The driver takes all four bytes and
  // reverses 92 01 01 00 into 00 01 01 92.
  answer(0x602, {frame(0x582, "42 00 10 00 92 01 01 00")});
  const auto f = readAsync(1, 13, func(TServ13Func::fktVarAccess, 0x1000, 0)).ServRec.as<TSrvFunc>();
  EXPECT_EQ(f.DLen, 4);
  EXPECT_EQ(toHex(f.DataBytes, 4), "00 01 01 92");
}

TEST_F(CanSdo, AnswersForAnotherIndexOrSubIndexAreDropped) {
  drv->setTimeOut(40);
  open();
  // All three frames are refused: index 0x2065 instead of 0x2064, sub-index 1 instead of 0, and a
  // download answer (0x60) to an upload. Only the 40 ms time-out ends the read.
  answer(0x606, {frame(0x586, "4B 65 20 00 34 12 00 00"), frame(0x586, "4B 64 20 01 34 12 00 00"),
                 frame(0x586, "60 64 20 00 34 12 00 00")});
  EXPECT_EQ(readAsync(5, -1, param(100)).Ack, rc::Timeout);
}

TEST_F(CanSdo, AddressesThatDoNotFitTheFrameAreRefused) {
  addNodes({0});
  open();
  // Each of these inverter addresses is refused with InvalidAddress, and no frame goes out.
  for (int32_t a : {-1, 127, 130, 239, 256, 261})
    EXPECT_EQ(drv->SendRdReq(a, -1, param(1)), rc::InvalidAddress) << a;
  // The parameter address is added to 0x2000 and must fit a 16-bit index. 0xE000 gives 0x10000,
  // which does not fit, while 0xDFFF gives 0xFFFF and still goes out as FF FF.
  for (uint16_t address : {uint16_t{0xE000}, uint16_t{0xFFFF}}) {
    EXPECT_EQ(drv->SendRdReq(0, -1, param(address)), rc::InvalidService) << address;
    EXPECT_EQ(drv->SendWrReq(0, -1, param(address, 1)), rc::InvalidService) << address;
  }
  EXPECT_TRUE(writtenFrames().empty());
  // The highest address that fits still works, and the ids refused were never counted.
  EXPECT_GT(drv->SendRdReq(0, -1, param(0xDFFF)), 0);
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"601 40 FF FF 00 00 00 00 00"});
}

// ---- abort codes

struct AbortCase {
  uint32_t code;
  int32_t ack;
};
// Each case pairs an abort code sent by the node with the ack the telegram must carry.
class CanAbortCodes : public CanFixture, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(CanAbortCodes, GiveTheirAck) {
  addNodes({4});
  open();
  // abortNextSdo covers a single transfer, so it is armed again before the write.
  nodes[4]->abortNextSdo(GetParam().code);
  const TRecTel tel = readAsync(4, -1, param(1));
  EXPECT_EQ(tel.Ack, GetParam().ack);
  nodes[4]->abortNextSdo(GetParam().code);
  EXPECT_EQ(writeAsync(4, -1, param(1, 5)).Ack, GetParam().ack) << "a write's abort as well";
}

// Some codes share an ack: 0x060200FF with 0x06020000, 0x08FF0022 with 0x08000022, and zero and
// 0x05040000 with 0x06030000 (all 7).
INSTANTIATE_TEST_SUITE_P(
    Table, CanAbortCodes,
    ::testing::Values(AbortCase{0x06010010, 8}, AbortCase{0x06010011, 14}, AbortCase{0x06010002, 4},
                      AbortCase{0x06010000, 4}, AbortCase{0x06020000, 2}, AbortCase{0x060200FF, 2},
                      AbortCase{0x06040000, 13}, AbortCase{0x06040043, 3}, AbortCase{0x06060000, 1},
                      AbortCase{0x06070010, 3}, AbortCase{0x06090012, 12}, AbortCase{0x06090030, 3},
                      AbortCase{0x06090011, 11}, AbortCase{0x06090031, 11}, AbortCase{0x06030000, 7},
                      AbortCase{0x08000022, 6}, AbortCase{0x08000037, 15}, AbortCase{0x08000020, 3},
                      AbortCase{0x08FF0022, 6}, AbortCase{0x05040000, 7}, AbortCase{0x00000000, 7}));

// ---- NMT, node guarding, PDOs

using CanBus = CanFixture;

TEST_F(CanBus, GuardingAnswersTheNodeStateWithAToggleAndNmtChangesIt) {
  drv->setTimeOut(40);
  addNodes({2});
  open();
  // fktCANBusInfo sends a guarding remote frame on 0x700+node, "703 R" for inverter 2, and takes
  // one state byte back.
  auto guard = [&] {
    const TRecTel tel = readAsync(2, 13, func(TServ13Func::fktCANBusInfo, 0, 0));
    EXPECT_EQ(tel.Ack, 0);
    EXPECT_EQ(tel.ServRec.as<TSrvFunc>().DLen, 1);
    return tel.ServRec.as<TSrvFunc>().DataBytes[0];
  };
  // A fresh node reports 0x7F, pre-operational. The second guard answer sets the toggle bit 0x80,
  // which alternates with each answer.
  EXPECT_EQ(guard(), 0x7F);
  EXPECT_EQ(writtenFrames().front(), "703 R");
  EXPECT_EQ(guard(), 0x80 | 0x7F);

  SimControl::ClearLog();
  const uint64_t start = pf::NowMicros();
  // fktControlBus with object index 4 and data 0x01 sends the NMT frame on COB-ID 0: command 01
  // for node 3. No answer is expected, so the write ends at its 40 ms time-out with ack 0.
  const TRecTel nmt = writeAsync(2, 13, func(TServ13Func::fktControlBus, 4, 0, {0x01}));
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"000 01 03"});
  EXPECT_EQ(nmt.Ack, 0);
  EXPECT_GE(pf::NowMicros() - start, 40'000u) << "an NMT command completes at its time-out";
  EXPECT_EQ(nodes[2]->state(), sim::CanOpenNode::NmtState::Operational);
  // 0x05 is operational. This is the third guard answer, so the toggle bit is clear again.
  EXPECT_EQ(guard(), 0x05);

  // Data 0x02 stops the node (state 0x04). The toggle bit is masked off because its phase is no
  // longer followed here.
  writeAsync(2, 13, func(TServ13Func::fktControlBus, 4, 0, {0x02}));
  EXPECT_EQ(guard() & 0x7F, 0x04);
  EXPECT_EQ(readAsync(2, -1, param(1)).Ack, rc::Timeout) << "a stopped node serves no SDO";
  // Object index 3 is refused with InvalidService instead of sending an NMT frame.
  EXPECT_EQ(drv->SendWrReq(2, 13, func(TServ13Func::fktControlBus, 3, 0, {0x01})), rc::InvalidService);
}

TEST_F(CanBus, ProcessDataByPdo) {
  drv->setTimeOut(40);
  addNodes({1});
  open();
  // The node is made operational first, so that it takes the process data frames that follow.
  writeAsync(1, 13, func(TServ13Func::fktControlBus, 4, 0, {0x01}));  // operational
  SimControl::ClearLog();

  // 17: four words written by the receive PDO; a write completes at its time-out with 0.
  TServRec words;
  // The four 16-bit words go out low byte first on 0x200+node 2: 100 = 64 00, -200 = 38 FF, 300 =
  // 2C 01, -400 = 70 FE.
  words.assign(TSrvPd16{100, -200, 300, -400, 0, {}});
  EXPECT_EQ(writeAsync(1, 17, words).Ack, 0);
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"202 64 00 38 FF 2C 01 70 FE"});
  EXPECT_EQ(model->pdIn(), (std::array<int32_t, 4>{100, -200, 300, -400}));

  // 17 read: the transmit PDO, asked for by a remote frame.
  model->setPdOut({11, -12, 13, -14});
  SimControl::ClearLog();
  // A service 17 read sends only a remote frame on 0x182 and takes the transmit PDO that comes
  // back as the four words.
  auto pd16 = readAsync(1, 17, TServRec{}).ServRec.as<TSrvPd16>();
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"182 R"});
  EXPECT_EQ(std::vector<int>({pd16.PD1, pd16.PD2, pd16.PD3, pd16.PD4}), std::vector<int>({11, -12, 13, -14}));

  // 48: receive PDO, then the transmit PDO read back, two longs.
  nodes[1]->setPdoMapping(sim::CanOpenNode::PdoMapping::TwoLongs);
  model->setPdOut({70000, -5, 0, 0});
  SimControl::ClearLog();
  TServRec longs;
  // 0x01020304 becomes 04 03 02 01 and -1 becomes FF FF FF FF.
  longs.assign(TSrvPd32{0x01020304, -1, 0, {}});
  const TRecTel tel48 = writeAsync(1, 48, longs);
  EXPECT_EQ(writtenFrames(), (std::vector<std::string>{"202 04 03 02 01 FF FF FF FF", "182 R"}));
  EXPECT_EQ(tel48.Ack, 0);
  EXPECT_EQ(tel48.ServRec.as<TSrvPd32>().PD1, 70000);
  EXPECT_EQ(tel48.ServRec.as<TSrvPd32>().PD2, -5);
  EXPECT_EQ(model->pdIn()[0], 0x01020304);

  // 16 read and 49 write.
  EXPECT_EQ(readAsync(1, 16, TServRec{}).ServRec.as<TSrvPd32>().PD1, 70000);
  nodes[1]->setPdoMapping(sim::CanOpenNode::PdoMapping::FourWords);
  model->setPdOut({1, 2, 3, 4});
  // Service 49 writes four words and returns the transmit PDO, here 1 2 3 4 under the four-word
  // mapping again.
  const auto pd49 = writeAsync(1, 49, words).ServRec.as<TSrvPd16>();
  EXPECT_EQ(std::vector<int>({pd49.PD1, pd49.PD2, pd49.PD3, pd49.PD4}), std::vector<int>({1, 2, 3, 4}));
}

TEST_F(CanBus, ProcessDataReadOfTheExampleTakesTheBytesUnchanged) {
  open();
  // No node is attached, so the queued frame is the only answer to the remote frame on 0x182.
  answer(0x182, {frame(0x182, "01 02 03 04 05 06 07 08")});
  const auto pd = readAsync(1, 16, TServRec{}).ServRec.as<TSrvPd32>();
  // The eight bytes are read little-endian as two longs: 01 02 03 04 gives 0x04030201.
  EXPECT_EQ(pd.PD1, 0x04030201);
  EXPECT_EQ(pd.PD2, 0x08070605);
}

TEST_F(CanBus, AFailedFrameWriteIsReportedNotTakenForSuccess) {
  drv->setTimeOut(40);
  addNodes({1});
  open();
  // FailWrite(1) fails a single frame write, so it is armed again before each case.
  SimControl::FailWrite(1);
  EXPECT_EQ(drv->SendWrReq(1, 17, TServRec{}), rc::OpenOrSendFailed);
  SimControl::FailWrite(1);
  EXPECT_EQ(drv->SendWrReq(1, 13, func(TServ13Func::fktControlBus, 4, 0, {0x01})), rc::OpenOrSendFailed);
  SimControl::FailWrite(1);
  TRecTel tel;
  // A blocking write whose frame fails returns the error and also puts it in the telegram,
  // together with the request's service and address.
  EXPECT_EQ(drv->WaitWrReq(1, -1, param(1, 5), tel), rc::OpenOrSendFailed);
  EXPECT_EQ(tel.Ack, rc::OpenOrSendFailed);
  EXPECT_EQ(tel.Service, -1);
  EXPECT_EQ(tel.InvAdr, 1);
  // Nothing stays pending: the next request goes out.
  EXPECT_EQ(readAsync(1, -1, param(1)).Ack, 0);
  pf::loop::ProcessMessages();
  EXPECT_EQ(answers.size(), 1u) << "a refused send delivers no answer";
}

TEST_F(CanBus, ErrorStatesBeyondFiveResetAndRestartTheInterface) {
  addNodes({0});
  open();
  // The interface stays in its error state until it is reset. A blocking read whose answer is there
  // at once evaluates exactly once, so each one sees the error state once.
  SimControl::ErrorStates(-1);
  auto read = [&] {
    TRecTel tel;
    EXPECT_EQ(drv->WaitRdReq(0, -1, param(1), tel), 0);
    EXPECT_EQ(tel.Ack, 0);
    EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
  };
  // Five error states are tolerated without touching the interface. The sixth read triggers one
  // reset and one start.
  for (int i = 0; i < 5; ++i) read();
  EXPECT_EQ(SimControl::CallCount("ncAction"), 0);
  read();
  std::vector<std::string> actions;
  for (const auto& e : SimControl::Log())
    if (e.kind == nican::LogEntry::Kind::Call && e.text.rfind("ncAction", 0) == 0) actions.push_back(e.text);
  EXPECT_EQ(actions, (std::vector<std::string>{"ncAction reset", "ncAction start"}));
  // The restarted interface serves the next requests, and the count starts again.
  SimControl::ErrorStates(-1);
  for (int i = 0; i < 5; ++i) read();
  EXPECT_EQ(SimControl::CallCount("ncAction"), 2);
  read();
  EXPECT_EQ(SimControl::CallCount("ncAction"), 4);
}

// ---- opening and closing

using CanLine = CanFixture;

TEST_F(CanLine, OpensTheInterfaceAndTheTunnelObjectByTheirNames) {
  drv->setCardId("CAN1");
  drv->setBaudRate(TCanBaudRate::B_125K);
  // The interface is configured and opened first, then the tunnel object "<card>::STD2027".
  // Opening a line that is already open gives AlreadyOpen.
  ASSERT_EQ(drv->OpenLine(), 0);
  EXPECT_TRUE(drv->getActiveState());
  EXPECT_EQ(drv->OpenLine(), rc::AlreadyOpen);
  std::vector<std::string> calls;
  for (const auto& e : SimControl::Log())
    if (e.kind == nican::LogEntry::Kind::Call) calls.push_back(e.text);
  EXPECT_EQ(calls, (std::vector<std::string>{"ncConfig CAN1", "ncOpenObject CAN1", "ncConfig CAN1::STD2027",
                                             "ncOpenObject CAN1::STD2027"}));
  // Settings wait for a closed line.
  drv->setCardId("CAN7");
  drv->setBaudRate(TCanBaudRate::B_5K);
  drv->setWaitTout(true);
  EXPECT_EQ(drv->getCardId(), "CAN1");
  EXPECT_EQ(drv->getBaudRate(), TCanBaudRate::B_125K);
  EXPECT_FALSE(drv->getWaitTout());
  EXPECT_EQ(drv->CloseLine(), 0);
  // A second close gives NotOpen. After the close every interface object is released and requests
  // are refused with ChannelClosed.
  EXPECT_EQ(drv->CloseLine(), rc::NotOpen);
  EXPECT_EQ(SimControl::OpenObjectCount(), 0u);
  EXPECT_EQ(drv->SendRdReq(0, -1, param(1)), rc::ChannelClosed);
}

TEST_F(CanLine, DefaultsAndVersion) {
  // The defaults are those of a driver the fixture has not opened. A fresh driver waits 200 ms,
  // and a response request is refused with InvalidService.
  EXPECT_EQ(drv->getVersion(), "CAN Driver\r\nVersion: 1.3\r\nDate: 06.09.2002");
  EXPECT_EQ(drv->getProtType(), TProt::prCAN);
  EXPECT_EQ(drv->getCardId(), "CAN0");
  EXPECT_EQ(drv->getBaudRate(), TCanBaudRate::B_20K);
  EXPECT_EQ(drv->getRetryCnt(), 5);
  TCan fresh(nullptr);
  EXPECT_EQ(fresh.getTimeOut(), 200);
  fresh.setTimeOut(10);
  EXPECT_EQ(fresh.getTimeOut(), 10);
  EXPECT_FALSE(fresh.getActiveState());
  EXPECT_FALSE(fresh.getOnReqAvail());
  EXPECT_EQ(fresh.SendRdRsp(0, 1, 0, 0, TServRec{}), rc::InvalidService);
}

TEST_F(CanLine, OpenGivesUpAfterSixAttempts) {
  // FailConfig(-1) fails every configuration: the open gives up after six attempts without ncReset
  // on this platform family.
  SimControl::FailConfig(-1);
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);
  EXPECT_EQ(SimControl::CallCount("ncConfig"), 6);
  EXPECT_EQ(SimControl::CallCount("ncReset"), 0);
  EXPECT_FALSE(drv->getActiveState());
  // Five failures leave the sixth attempt to succeed.
  SimControl::FailConfig(5);
  SimControl::ClearLog();
  EXPECT_EQ(drv->OpenLine(), 0);
  EXPECT_EQ(SimControl::CallCount("ncConfig"), 6 + 1);  // six for the interface, one for the tunnel object
}

TEST_F(CanLine, OnTheOlderPlatformFamilyTheInterfaceIsResetBeforeEachAttempt) {
  struct FamilyCase {
    pf::OsFamily family;
    int resets;  // before the first attempt and after each failed one, or never
  };
  // Win95 resets before the first attempt and after each of the six failed ones, 1 + 6 = 7. NT
  // never resets.
  for (const FamilyCase& c : {FamilyCase{pf::OsFamily::Win95, 7}, FamilyCase{pf::OsFamily::NT, 0}}) {
    SCOPED_TRACE(c.family == pf::OsFamily::NT ? "NT" : "Win95");
    SimControl::Reset();
    pf::SetOsFamily(c.family);
    TCan drv(nullptr);
    SimControl::FailOpen("CAN0", -1);
    EXPECT_EQ(drv.OpenLine(), rc::OpenOrSendFailed);
    EXPECT_EQ(SimControl::CallCount("ncReset"), c.resets);
    EXPECT_EQ(SimControl::CallCount("ncOpenObject"), 6);
  }
}

TEST_F(CanLine, ALineWithoutItsTunnelObjectDoesNotOpen) {
  // Only the first open of the tunnel object fails. The interface is closed again, so the second
  // OpenLine starts over and succeeds.
  SimControl::FailOpen("CAN0::STD2027", 1);
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);
  EXPECT_EQ(SimControl::OpenObjectCount(), 0u) << "the interface is closed again";
  EXPECT_EQ(drv->OpenLine(), 0);
}

TEST_F(CanLine, AMissingLibraryOrEntryPointFailsTheOpen) {
  // An empty directory holds no library, so loading fails before any call.
  const auto empty = std::filesystem::temp_directory_path() / "zov_can_no_library";
  std::filesystem::create_directories(empty);
  pf::SetLibrarySearchDir(empty.string());
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);

  // This library lacks its reset entry point. The open fails before anything is configured, and
  // the line stays inactive.
  pf::SetLibrarySearchDir(ZOV_NICAN_WITHOUT_RESET_DIR);
  TCan partial(nullptr);
  EXPECT_EQ(partial.OpenLine(), rc::OpenOrSendFailed);
  EXPECT_EQ(SimControl::CallCount("ncConfig"), 0) << "nothing of a library that lacks an entry point is called";
  EXPECT_FALSE(partial.getActiveState());
}

TEST_F(CanLine, CloseWaitsForThePendingRequestToEnd) {
  drv->setTimeOut(40);
  open();
  const uint64_t start = pf::NowMicros();
  // Nobody answers: CloseLine blocks until the 40 ms time-out and delivers that result to the
  // handler. Afterwards no notification stays armed and no object stays open.
  ASSERT_GT(drv->SendRdReq(0, -1, param(1)), 0);
  EXPECT_EQ(drv->CloseLine(), 0);
  EXPECT_GE(pf::NowMicros() - start, 40'000u);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, rc::Timeout);
  EXPECT_EQ(SimControl::ArmedCount(), 0u);
  EXPECT_EQ(SimControl::OpenObjectCount(), 0u);
}

TEST_F(CanLine, ARequestWithoutItsTimerIsRefused) {
  addNodes({0});
  open();
  // The request's timer fails to start, so the request is refused with SystemError and nothing
  // stays pending.
  pf::testing::FailTimers(1);
  EXPECT_EQ(drv->SendRdReq(0, -1, param(1)), rc::SystemError);
  // Nothing stays pending, so the line closes and the next request is served.
  EXPECT_EQ(readAsync(0, -1, param(1)).Ack, 0);
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(CanLine, CloseInsideABlockingWaitEndsThePendingRequest) {
  drv->setTimeOut(30);
  open();  // nobody answers
  // At 10 ms, inside the 30 ms wait, another window's timer closes the line. The wait's next
  // attempt then finds the line closed and returns ChannelClosed in both the result and the
  // telegram.
  pf::MessageWindow other([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(other.handle(), 1);
    EXPECT_EQ(drv->CloseLine(), 0);
  });
  pf::SetTimer(other.handle(), 1, 10);
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(0, -1, param(1), tel), rc::ChannelClosed) << "the next attempt finds the line closed";
  EXPECT_EQ(tel.Ack, rc::ChannelClosed);
  EXPECT_FALSE(drv->getActiveState());
  EXPECT_EQ(SimControl::OpenObjectCount(), 0u);
}

// The property object's openline, or the demo's Open button, while a close waits for the pending
// request: the open is refused and the line being closed keeps its interface, objects and window.
TEST_F(CanLine, OpenLineWhileACloseIsUnderWayGivesMinus4AndChangesNothing) {
  // Each pass uses a fresh driver and handler: once the same card name, once a different one
  // written during the close.
  for (const char* cardId : {"CAN0", "CAN1"}) {
    SCOPED_TRACE(cardId);
    drv = std::make_unique<TCan>(nullptr);
    answers.clear();
    drv->setOnRspAvail([this](pf::TComponent*, TRecTel tel) { answers.push_back(tel); });
    drv->setTimeOut(80);
    open();  // nobody answers: the request ends by its time-out
    ASSERT_GT(drv->SendRdReq(0, -1, param(1)), 0);
    int32_t reopened = 1;
    pf::MessageWindow other([&](pf::TMessage& m) {
      if (m.Msg != pf::WM_TIMER) return;
      pf::KillTimer(other.handle(), 1);
      drv->setCardId(cardId);
      // OpenLine from inside the close's wait is refused with NotOpen. The card id written just
      // before it still takes effect, as getCardId shows after the reopen.
      reopened = drv->OpenLine();
    });
    pf::SetTimer(other.handle(), 1, 10);
    EXPECT_EQ(drv->CloseLine(), 0);
    EXPECT_EQ(reopened, rc::NotOpen);
    ASSERT_EQ(answers.size(), 1u) << "the pending request got no answer";
    EXPECT_EQ(answers[0].Ack, rc::Timeout);
    EXPECT_FALSE(drv->getActiveState());
    EXPECT_EQ(drv->objectCount(), 0u);
    EXPECT_EQ(SimControl::OpenObjectCount(), 0u) << "the interface was left open";
    EXPECT_EQ(drv->SendRdReq(0, -1, param(1)), rc::ChannelClosed);
    // Afterwards the line opens as ever, on the card written meanwhile, and serves requests.
    SimControl::AttachNode(cardId, std::make_shared<sim::CanOpenNode>(uint8_t{1}, model));
    ASSERT_EQ(drv->OpenLine(), 0);
    EXPECT_EQ(drv->getCardId(), cardId);
    EXPECT_EQ(readAsync(0, -1, param(1)).Ack, 0);
    EXPECT_EQ(drv->CloseLine(), 0);
    SimControl::Reset();
  }
}

// ---- time-outs, holding, blocking requests

using CanWait = CanFixture;

TEST_F(CanWait, AnotherRequestWhilePendingIsRefusedAndTheTimeOutAnswersWithTheRequestsValues) {
  drv->setTimeOut(40);
  open();
  // The second request meets the pending first one and is refused with NotReady. runUntil(1) lets
  // the 40 ms time-out deliver one answer carrying the request's own id, address and parameter.
  ASSERT_EQ(drv->SendRdReq(9, -1, param(0x55)), 1);
  EXPECT_EQ(drv->SendRdReq(9, -1, param(0x55)), rc::NotReady);
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, rc::Timeout);
  EXPECT_EQ(answers[0].ReqId, 1);
  EXPECT_EQ(answers[0].InvAdr, 9);
  EXPECT_EQ(answers[0].ServRec.as<TSrvParamWord>().Address, 0x55);
  // Id 2, not 3: the refused request took no id.
  EXPECT_EQ(drv->SendRdReq(9, -1, param(0x55)), 2) << "a request refused as not ready counts no id";
}

// Answers that come from the library's thread while a host's pass hook runs in the blocking wait,
// single frames and the chunks of a tunnelled telegram: none may be slept through until the time-out.
TEST_F(CanWait, ABlockingReadEndsWithItsAnswerAlsoWhileAPassHookRuns) {
  constexpr int32_t kTimeOut = 1500;
  drv->setTimeOut(kTimeOut);
  addNodes({0});
  open();
  // Answers come 1 ms after each request, from the library's thread, while the hook makes each
  // message pass take 1.5 ms.
  SimControl::SetReplyDelay(1);
  const testsupport::SlowPassHook hook(std::chrono::microseconds(1500));
  int slow = 0;
  for (int i = 0; i < 20; ++i) {
    const uint64_t start = pf::NowMicros();
    TRecTel tel;
    const int32_t service = i % 2 == 0 ? -1 : 2;  // an SDO upload, or limits through the tunnel
    EXPECT_EQ(drv->WaitRdReq(0, service, param(1), tel), 0);
    EXPECT_EQ(tel.Ack, 0) << "service " << service;
    // kTimeOut is in milliseconds, so kTimeOut * 500 microseconds is half of it: 1500 * 500 =
    // 750000 µs. A read that slow has slept past its answer.
    if (pf::NowMicros() - start >= uint64_t{kTimeOut} * 500) ++slow;
  }
  EXPECT_EQ(slow, 0) << "blocking reads that slept although their answer had come";
}

TEST_F(CanWait, RequestIdsRunFromOneToFifteen) {
  addNodes({0});
  open();
  std::vector<int32_t> ids;
  // Seventeen reads: the ids count 1 to 15, then wrap to 1 and 2.
  for (int i = 0; i < 17; ++i) ids.push_back(readAsync(0, -1, param(1)).ReqId);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids[14], 15);
  EXPECT_EQ(ids[15], 1);
}

TEST_F(CanWait, WithWaitToutAnAnswerIsReportedWhenTheTimerExpires) {
  drv->setTimeOut(150);
  drv->setWaitTout(true);
  addNodes({0});
  open();
  // The answer comes after 20 ms, but WaitTout holds it until the 150 ms timer. Until then the
  // request stays pending and a new one gets NotReady.
  SimControl::SetReplyDelay(20);
  const uint64_t start = pf::NowMicros();
  ASSERT_GT(drv->SendRdReq(0, -1, param(1)), 0);
  // The answer has come, but is held.
  while (pf::NowMicros() - start < 60'000) pf::loop::HandleMessage(start + 60'000);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(drv->SendRdReq(0, -1, param(1)), rc::NotReady);
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_GE(pf::NowMicros() - start, 150'000u);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(answers[0].ServRec.as<TSrvParamWord>().Data, 1500);
}

TEST_F(CanWait, BlockingReadReturnsTheAnswerAndRaisesNoEvent) {
  addNodes({6});
  open();
  // The 5 ms delay makes the answer arrive after the wait has started, so it must wake the wait.
  // The result comes only through tel, and the handler sees nothing.
  SimControl::SetReplyDelay(5);  // the answer comes later and wakes the wait
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(6, -1, param(2), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 50);
  EXPECT_EQ(tel.InvAdr, 6);
  pf::loop::ProcessMessages();
  EXPECT_TRUE(answers.empty());
}

TEST_F(CanWait, BlockingRequestWithoutAnswerMakesRetryCntAttemptsAndClosesItsObject) {
  drv->setTimeOut(20);
  // Three attempts of 20 ms each. Each sends the frame again and opens the SDO answer object anew,
  // which is closed once the attempt ends.
  drv->setRetryCnt(3);
  open();
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(4, -1, param(1), tel), 0);
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(writtenFrames().size(), 3u);
  EXPECT_EQ(drv->objectCount(), 1u) << "only the tunnel object is left";
  EXPECT_EQ(SimControl::CallCount("ncOpenObject"), 3) << "each attempt opened the object again";
}

// A handler inside a blocking read destroys the driver, 100 ms into the read, with nobody on the bus
// to answer: the read returns -4 with the caller's own request once the handler has returned, and
// the destruction does not wait out the time-out of a request whose answer nobody takes.
TEST_F(CanWait, DestroyedByAHandlerInsideABlockingReadItReturnsSoonAfterTheHandler) {
  // 5000 ms is longer than the 2 s bound checked below, so a read that ends only at its time-out
  // fails.
  drv->setTimeOut(5000);  // a read that ends only at its time-out fails the bound below
  open();
  const TRecTel request = destroyedRequest(false, 4, -1, param(0x0123));
  const auto call = destroyInsideWait(drv, request);
  EXPECT_TRUE(gaveItsRequestBack(call, request, std::chrono::seconds(2)));
  EXPECT_EQ(SimControl::OpenObjectCount(), 0u) << "the destruction left objects of the card open";
}

TEST_F(CanWait, BlockingRequestOnAClosedLineOrFromInsideAnotherIsRefused) {
  TRecTel tel;
  // On a closed line a blocking read is refused at once with ChannelClosed, also in the telegram.
  EXPECT_EQ(drv->WaitRdReq(0, -1, param(1), tel), rc::ChannelClosed);
  EXPECT_EQ(tel.Ack, rc::ChannelClosed);

  addNodes({0, 1});
  open();
  SimControl::SetReplyDelay(50);
  // A timer of another window fires while the wait's request is pending and tries a second blocking
  // request; the refusal must leave the running wait's telegram alone.
  int32_t inner = 0;
  TRecTel innerTel;
  pf::MessageWindow other([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(other.handle(), 7);
    inner = drv->WaitRdReq(1, -1, param(1), innerTel);
  });
  // The 1 ms timer fires while the outer read waits 50 ms for its answer. The inner blocking read
  // is refused with NotReady, and its telegram carries its own address 1.
  pf::SetTimer(other.handle(), 7, 1);
  EXPECT_EQ(drv->WaitRdReq(0, -1, param(2), tel), 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 50);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(inner, rc::NotReady);
  EXPECT_EQ(innerTel.Ack, rc::NotReady);
  EXPECT_EQ(innerTel.InvAdr, 1);
  pf::loop::ProcessMessages();
  EXPECT_TRUE(answers.empty()) << "the blocking request's answer raises no event";
}

TEST_F(CanWait, ARequestSentWhileABlockingWaitTimesOutDoesNotTakeItsPlace) {
  drv->setTimeOut(30);
  drv->setRetryCnt(1);
  open();  // nobody answers
  // The driver's 30 ms timer and this one fall due together. With one attempt the wait ends at
  // that expiry, yet the request sent from the other handler still gets NotReady.
  pf::VirtualTime vt;  // both timers fall due in the same pass: first the driver's, then this one
  int32_t sent = 0;
  pf::MessageWindow other([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(other.handle(), 1);
    sent = drv->SendRdReq(2, -1, param(9));
  });
  pf::SetTimer(other.handle(), 1, 30);
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(0, -1, param(1), tel), 0);
  EXPECT_EQ(sent, rc::NotReady);
  // The telegram is still the wait's own: address 0, parameter 1.
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(tel.InvAdr, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Address, 1);
}

// With WaitTout a result found when the timer expires is held for one more period as well: a read
// without answer and a PDO write (which nothing confirms) end two periods after their frame.
TEST_F(CanWait, WithWaitToutATimeOutIsHeldForASecondPeriod) {
  struct Case {
    const char* name;
    bool write;
    bool blocking;
    int32_t service;
    TServRec rec;
    int32_t ack;
  };
  // Nothing answers a read here, and nothing confirms a PDO write. So each case ends only when its
  // 100 ms timer expires, and is then held for a second period.
  const Case cases[] = {
      {"read without answer", false, false, -1, param(1), rc::Timeout},
      {"PDO write", true, false, 16, TServRec{}, 0},
      {"blocking read without answer", false, true, -1, param(1), rc::Timeout},
  };
  drv->setTimeOut(100);
  drv->setRetryCnt(1);
  drv->setWaitTout(true);
  open();  // nobody answers
  pf::VirtualTime vt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    const uint64_t start = pf::NowMicros();
    TRecTel tel;
    if (c.blocking) {
      EXPECT_EQ(c.write ? drv->WaitWrReq(3, c.service, c.rec, tel) : drv->WaitRdReq(3, c.service, c.rec, tel), 0);
    } else {
      ASSERT_GT(c.write ? drv->SendWrReq(3, c.service, c.rec) : drv->SendRdReq(3, c.service, c.rec), 0);
      while (pf::NowMicros() - start < 150'000) pf::loop::HandleMessage(start + 150'000);
      EXPECT_TRUE(answers.empty()) << "reported after the first period";
      EXPECT_EQ(drv->SendRdReq(3, -1, param(1)), rc::NotReady);
      runUntil(1);
      ASSERT_EQ(answers.size(), 1u);
      tel = answers[0];
    }
    EXPECT_EQ(tel.Ack, c.ack);
    // Under virtual time the end falls exactly at 2 × 100 ms = 200000 µs.
    EXPECT_EQ(pf::NowMicros() - start, 200'000u);
  }
}

TEST_F(CanSdo, ARequestWhoseObjectCannotBeOpenedRunsWithTheFirstAndTimesOut) {
  drv->setTimeOut(50);
  addNodes({0});
  open();
  // The object for the SDO answers fails to open once. The request still goes out, only the tunnel
  // object is open, and the read ends by its time-out.
  SimControl::FailOpen("CAN0::STD1409", 1);  // the SDO answers of inverter 0
  TRecTel tel = readAsync(0, -1, param(1));
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(writtenFrames(), std::vector<std::string>{"601 40 01 20 00 00 00 00 00"}) << "the request still goes out";
  EXPECT_EQ(drv->objectCount(), 1u);
  // This time the answer object opens, so the read returns the model's 1500.
  tel = readAsync(0, -1, param(1));  // the object opens this time
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
}

TEST_F(CanSdo, AnExceptionFromTheAnswerHandlerLeavesTheDriverWorking) {
  testsupport::ExceptionCounter exceptions;
  // The handler records each answer, then throws. Both asynchronous reads, one ending by its
  // answer and one by its time-out, raise an exception. The blocking read, which calls no handler,
  // still works, and the line stays active.
  drv->setOnRspAvail(testsupport::recordThenThrow(answers));
  drv->setTimeOut(50);
  addNodes({0});
  open();
  TRecTel tel = readAsync(0, -1, param(1));  // ends by its answer
  EXPECT_EQ(tel.Ack, 0);
  tel = readAsync(4, -1, param(1));  // ends by its time-out
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(exceptions.count(), 2);
  TRecTel blocking;
  EXPECT_EQ(drv->WaitRdReq(0, -1, param(1), blocking), 0);
  EXPECT_EQ(blocking.ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_TRUE(drv->getActiveState());
}

}  // namespace
