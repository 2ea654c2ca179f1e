// Requests through the InterBus driver on the stand-in board: PCP, the process images, bus
// information and control, the parameter loop, the QBX7 tunnel, indications and blocking calls.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "protocol/common/Offline.h"
#include "protocol/common/tests/support/Hex.h"
#include "protocol/ibs/tests/support/IbsFixture.h"

using namespace zov;
using namespace zov::testsupport;
namespace pf = zov::platform;

namespace {

using IbsPcp = IbsFixture;
using IbsLocal = IbsFixture;
using IbsLoop = IbsFixture;
using IbsLine = IbsFixture;

// Address 1 appears on the bus as object 0x2001, which is 0x2000 + 1. The written value 2999 is
// 0x0BB7 and travels as the last word. In both messages the second word counts the words after it:
// 0003 is followed by three words and 0004 by four. Out-of-range or read-only writes come back as
// Acks in the answer, but an address whose object would overflow is refused at once.
TEST_F(IbsPcp, ParameterReadAndWriteAreReadAndWriteOfObject0x2000PlusAddress) {
  addPcp();
  open();
  TRecTel tel = readAsync(2, -1, param(1));
  EXPECT_EQ(sentMessages(), std::vector<std::string>{"0081 0003 0202 2001 0000"});
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ReqId, 2);
  EXPECT_EQ(tel.InvAdr, 2);
  EXPECT_TRUE(tel.IsRead);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);

  SimControl::ClearLog();
  tel = writeAsync(2, -1, param(1, 2999));
  EXPECT_EQ(sentMessages(), std::vector<std::string>{"0082 0004 0302 2001 0002 0BB7"});
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_FALSE(tel.IsRead);
  EXPECT_EQ(modelValue(0, 1), 2999);

  EXPECT_EQ(writeAsync(2, -1, param(3, 5)).Ack, ack::ReadOnly);
  EXPECT_EQ(readAsync(2, -1, param(0x0077)).Ack, ack::InvalidParamAddress);
  EXPECT_EQ(writeAsync(2, -1, param(1, 30000)).Ack, ack::InvalidData) << "outside the limits";
  // 0xE000 + 0x2000 = 0x10000 does not fit in 16 bits, so SendRdReq returns InvalidService
  // synchronously and no answer event follows.
  EXPECT_EQ(drv->SendRdReq(2, -1, param(0xE000)), rc::InvalidService) << "0x2000 + address leaves 16 bits";
}

TEST_F(IbsPcp, RequestIdsAdvanceOnlyForRequestsToTheBus) {
  addPcp();
  open();
  // Service 17 at address 2 is answered without a bus message and keeps the counter at 1. The
  // first bus request then takes id 2.
  EXPECT_EQ(readAsync(2, 17, TServRec{}).ReqId, 1) << "local service before any bus request";
  EXPECT_EQ(readAsync(2, -1, param(1)).ReqId, 2);
  // Bus requests take ids 3 through 15 in turn, so the id never leaves 1..15.
  for (int id = 3; id <= 15; ++id) EXPECT_EQ(readAsync(2, -1, param(1)).ReqId, id);
  EXPECT_EQ(readAsync(2, -1, param(1)).ReqId, 1) << "after 15 comes 1";
}

TEST_F(IbsPcp, ASecondRequestWhilePendingIsRefusedAndTheFirstGoesOn) {
  addPcp();
  open();
  SimControl::SetReplyDelay(200);
  // With a 200 ms reply delay the first request is still pending when the second is made. The
  // second gets NotReady and never produces an answer, so exactly one answer arrives.
  ASSERT_EQ(drv->SendRdReq(2, -1, param(1)), 2);
  EXPECT_EQ(drv->SendRdReq(2, -1, param(2)), rc::NotReady);
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].ServRec.as<TSrvParamWord>().Address, 1);
  EXPECT_EQ(answers[0].Ack, 0);
}

TEST_F(IbsPcp, RequestsToAddressesWithoutAConnectionEndByTimeOut) {
  addPcp();
  addIo();
  open();
  // The first configured device has address 2, so 0 and 1 have no device, and 3 is an I/O device
  // without a PCP connection. These requests never reach the bus and keep the current id.
  for (int32_t invAdr : {0, 1, 3}) {
    const uint64_t start = pf::NowMicros();
    EXPECT_EQ(drv->SendRdReq(invAdr, -1, param(1)), 1) << "the current id, not advanced";
    runUntil(answers.size() + 1);
    EXPECT_EQ(answers.back().Ack, rc::Timeout) << invAdr;
    // A tick is 55 ms, so the next tick falls within 60 ms. The virtual time of the fixture makes
    // the wait pass at once.
    EXPECT_LE(pf::NowMicros() - start, 60'000u) << "at the next tick";
  }
  EXPECT_TRUE(SimControl::Sent().empty());
  // Requests a connected device would refuse are accepted for one without a connection.
  EXPECT_EQ(readAsync(3, 48, TServRec{}).Ack, rc::Timeout);
  // Service 13 identify is refused at the interface for a connected device (see the later case),
  // yet here it is taken and ends by time-out.
  EXPECT_EQ(writeAsync(3, 13, func(TServ13Func::fktVfdIdentify)).Ack, rc::Timeout);
}

// Nineteen checks of 55 ms take about 1045 ms. The bounds of 18 and 20 periods (990 ms and 1100
// ms) allow one tick of slack on either side.
TEST_F(IbsPcp, UnansweredRequestsEndAfterNineteenChecks) {
  auto dev = addPcp();
  open();
  dev->setFramesUnanswered(true);
  const uint64_t start = pf::NowMicros();
  TRecTel tel = readAsync(2, 0, value(1));
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(tel.ReqId, 2);
  const uint64_t took = pf::NowMicros() - start;
  EXPECT_GE(took, 18 * 55'000u);
  EXPECT_LE(took, 20 * 55'000u);
}

TEST_F(IbsPcp, ServiceThirteenVariableAccessAndIdentify) {
  addPcp();
  open();
  // Index 0x2002 is sent as it stands, and sub-index 2 sits in the high byte of the next word with
  // the data length in the low byte. A read sends 0200, and the write below with four bytes sends
  // 0204.
  TRecTel tel = readAsync(2, 13, func(TServ13Func::fktVarAccess, 0x2002, 2));
  EXPECT_EQ(sentMessages(), std::vector<std::string>{"0081 0003 0202 2002 0200"});
  ASSERT_EQ(tel.Ack, 0);
  auto f = tel.ServRec.as<TSrvFunc>();
  int32_t set1 = 0;
  models[0]->readValue(2, 1, set1);
  ASSERT_EQ(f.DLen, 4);
  // The four data bytes are compared high byte first against the model's value for address 2, sub
  // 1.
  EXPECT_EQ((f.DataBytes[0] << 24 | f.DataBytes[1] << 16 | f.DataBytes[2] << 8 | f.DataBytes[3]), set1);

  SimControl::ClearLog();
  // The bytes 00 00 01 2C are 300 read high byte first, which is the value the model then holds.
  tel = writeAsync(2, 13, func(TServ13Func::fktVarAccess, 0x2002, 2, {0x00, 0x00, 0x01, 0x2C}));
  EXPECT_EQ(sentMessages(), std::vector<std::string>{"0082 0005 0302 2002 0204 0000 012C"});
  EXPECT_EQ(tel.Ack, 0);
  models[0]->readValue(2, 1, set1);
  EXPECT_EQ(set1, 300);

  tel = readAsync(2, 13, func(TServ13Func::fktVfdIdentify));
  ASSERT_EQ(tel.Ack, 0);
  f = tel.ServRec.as<TSrvFunc>();
  // The identify answer is the sample device's vendor, model and revision joined by carriage
  // returns, with DLen equal to the text length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.DataBytes), f.DLen),
            std::string(sim::IbsPcpDevice::Vendor) + "\r" + sim::IbsPcpDevice::Model + "\r" + sim::IbsPcpDevice::Revision);

  // Each of these combinations is refused synchronously with InvalidService, before anything is
  // sent.
  EXPECT_EQ(drv->SendWrReq(2, 13, func(TServ13Func::fktVfdIdentify)), rc::InvalidService);
  EXPECT_EQ(drv->SendRdReq(2, 13, func(TServ13Func::fktCANBusInfo)), rc::InvalidService);
  EXPECT_EQ(drv->SendWrReq(2, 13, func(TServ13Func::fktCANBusInfo)), rc::InvalidService);
  EXPECT_EQ(drv->SendRdReq(2, 48, TServRec{}), rc::InvalidService);
  TServRec tooLong = func(TServ13Func::fktVarAccess, 0x2002, 2);
  tooLong.Bytes[5] = 67;  // DLen beyond the 66 bytes the record holds
  EXPECT_EQ(drv->SendWrReq(2, 13, tooLong), rc::InvalidService);
  EXPECT_GT(drv->SendRdReq(2, 13, func(TServ13Func::fktVarAccess, 0x2001)), 0) << "a refused request leaves nothing pending";
}

TEST_F(IbsPcp, RefusalsComeBackThroughTheErrorTableAndBusyRestartsABlockingRequest) {
  auto dev = addPcp();
  open();
  struct Case {
    sim::IbsPcpDevice::PcpError error;
    int32_t ack;
  };
  // Each case is a refusal the device gives to the next 0x0081 message, paired with the Ack the
  // driver's error table must map it to.
  const Case cases[] = {{{6, 2, 0}, 1}, {{6, 3, 0x30}, 8}, {{6, 5, 0x14}, 1}, {{8, 0, 0x41}, 3}, {{9, 0, 0}, 7}};
  for (const Case& c : cases) {
    dev->refuseNext(0x0081, c.error);
    EXPECT_EQ(readAsync(2, -1, param(1)).Ack, c.ack) << int(c.error.errClass) << "/" << int(c.error.errCode);
  }
  SimControl::ClearLog();
  // Two refusals of the kind the test name calls busy are queued. The blocking read restarts the
  // request after each one, so three read messages go out and the third returns 1500.
  dev->refuseNext(0x0081, {8, 0, 0x22});
  dev->refuseNext(0x0081, {8, 0, 0x22});
  TRecTel tel;
  EXPECT_EQ(drv->WaitRdReq(2, -1, param(1), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_EQ(sentMessages(0x0081).size(), 3u) << "two busy answers, then the value";
}

TEST_F(IbsPcp, OtherServicesTravelAsQbx7TelegramsInTheFrameMessage) {
  auto dev = addPcp();
  open();
  TRecTel tel = readAsync(2, 0, value(1));
  ASSERT_EQ(dev->frames().size(), 1u);
  const std::vector<uint8_t> frame = dev->frames()[0];
  const auto sent = SimControl::Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 0x0885);
  // The length word counts the three words after it (reference, 0x5FFB, byte count) plus the frame
  // packed two bytes per word. For example, a 9-byte frame gives 3 + 5 = 8.
  EXPECT_EQ(sent[0][1], 3 + (frame.size() + 1) / 2);
  EXPECT_EQ(sent[0][2], 2) << "communication reference";
  EXPECT_EQ(sent[0][3], 0x5FFB);
  EXPECT_EQ(sent[0][4], frame.size());
  EXPECT_EQ(frame[0] >> 4, 2) << "the request id in the high nibble";
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ReqId, 2);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);

  EXPECT_EQ(writeAsync(2, 0, value(1, 1234)).Ack, 0);
  EXPECT_EQ(modelValue(0, 1), 1234);
  // Service 6 reads a parameter name through the same frame path, and the name must come back
  // non-empty.
  tel = readAsync(2, 6, nameRec(1, 0));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_FALSE(tel.ServRec.as<TSrvName>().ParamName.str().empty());
}

TEST_F(IbsPcp, StrayMessagesNeitherEndNorChangeThePendingRequest) {
  addPcp();
  open();
  // The real confirmation follows the three injected strays. Only it may end the request, and the
  // answer must stay a read of address 1 with service -1.
  SimControl::SetReplyDelay(100);  // the device's confirmation comes after the strays
  ASSERT_EQ(drv->SendRdReq(2, -1, param(1)), 2);
  // A write confirmation with the request's id, an answer frame, and a message whose count exceeds
  // the buffer.
  SimControl::InjectRaw(1, hex("80 82 00 03 02 02 00 00 00 00"));
  SimControl::InjectRaw(1, hex("48 85 00 05 00 02 5F FB 00 03 20 00 20 00"));
  SimControl::InjectRaw(1, hex("80 81 03 00 02 02 00 00 00 02 00 07"));
  // None of the strays produces an answer, so the single answer is the device's one.
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].IsRead) << "the write confirmation did not turn the read into a write";
  EXPECT_EQ(answers[0].Service, -1);
  EXPECT_EQ(answers[0].ServRec.as<TSrvParamWord>().Data, 1500);
}

TEST_F(IbsLocal, ALatePcpConfirmationDoesNotAnswerABusInformationRequest) {
  addPcp();
  open();
  // The bus information request is served locally, and with no bus request before it the id is 1.
  // The injected PCP read confirmation carries that same id.
  ASSERT_EQ(drv->SendRdReq(2, 13, func(TServ13Func::fktIbsBusInfo, 0, 0)), 1);
  SimControl::InjectRaw(1, hex("80 81 00 03 01 02 00 00 00 00"));  // id 1, as the pending request's
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  const auto f = answers[0].ServRec.as<TSrvFunc>();
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(f.DLen, 4);
  // The answer comes from the local bus information, not from the injected confirmation.
  EXPECT_EQ(toHex(f.DataBytes, 4), "00 01 0C 01");
}

TEST_F(IbsLocal, BusInformation) {
  addPcp();
  addLoop();
  addIo();
  open();
  // Address 7 has no device, yet index 0 sub 0 is answered from the driver's own data with four
  // bytes.
  TRecTel tel = readAsync(7, 13, func(TServ13Func::fktIbsBusInfo, 0, 0));
  EXPECT_EQ(tel.Ack, 0);
  auto f = tel.ServRec.as<TSrvFunc>();
  EXPECT_EQ(f.DLen, 4);
  EXPECT_EQ(toHex(f.DataBytes, 4), "00 03 0C 01");

  SimControl::ClearLog();
  // Sub 1 sends one 032B message to the board and returns 24 bytes. Their first six are taken from
  // words 5 to 7 of the board's confirmation.
  tel = readAsync(2, 13, func(TServ13Func::fktIbsBusInfo, 0, 1));
  EXPECT_EQ(sentMessages(), std::vector<std::string>{"032B 0002 0001 0004"});
  EXPECT_EQ(tel.Ack, 0);
  f = tel.ServRec.as<TSrvFunc>();
  EXPECT_EQ(f.DLen, 24);
  EXPECT_EQ(toHex(f.DataBytes, 6), "00 03 00 01 0C 01") << "words 5 to 7 of the confirmation";

  tel = readAsync(2, 13, func(TServ13Func::fktIbsBusInfo, 1, 3));
  f = tel.ServRec.as<TSrvFunc>();
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(f.DLen, 9);
  EXPECT_EQ(toHex(f.DataBytes, 9), "02 00 04 B3 00 08 00 08 00");

  // Index 0 sub 2 and index 2 sub 0 are outside what the service covers. A write is not offered at
  // all.
  EXPECT_EQ(readAsync(2, 13, func(TServ13Func::fktIbsBusInfo, 0, 2)).Ack, ack::InvalidParamAddress);
  EXPECT_EQ(readAsync(2, 13, func(TServ13Func::fktIbsBusInfo, 2, 0)).Ack, ack::InvalidParamAddress);
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktIbsBusInfo, 0, 0)).Ack, ack::ServiceNotAvailable);
  // When the board fails the 032B message once, the read reports InvalidParamAddress rather than a
  // time-out.
  SimControl::FailMessage(0x032B, 1);
  EXPECT_EQ(readAsync(2, 13, func(TServ13Func::fktIbsBusInfo, 0, 1)).Ack, ack::InvalidParamAddress);
}

TEST_F(IbsLocal, BusControlStopsAndStartsTheBusAndReopensTheLine) {
  addPcp();
  open();
  // Bus control is write-only. Sub 0 stops the bus, 1 starts it, 2 stops it again, 3 reopens the
  // line, and any other value is refused.
  EXPECT_EQ(readAsync(2, 13, func(TServ13Func::fktControlBus, 0)).Ack, ack::ServiceNotAvailable);
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktControlBus, 0)).Ack, 0);
  EXPECT_FALSE(SimControl::Running(1));
  EXPECT_TRUE(drv->busStopped());
  // While the bus is stopped, a service 0 request gets no frame sent and ends by time-out. Process
  // data (service 16) are still read from the image.
  EXPECT_EQ(readAsync(2, 0, value(1)).Ack, rc::Timeout) << "served locally while stopped";
  EXPECT_EQ(readAsync(2, 16, TServRec{}).Ack, 0) << "process data still read";
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktControlBus, 1)).Ack, 0);
  EXPECT_TRUE(SimControl::Running(1));
  EXPECT_EQ(readAsync(2, 0, value(1)).Ack, 0);
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktControlBus, 2)).Ack, 0);
  EXPECT_TRUE(drv->busStopped());
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktControlBus, 9)).Ack, ack::InvalidParamAddress);
  // A board failure of the 0x0701 message once makes the start request answer InvalidData.
  SimControl::FailMessage(0x0701, 1);
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktControlBus, 1)).Ack, ack::InvalidData);

  SimControl::ClearLog();
  // Reopening closes and opens the line again. Because the bus was stopped, the opening sends
  // exactly one 0x1303 message to start it.
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktControlBus, 3)).Ack, 0);
  EXPECT_FALSE(drv->busStopped()) << "the opening clears it";
  EXPECT_TRUE(drv->getActiveState());
  EXPECT_EQ(sentMessages(0x1303).size(), 1u) << "a stopped bus is started by the opening";
  EXPECT_EQ(readAsync(2, -1, param(1)).Ack, 0) << "served through the new window";

  // If the node cannot be opened, the reopening answers InvalidData and the line stays inactive.
  SimControl::FailEntry("DDI_DevOpenNode", 1);
  EXPECT_EQ(writeAsync(2, 13, func(TServ13Func::fktControlBus, 3)).Ack, ack::InvalidData) << "the reopening failed";
  EXPECT_FALSE(drv->getActiveState());
}

TEST_F(IbsLocal, ProcessDataAreWordsOfTheImagesHighByteFirstOnTheBus) {
  // The devices are address 2 with 4 bytes, address 3 with 2 bytes, and address 4 with 0 bytes of
  // process data.
  addIo(4);
  addIo(2);
  addRaw(0x02, 0);
  open();
  TServRec pd32;
  pd32.modify<TSrvPd32>([](TSrvPd32& p) { p.PD1 = 0x00010002; });
  EXPECT_EQ(writeAsync(2, 16, pd32).Ack, 0);
  // 0x00010002 is split into words with the low half 0x0002 first, each word high byte first,
  // giving 00 02 00 01. The model therefore sees inputs 2 then 1.
  EXPECT_EQ(toHex(SimControl::OutputImage(1).data(), 4), "00 02 00 01") << "low half first";
  EXPECT_EQ(models[0]->pdIn()[0], 2);
  EXPECT_EQ(models[0]->pdIn()[1], 1);

  TServRec pd16;
  pd16.modify<TSrvPd16>([](TSrvPd16& p) {
    p.PD1 = -5;
    p.PD2 = 9;
  });
  // Service 49 writes the outputs and answers with the inputs read back. The 2-byte device fills
  // PD1 only, and the rest of the 8-byte record is zero.
  TRecTel tel = writeAsync(3, 49, pd16);
  EXPECT_EQ(tel.Ack, 0);
  const auto back = tel.ServRec.as<TSrvPd16>();
  EXPECT_EQ(back.PD1, -5) << "read back from the inputs";
  EXPECT_EQ(back.PD2, 0) << "a device with 2 bytes: the rest of the 8 bytes is 0";
  EXPECT_EQ(models[1]->pdIn()[0], -5);

  models[1]->setPdOut({77, 0, 0, 0});
  // Service 17 reads the device's outputs into the record: 77 in PD1 and 0 after the device's 2
  // bytes.
  tel = readAsync(3, 17, pd16);
  EXPECT_EQ(tel.ServRec.as<TSrvPd16>().PD1, 77);
  EXPECT_EQ(tel.ServRec.as<TSrvPd16>().PD2, 0);

  // Address 4 has 0 process data bytes, so both directions are refused with ServiceNotAvailable.
  EXPECT_EQ(readAsync(4, 17, TServRec{}).Ack, ack::ServiceNotAvailable) << "no process data";
  EXPECT_EQ(writeAsync(4, 16, TServRec{}).Ack, ack::ServiceNotAvailable);
  // A failed image transfer in either direction answers DeviceNotReady instead of a value.
  SimControl::FailEntry("DDI_DTI_WriteData", 1);
  EXPECT_EQ(writeAsync(2, 16, pd32).Ack, ack::DeviceNotReady) << "the image transfer failed";
  SimControl::FailEntry("DDI_DTI_ReadData", 1);
  EXPECT_EQ(readAsync(2, 16, pd32).Ack, ack::DeviceNotReady);
}

TEST_F(IbsLocal, MapEntriesOutsideTheImagesAreNotTaken) {
  // Address n is the (n-1)th device and starts at (n-2)*30. Address 35 starts at 33*30 = 990,
  // which is 1020 - 30, and ends at 1020. Address 36 would span 1020 to 1050 and gets no offsets.
  for (int i = 0; i < 35; ++i) addRaw(0x02, 30);  // the 35th device's data would end at byte 1050
  open();
  EXPECT_EQ(drv->device(35).InOffset, 1020 - 30);
  EXPECT_EQ(drv->device(36).InOffset, -1);
  EXPECT_EQ(drv->device(36).OutOffset, -1);
  EXPECT_EQ(readAsync(36, 17, TServRec{}).Ack, ack::ServiceNotAvailable);
}

TEST_F(IbsLocal, ABusWithMoreEntriesThanSlotsIsRefused) {
  // Two hundred fifty-five entries exceed the slots, so OpenLine fails before any node is opened.
  for (int i = 0; i < 255; ++i) addRaw(0x02, 0);
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);
  EXPECT_EQ(SimControl::OpenNodeCount(), 0u);
}

TEST_F(IbsLoop, ParametersTravelThroughTheLoopInTheProcessData) {
  addLoop();
  open();
  TRecTel tel = readAsync(2, -1, param(1));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ReqId, 2);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
  // A read puts address 1 in the first output word and 0 in the second.
  EXPECT_EQ(toHex(SimControl::OutputImage(1).data(), 4), "00 01 00 00");

  tel = writeAsync(2, -1, param(1, 1234));
  EXPECT_EQ(tel.Ack, 0);
  // A write sets bit 15 of the address word (0x8001) and puts 1234 = 0x04D2 in the second word.
  EXPECT_EQ(toHex(SimControl::OutputImage(1).data(), 4), "80 01 04 D2");
  EXPECT_EQ(modelValue(0, 1), 1234);

  EXPECT_EQ(writeAsync(2, -1, param(3, 1)).Ack, ack::ReadOnly) << "the refusal in the second word";
  // Address 0x8001 already has bit 15 set, so a read of it would look like a write and is refused
  // at once.
  EXPECT_EQ(drv->SendRdReq(2, -1, param(0x8001)), rc::InvalidService) << "bit 15 would make it a write";
  EXPECT_TRUE(SimControl::Sent().empty()) << "no PCP message for a loop device";
}

TEST_F(IbsLoop, OnlyAParameterRequestIsPolled) {
  auto loop = addLoop();
  open();
  // Service 0 is not polled through the loop, so even a matching echo of address 1 in the inputs
  // does not answer it.
  ASSERT_EQ(readAsync(2, -1, param(1)).Ack, 0);
  // The inputs still echo address 1; a service 0 request for address 1 must not take them.
  TRecTel tel = readAsync(2, 0, value(1));
  EXPECT_EQ(tel.Ack, rc::Timeout);
  // A deaf loop device never echoes the request, so a parameter read ends by time-out.
  loop->setDeaf(true);
  EXPECT_EQ(readAsync(2, -1, param(2)).Ack, rc::Timeout);
}

TEST_F(IbsLine, TheResetIndicationClosesTheLineAtTheNextRequest) {
  addPcp();
  open();
  // The reset indication is only taken by a tick. Until the next request the line stays active,
  // and that request returns ChannelClosed and closes the node.
  SimControl::Indicate(1, ibssim::makeMessage(0x6342, {0}));
  pf::loop::HandleMessage(pf::NowMicros() + 60'000);  // a tick takes it
  EXPECT_TRUE(drv->getActiveState());
  EXPECT_EQ(drv->SendRdReq(2, -1, param(1)), rc::ChannelClosed);
  EXPECT_FALSE(drv->getActiveState());
  EXPECT_EQ(SimControl::OpenNodeCount(), 0u);

  ASSERT_EQ(drv->OpenLine(), 0);
  SimControl::Indicate(1, ibssim::makeMessage(0x6342, {0}));
  pf::loop::HandleMessage(pf::NowMicros() + 60'000);
  TRecTel tel;
  // A blocking request after a reset indication also returns ChannelClosed and closes the line.
  EXPECT_EQ(drv->WaitRdReq(2, -1, param(1), tel), rc::ChannelClosed);
  EXPECT_FALSE(drv->getActiveState());
}

TEST_F(IbsLine, AnAbortIndicationMakesTheNextRequestInitiateAgain) {
  auto dev = addPcp();
  open();
  ASSERT_EQ(dev->initiates(), 1);
  // The abort indication for device 2 marks its connection aborted. The next request initiates
  // again before it is served.
  SimControl::Indicate(1, ibssim::makeMessage(0x488D, {2}));
  pf::loop::HandleMessage(pf::NowMicros() + 60'000);
  EXPECT_EQ(drv->device(2).Conn, TPCPConnection::ConAborted);
  EXPECT_EQ(readAsync(2, -1, param(1)).Ack, 0);
  EXPECT_EQ(dev->initiates(), 2);
  EXPECT_EQ(drv->device(2).Conn, TPCPConnection::ConEst);

  SimControl::Indicate(1, ibssim::makeMessage(0x488D, {2}));
  pf::loop::HandleMessage(pf::NowMicros() + 60'000);
  // When that initiate is refused, the request times out and the connection is marked unavailable.
  dev->failInitiate(1, sim::IbsPcpDevice::InitiateFault::Negative);
  EXPECT_EQ(readAsync(2, -1, param(1)).Ack, rc::Timeout);
  EXPECT_EQ(drv->device(2).Conn, TPCPConnection::ConUnavail);
}

TEST_F(IbsLine, CloseLineWithARequestPendingDeliversItsAnswerFirst) {
  addPcp();
  open();
  SimControl::SetReplyDelay(300);
  ASSERT_GT(drv->SendRdReq(2, -1, param(1)), 0);
  // CloseLine waits out the 300 ms reply. It delivers the answer through the event before closing
  // the node.
  EXPECT_EQ(drv->CloseLine(), 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, 0);
  EXPECT_EQ(answers[0].ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_EQ(SimControl::OpenNodeCount(), 0u);
}

TEST_F(IbsLine, BlockingRequestsRaiseNoEventAndRetryTimeOuts) {
  addPcp();
  addIo();
  open();
  TRecTel tel;
  // Blocking requests put their result in tel and raise no answer event, so answers stays empty.
  EXPECT_EQ(drv->WaitRdReq(2, -1, param(2), tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, modelValue(0, 2));
  EXPECT_EQ(drv->WaitRdReq(2, 13, func(TServ13Func::fktIbsBusInfo, 0, 0), tel), 0);
  EXPECT_EQ(tel.ServRec.as<TSrvFunc>().DLen, 4);
  EXPECT_TRUE(answers.empty());

  drv->setRetryCnt(3);
  const uint64_t start = pf::NowMicros();
  // Address 3 has no connection, so each attempt ends at a tick. The call itself returns 0 with
  // the time-out in tel.Ack, after at least two full tick periods.
  EXPECT_EQ(drv->WaitRdReq(3, -1, param(1), tel), 0);
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_GE(pf::NowMicros() - start, 2 * 55'000u) << "three attempts of a tick each";
  // A refused blocking request returns the error and also writes it, with the service, into tel.
  EXPECT_EQ(drv->WaitRdReq(2, 13, func(TServ13Func::fktCANBusInfo), tel), rc::InvalidService);
  EXPECT_EQ(tel.Ack, rc::InvalidService);
  EXPECT_EQ(tel.Service, 13);
}

TEST_F(IbsLine, AnExceptionFromTheEventGoesToTheApplicationsHandler) {
  addPcp();
  open();
  int caught = 0;
  pf::Application::SetExceptionHandler([&](std::exception_ptr) { ++caught; });
  drv->setOnRspAvail([](pf::TComponent*, TRecTel) { throw std::runtime_error("handler"); });
  ASSERT_GT(drv->SendRdReq(2, -1, param(1)), 0);
  // Up to three ticks are run until the thrown exception has reached the application's handler.
  for (int i = 0; i < 3 && caught == 0; ++i) pf::loop::HandleMessage(pf::NowMicros() + 60'000);
  pf::Application::SetExceptionHandler(nullptr);
  EXPECT_EQ(caught, 1);
  drv->setOnRspAvail([this](pf::TComponent*, TRecTel tel) { answers.push_back(tel); });
  // The throw did not leave the request pending, so the next request is accepted and answered.
  EXPECT_EQ(readAsync(2, -1, param(1)).Ack, 0) << "the request had ended; the next one is served";
}

TEST_F(IbsLine, TheEventMayFreeTheDriver) {
  addPcp();
  addIo();
  open();
  drv->setOnRspAvail([this](pf::TComponent*, TRecTel tel) {
    answers.push_back(tel);
    drv.reset();
  });
  // The time-out of address 3 comes at a check, and the handler frees the driver within it. The
  // driver's destructor must still close the node.
  ASSERT_EQ(drv->SendRdReq(3, -1, param(1)), 1);  // no connection: ends by the check without a message
  runUntil(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, rc::Timeout);
  EXPECT_EQ(drv, nullptr);
  EXPECT_EQ(SimControl::OpenNodeCount(), 0u);
}

TEST_F(IbsLine, AHandlerThatFreesTheDriverWhileCloseLineWaitsLeavesTheBoardClosedOnce) {
  // What frees the driver while its CloseLine waits for the pending request.
  enum class FreedBy { Answer, TimeOut, OtherDriver };
  // viaReset: the line is closed by a request after a reset indication instead of by CloseLine.
  // answers: how many answers the InterBus request gives. ack: the Ack of the first such answer.
  struct Case {
    const char* what;
    FreedBy by;
    bool viaReset;        // closed by a request after a reset indication, not by CloseLine
    std::size_t answers;  // of the InterBus request
    int32_t ack;
  };
  const Case cases[] = {
      {"the request's answer", FreedBy::Answer, false, 1, 0},
      {"the request's time-out", FreedBy::TimeOut, false, 1, rc::Timeout},
      {"another driver's answer, the request still pending", FreedBy::OtherDriver, false, 0, 0},
      {"the request's answer, the line closed by the next request", FreedBy::Answer, true, 1, 0},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh board and driver, because the previous case freed drv.
    SimControl::Reset();
    SimControl::SetClock(&pf::NowMicros);
    drv = std::make_unique<tIbs>(nullptr);
    answers.clear();
    auto dev = addPcp();
    open();
    auto record = [this](pf::TComponent*, TRecTel tel) { answers.push_back(tel); };
    auto recordAndFree = [this](pf::TComponent*, TRecTel tel) {
      answers.push_back(tel);
      drv.reset();
    };
    // The other driver answers 100 ms after its request, while the InterBus reply is still 300 ms
    // away. In that case drv is freed with its own request pending and gives no answer.
    tOffline other(nullptr);  // a driver of the same thread, answering 100 ms after its request
    other.setTimeOut(100);
    ASSERT_EQ(other.OpenLine(), 0);
    if (c.by == FreedBy::OtherDriver) {
      drv->setOnRspAvail(record);
      other.setOnRspAvail([this](pf::TComponent*, TRecTel) { drv.reset(); });
      ASSERT_GT(other.SendRdReq(0, 0, TServRec{}), 0);
    } else {
      drv->setOnRspAvail(recordAndFree);
    }
    // The indication is queued before the request, so the check posted by the request takes it.
    if (c.viaReset) SimControl::Indicate(1, ibssim::makeMessage(0x6342, {0}));
    SimControl::SetReplyDelay(300);
    dev->setFramesUnanswered(c.by == FreedBy::TimeOut);
    const bool frame = c.by == FreedBy::TimeOut;  // a QBX7 frame that no answer ends: 19 checks
    ASSERT_GT(drv->SendRdReq(2, frame ? 0 : -1, frame ? value(1) : param(1)), 0) << c.what;
    pf::loop::ProcessMessages();  // the check posted by the request takes the reset indication
    tIbs* closing = drv.get();
    ASSERT_NE(closing, nullptr) << c.what;
    // Whichever driver callback frees drv, the closing call must return normally. The two nodes
    // must each be closed exactly once.
    const int32_t closed = c.viaReset ? closing->SendRdReq(2, -1, param(1)) : closing->CloseLine();
    EXPECT_EQ(closed, c.viaReset ? rc::ChannelClosed : rc::Ok) << c.what;
    EXPECT_EQ(drv, nullptr) << c.what;
    EXPECT_EQ(SimControl::CallCount("DDI_DevCloseNode"), 2) << c.what << ": each node closed once";
    EXPECT_EQ(SimControl::OpenNodeCount(), 0u) << c.what;
    ASSERT_EQ(answers.size(), c.answers) << c.what;
    if (c.answers > 0) {
      EXPECT_EQ(answers[0].Ack, c.ack) << c.what;
    }
  }
}

TEST_F(IbsLine, AConfirmationThatNeverComesIsWaitedForTwoSecondsWithPausesBetweenPolls) {
  addIo();
  // The board never confirms 0x0309. The indication with a different code and result word 0 must
  // not be taken as that confirmation.
  SimControl::FailMessage(0x0309, 1, true);
  SimControl::Indicate(1, ibssim::makeMessage(0x4000, {0, 0, 0}));  // another message, result word 0
  const uint64_t start = pf::NowMicros();
  EXPECT_EQ(drv->OpenLine(), rc::OpenOrSendFailed);
  const uint64_t took = pf::NowMicros() - start;
  // The wait is two seconds, and 2.1 s leaves one poll interval of slack. At most 2200 receive
  // calls over 2 s means no more than about one poll per millisecond.
  EXPECT_GE(took, 2'000'000u);
  EXPECT_LE(took, 2'100'000u);
  EXPECT_LE(SimControl::CallCount("DDI_MXI_RcvMessage"), 2'200) << "one poll per millisecond at most";
}

TEST_F(IbsLine, AFloodOfStrayMessagesHoldsNoRequestPastItsTimeOut) {
  auto pcp = addPcp();
  addLoop();
  open();
  pcp->setFramesUnanswered(true);
  struct Case {
    const char* what;
    int32_t invAdr;
    int32_t service;
    TServRec rec;
    int32_t ack;
  };
  const Case cases[] = {
      {"unanswered frame", 2, 6, nameRec(1, 0), rc::Timeout},
      {"loop read, polled at the checks that take a stray", 3, -1, param(1), 0},
  };
  // Each stray is taken by one 55 ms check, so 182 strays would take about 10 s. Each request must
  // still end within 20 periods, 1.1 s.
  for (const Case& c : cases) {
    const std::size_t before = answers.size();
    ASSERT_GT(drv->SendRdReq(c.invAdr, c.service, c.rec), 0) << c.what;
    // 181 empty messages and one of six zero bytes, each taken by one check.
    for (int i = 0; i < 181; ++i) SimControl::InjectRaw(1, {});
    // A message of six zero bytes is the last stray, after 181 empty ones.
    SimControl::InjectRaw(1, std::vector<uint8_t>(6, 0));
    const uint64_t start = pf::NowMicros();
    runUntil(before + 1);
    ASSERT_EQ(answers.size(), before + 1) << c.what;
    EXPECT_EQ(answers.back().Ack, c.ack) << c.what;
    EXPECT_LE(pf::NowMicros() - start, 20 * 55'000u) << c.what;
    while (SimControl::PendingCount(1) > 0) pf::loop::HandleMessage(pf::NowMicros() + 60'000);
  }
  // The flood does not close the line.
  EXPECT_TRUE(drv->getActiveState());
}

// On the real clock, with the mailbox timer running and another thread waking the loop all the time.
using IbsRealClock = IbsRig;

TEST_F(IbsRealClock, CloseLineCountsTimerPeriodsNotWakeUps) {
  auto dev = addPcp();
  open();
  // The waker wakes the loop every 200 µs. CloseLine must count 55 ms timer periods and not wakes,
  // or the 19-check time-out would end far too early.
  LoopWaker waker(pf::loop::CurrentLoop());
  SimControl::SetReplyDelay(300);
  ASSERT_GT(drv->SendRdReq(2, -1, param(1)), 0);
  EXPECT_EQ(drv->CloseLine(), 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, 0) << "the answer came 300 ms after the request";
  EXPECT_EQ(answers[0].ServRec.as<TSrvParamWord>().Data, 1500);

  SimControl::SetReplyDelay(0);
  ASSERT_EQ(drv->OpenLine(), 0);
  dev->setFramesUnanswered(true);
  const uint64_t start = pf::NowMicros();
  ASSERT_GT(drv->SendRdReq(2, 0, value(1)), 0);
  EXPECT_EQ(drv->CloseLine(), 0);
  const uint64_t took = pf::NowMicros() - start;
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].Ack, rc::Timeout);
  // Nineteen real periods take at least 18 * 55 ms = 990 ms. More than 100 wakes show that the
  // loop was woken throughout the wait.
  EXPECT_GE(took, 18 * 55'000u) << "an unanswered request ends after its 19 timer periods";
  EXPECT_GT(waker.wakes(), 100) << "the loop was woken meanwhile";
}

TEST_F(IbsRealClock, AnExceptionFromTheEventWhileTheLineClosesGoesToTheApplicationsHandler) {
  struct Case {
    const char* what;
    std::function<int32_t(tIbs&)> close;
    int32_t result;
  };
  const Case cases[] = {
      {"CloseLine", [](tIbs& d) { return d.CloseLine(); }, 0},
      {"request after a reset indication", [](tIbs& d) { return d.SendRdReq(2, -1, param(1)); }, rc::ChannelClosed},
  };
  for (const Case& c : cases) {
    SimControl::Reset();
    SimControl::SetClock(&pf::NowMicros);
    drv = std::make_unique<tIbs>(nullptr);
    addPcp();
    open();
    int caught = 0;
    pf::Application::SetExceptionHandler([&](std::exception_ptr) { ++caught; });
    drv->setOnRspAvail([](pf::TComponent*, TRecTel) { throw std::runtime_error("handler"); });
    // The reset indication is queued before the request, and the 300 ms reply delay keeps the
    // answer in flight while the line is closed.
    SimControl::Indicate(1, ibssim::makeMessage(0x6342, {0}));
    SimControl::SetReplyDelay(300);
    LoopWaker waker(pf::loop::CurrentLoop());
    ASSERT_GT(drv->SendRdReq(2, -1, param(1)), 0) << c.what;
    // The check right after the request takes the reset indication; the answer is still on its way.
    for (const uint64_t end = pf::NowMicros() + 50'000; pf::NowMicros() < end;) pf::loop::HandleMessage(end);
    int32_t result = 1;
    // The handler's exception must reach the application's handler once and not escape the close.
    // The line ends inactive with no open node.
    EXPECT_NO_THROW(result = c.close(*drv)) << c.what;
    pf::Application::SetExceptionHandler(nullptr);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(caught, 1) << c.what;
    EXPECT_FALSE(drv->getActiveState()) << c.what;
    EXPECT_EQ(SimControl::OpenNodeCount(), 0u) << c.what;
  }
}

}  // namespace
