// The stand-in board library on its own, through its entry points: nodes, the mailbox, the
// controller's services, the process images and the simulated devices behind them.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "protocol/ibs/IbsApi.h"
#include "sim/ibs/IbsBusText.h"
#include "sim/ibs/IbsIoDevice.h"
#include "sim/ibs/IbsLoopDevice.h"
#include "sim/ibs/IbsPcpDevice.h"
#include "sim/ibs/ibddi/IbsSim.h"
#include "sim/qbx7/Qbx7Wire.h"

using namespace zov;
using ibssim::Message;
using ibssim::SimControl;
namespace qbx7wire = zov::sim::qbx7wire;

namespace {

// Resetting in both SetUp and TearDown means devices, faults, the clock and the log from one test,
// or from ZOV_SIM_IBS, never reach the next test; the handle counter is not part of that reset.
struct Board : ::testing::Test {
  IbsNode mbx = 0, data = 0;
  // One model is shared by every device a test attaches, so a value written through one device can
  // be read through another.
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();

  void SetUp() override {
    SimControl::Reset();
    // The sample values give parameter 1 the value 1500, which several tests read back.
    sim::InverterModel::fillSample(*model);
  }
  void TearDown() override { SimControl::Reset(); }
  void openNodes() {
    // Access mode 3 is the one accepted; mode 2 is refused with StatusBadAccess.
    ASSERT_EQ(DDI_DevOpenNode("IBB1N1_M", 3, &mbx), 0);
    ASSERT_EQ(DDI_DevOpenNode("IBB1N1_D", 3, &data), 0);
  }
  // Words go out high byte first: makeMessage(0x0701, {}) is {0x0701, 0}, which is sent as 07 01
  // 00 00 with length 4.
  IbsResult send(const Message& m) {
    std::vector<uint8_t> raw;
    for (uint16_t w : m) {
      raw.push_back(static_cast<uint8_t>(w >> 8));
      raw.push_back(static_cast<uint8_t>(w));
    }
    TMxiAccess acc{0, static_cast<uint16_t>(raw.size()), 0, raw.data()};
    return DDI_MXI_SndMessage(mbx, &acc);
  }
  // One message from the mailbox, empty when there is none.
  Message receive() {
    std::array<uint8_t, 1024> raw{};
    TMxiAccess acc{0, 1024, 0, raw.data()};
    // Any failure, StatusNoMessage included, becomes an empty message, so callers can compare
    // against an empty result.
    if (DDI_MXI_RcvMessage(mbx, &acc) != 0) return {};
    // MsgLength is in bytes and is halved to get words; the big-endian bytes are then joined back
    // into host words.
    Message m(acc.MsgLength / 2u);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = static_cast<uint16_t>(raw[2 * k] << 8 | raw[2 * k + 1]);
    return m;
  }
  Message exchange(const Message& m) {
    EXPECT_EQ(send(m), 0);
    return receive();
  }
  std::array<uint8_t, 1024> inputs() {
    std::array<uint8_t, 1024> img{};
    // The first field is the length and the second the offset into the image: 1024 from 0 covers
    // the whole image.
    TDtiAccess acc{1024, 0, 0, img.data()};
    EXPECT_EQ(DDI_DTI_ReadData(data, &acc), 0);
    return img;
  }
  void writeOutputs(std::array<uint8_t, 1024>& img) {
    TDtiAccess acc{1024, 0, 0, img.data()};
    EXPECT_EQ(DDI_DTI_WriteData(data, &acc), 0);
  }
  // Reference c bound to the next PCP device, as the driver's set-up does.
  void bind(uint16_t c) {
    // The configuration request comes first, as in the driver's set-up; the set-up message then
    // binds reference c to the next PCP device, which the controller tracks with setUpCursor.
    exchange(ibssim::makeMessage(0x0309, {1, 0, 0, 1}));
    EXPECT_EQ(exchange(ibssim::makeMessage(0x0264, {0x14, 1, c, 0x80})), (Message{0x8264, 1, 0}));
  }
};

TEST_F(Board, NodesAreOpenedByBoardNameAndAccessMode) {
  IbsNode h = 0;
  // h keeps the last successful open, so it ends as the handle of IBB8N1_D.
  for (const char* good : {"IBB1N1_M", "IBB8N1_D"}) EXPECT_EQ(DDI_DevOpenNode(good, 3, &h), 0) << good;
  for (const char* bad : {"IBB9N1_M", "IBB0N1_M", "IBB1N1_X", "IBB1N2_M", "IBB1N1_M ", ""})
    EXPECT_EQ(DDI_DevOpenNode(bad, 3, &h), ibs::StatusBadNode) << bad;
  EXPECT_EQ(DDI_DevOpenNode("IBB1N1_M", 2, &h), ibs::StatusBadAccess);
  // Only the two good names opened nodes; the bad names and the refused mode added none.
  EXPECT_EQ(SimControl::OpenNodeCount(), 2u);
  EXPECT_EQ(DDI_DevCloseNode(h), 0);
  // A closed handle is forgotten: closing it again or asking for its diagnostic gives
  // StatusBadNode.
  EXPECT_EQ(DDI_DevCloseNode(h), ibs::StatusBadNode);
  TIbsDiag diag{};
  EXPECT_EQ(GetIBSDiagnostic(h, &diag), ibs::StatusBadNode);
}

TEST_F(Board, TheMailboxHoldsConfirmationsOfWellFormedRequestsOnly) {
  SimControl::AttachDevice(1, std::make_shared<sim::IbsIoDevice>(model));
  openNodes();
  EXPECT_TRUE(receive().empty());
  std::array<uint8_t, 1024> raw{};
  TMxiAccess acc{0, 1024, 0, raw.data()};
  EXPECT_EQ(DDI_MXI_RcvMessage(mbx, &acc), ibs::StatusNoMessage);
  // A length that disagrees with the parameter count is refused.
  std::array<uint8_t, 8> bad{0x03, 0x09, 0x00, 0x04, 0, 1, 0, 0};
  TMxiAccess badAcc{0, 8, 0, bad.data()};
  EXPECT_EQ(DDI_MXI_SndMessage(mbx, &badAcc), ibs::StatusBadAccess);
  EXPECT_EQ(DDI_MXI_SndMessage(data, &badAcc), ibs::StatusBadNode) << "the data node has no mailbox";

  // A confirmation carries the request code with 0x8000 set (0x0309 → 0x8309), then 8 parameter
  // words; the last word is the default configuration word.
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0309, {1, 0, 0, 1})), (Message{0x8309, 8, 0, 1, 0, 0, 1, 1, 0, 0x0C01}));
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0309, {1, 3, 1, 1})), (Message{0x8309, 8, 0, 3, 1, 1, 0, 0, 0x0100, 0x0403}));
  // The third word is the result word, which is non-zero for the missing entry.
  EXPECT_NE(exchange(ibssim::makeMessage(0x0309, {1, 3, 2, 1}))[2], 0) << "no entry 2";

  // A buffer too short for the message: refused, the message stays.
  send(ibssim::makeMessage(0x0701, {}));
  // The start confirmation is 6 bytes, so a 4-byte buffer is refused and the next receive still
  // gets the message.
  TMxiAccess shortAcc{0, 4, 0, raw.data()};
  EXPECT_EQ(DDI_MXI_RcvMessage(mbx, &shortAcc), ibs::StatusBadAccess);
  EXPECT_EQ(receive(), (Message{0x8701, 1, 0}));
  EXPECT_TRUE(SimControl::Running(1));
  TIbsDiag diag{};
  ASSERT_EQ(GetIBSDiagnostic(mbx, &diag), 0);
  // 0xA0 is the computed status after the start: ready 0x80 plus running 0x20.
  EXPECT_EQ(diag.State, 0xA0);
}

TEST_F(Board, TheMapListsInputsAndOutputsOfEveryDeviceWithProcessData) {
  SimControl::AttachDevice(1, std::make_shared<sim::IbsIoDevice>(model, 4));
  SimControl::AttachDevice(1, std::make_shared<sim::IbsLoopDevice>(model));
  openNodes();
  // The reply reports 4 map entries: the inputs and the outputs of each of the two devices.
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0327, {0, 1})), (Message{0x8327, 4, 0, 0, 0, 4}));
  const Message map = exchange(ibssim::makeMessage(0x0327, {1, 4}));
  // 6 header words plus 4 entries of 6 words each, 24 words in all.
  ASSERT_EQ(map.size(), 6u + 24u);
  EXPECT_EQ(map[5], 4);
  EXPECT_EQ(std::vector<uint16_t>(map.begin() + 6, map.begin() + 12), (std::vector<uint16_t>{4, 0x0100, 4, 0x1000, 0, 0}));
  EXPECT_EQ(std::vector<uint16_t>(map.begin() + 12, map.begin() + 18), (std::vector<uint16_t>{0x4004, 0, 4, 0x0100, 0, 0}));
  // The io device has 4 bytes of process data, so the loop device's data begin at byte 4 in both
  // images.
  EXPECT_EQ(map[18 + 3], 0x1004) << "the second device's inputs from byte 4";
}

TEST_F(Board, ProcessImagesCarryEachDevicesWordsHighByteFirst) {
  auto io = std::make_shared<sim::IbsIoDevice>(model, 4);
  SimControl::AttachDevice(1, io);
  SimControl::AttachDevice(1, std::make_shared<sim::IbsLoopDevice>(model));
  openNodes();
  std::array<uint8_t, 1024> out{};
  // Bytes 0x01, 0x02 form the word 0x0102, and 0xFF, 0xFF form -1, both landing in the model's
  // pdIn.
  out[0] = 0x01;  // word 0x0102
  out[1] = 0x02;
  out[2] = 0xFF;  // word -1
  out[3] = 0xFF;
  writeOutputs(out);
  EXPECT_EQ(model->pdIn()[0], 0x0102);
  EXPECT_EQ(model->pdIn()[1], -1);
  auto in = inputs();
  EXPECT_EQ(in[0], 0x01);
  // The io device echoes its outputs in its inputs, so the word written comes back at bytes 0–1.
  EXPECT_EQ(in[1], 0x02) << "the inputs follow the outputs";
  // The loop device at byte 4 shows its identification, low half first, while its outputs are 0.
  EXPECT_EQ((in[4] << 8 | in[5]), 0x564C);
  EXPECT_EQ((in[6] << 8 | in[7]), 0x5A4F);
  // Read parameter 1 through the loop, then write a refused value.
  out[4] = 0x00, out[5] = 0x01;
  writeOutputs(out);
  in = inputs();
  EXPECT_EQ((in[4] << 8 | in[5]), 0x0001);
  EXPECT_EQ((in[6] << 8 | in[7]), 1500);
  // Output words 0x8003 and 1 make a write the model refuses; the loop device answers with 0x8003
  // and the value 4.
  out[4] = 0x80, out[5] = 0x03, out[6] = 0, out[7] = 1;
  writeOutputs(out);
  in = inputs();
  EXPECT_EQ((in[4] << 8 | in[5]), 0x8003);
  EXPECT_EQ((in[6] << 8 | in[7]), 4) << "read only";

  std::array<uint8_t, 8> small{};
  // An offset of 1020 plus a length of 8 reaches byte 1028, past the 1024-byte image, so both
  // reading and writing are refused.
  TDtiAccess beyond{8, 1020, 0, small.data()};
  EXPECT_EQ(DDI_DTI_ReadData(data, &beyond), ibs::StatusBadAccess);
  EXPECT_EQ(DDI_DTI_WriteData(data, &beyond), ibs::StatusBadAccess);
  TDtiAccess onMailbox{8, 0, 0, small.data()};
  EXPECT_EQ(DDI_DTI_ReadData(mbx, &onMailbox), ibs::StatusBadNode);
}

TEST_F(Board, PcpServicesReachTheDeviceTheirReferenceNames) {
  auto pcp = std::make_shared<sim::IbsPcpDevice>(model);
  // The io device is attached first, yet bind(5) still lands on the PCP device, which is the
  // second device.
  SimControl::AttachDevice(1, std::make_shared<sim::IbsIoDevice>(model));
  SimControl::AttachDevice(1, pcp);
  openNodes();
  bind(5);
  EXPECT_EQ(exchange(ibssim::makeMessage(0x008B, {5, 0})), (Message{0x808B, 3, 5, 0, 0}));
  // The low byte of the first parameter is the reference (5); the write of 0x07D0 (2000) reaches
  // the model, as readValue then confirms.
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0081, {0x0705, 0x2001, 0})), (Message{0x8081, 4, 0x0705, 0, 2, 1500}));
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0082, {0x0805, 0x2001, 0x0002, 0x07D0})), (Message{0x8082, 3, 0x0805, 0, 0}));
  int32_t v = 0;
  model->readValue(1, -1, v);
  EXPECT_EQ(v, 2000);
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0081, {0x0905, 0x2099, 0})), (Message{0x8081, 3, 0x0905, 0x0607, 0}));
  // Reference 6 was never bound, so the controller answers with 0x0600 itself.
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0081, {0x0906, 0x2001, 0})), (Message{0x8081, 3, 0x0906, 0x0600, 0}))
      << "reference 6 names no device";
  const Message id = exchange(ibssim::makeMessage(0x0087, {0x0105}));
  ASSERT_GE(id.size(), 6u);
  EXPECT_EQ(id[3], 0);
  // The high byte of word 4 is the vendor string's length and the low byte its first character.
  EXPECT_EQ(id[4] >> 8, std::string(sim::IbsPcpDevice::Vendor).size());
  EXPECT_EQ(id[4] & 0xFF, 'Z');

  // A QBX7 read of service 0, parameter 1, set mask 1, request id 3 in the high nibble.
  qbx7wire::Frame req{0x30, 0x00, {0x00, 0x01, 0x01}};
  const std::vector<uint8_t> telegram = qbx7wire::seal(req);
  // The parameters are reference 5, 0x5FFB and the telegram length in bytes, followed by the
  // telegram packed two bytes per word, with an odd last byte padded by 0.
  std::vector<uint16_t> p{5, 0x5FFB, static_cast<uint16_t>(telegram.size())};
  for (std::size_t i = 0; i < telegram.size(); i += 2)
    p.push_back(static_cast<uint16_t>(telegram[i] << 8 | (i + 1 < telegram.size() ? telegram[i + 1] : 0)));
  const Message ind = exchange(ibssim::makeMessage(0x0885, p));
  ASSERT_GE(ind.size(), 5u);
  // The answer arrives as an indication coded 0x4885, not as a 0x8885 confirmation; word 4 is its
  // byte length, which the resize uses to drop the padding byte.
  EXPECT_EQ(ind[0], 0x4885);
  EXPECT_EQ(ind[2], 5);
  EXPECT_EQ(ind[3], 0x5FFB);
  std::vector<uint8_t> answer;
  for (std::size_t k = 5; k < ind.size(); ++k) {
    answer.push_back(static_cast<uint8_t>(ind[k] >> 8));
    answer.push_back(static_cast<uint8_t>(ind[k]));
  }
  answer.resize(ind[4]);
  qbx7wire::Frame a;
  ASSERT_TRUE(qbx7wire::open(answer, a));
  EXPECT_TRUE(a.answer());
  EXPECT_EQ(a.idByte, 0x30);
  EXPECT_EQ(pcp->frames(), std::vector<std::vector<uint8_t>>{telegram});
}

TEST_F(Board, FaultsDelaysAndIndications) {
  SimControl::AttachDevice(1, std::make_shared<sim::IbsIoDevice>(model));
  openNodes();
  // The counter is static so that the lambda captures nothing and converts to the plain function
  // pointer SetClock takes; the clock counts microseconds, so adding 10'000 covers the 10 ms
  // delay.
  static uint64_t now = 0;
  SimControl::SetClock([] { return now; });
  SimControl::SetReplyDelay(10);
  send(ibssim::makeMessage(0x0701, {}));
  EXPECT_TRUE(receive().empty());
  now += 10'000;
  EXPECT_EQ(receive(), (Message{0x8701, 1, 0}));
  SimControl::SetReplyDelay(0);
  // With after = 1 the first 0x0701 passes, the second gets result 0x0A01, and the third passes
  // again because the count of 1 is used up.
  SimControl::FailMessage(0x0701, 1, false, 1);
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0701, {})), (Message{0x8701, 1, 0}));
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0701, {}))[2], 0x0A01);
  EXPECT_EQ(exchange(ibssim::makeMessage(0x0701, {})), (Message{0x8701, 1, 0}));
  SimControl::FailEntry("DDI_MXI_SndMessage", 1, 0x1234);
  EXPECT_EQ(send(ibssim::makeMessage(0x0701, {})), 0x1234);
  EXPECT_EQ(SimControl::PendingCount(1), 0u) << "a failed call does nothing";
  SimControl::Indicate(1, ibssim::makeMessage(0x6342, {0}));
  EXPECT_EQ(receive(), (Message{0x6342, 1, 0}));
  // The five calls are the sends at each step up to the failed one, which is counted too; receives
  // go through a different entry point.
  EXPECT_EQ(SimControl::CallCount("DDI_MXI_SndMessage"), 5);
}

TEST(IbsBusText, TextNamesDeviceKindsPerBoard) {
  sim::IbsBusText bus;
  // A list without a board number goes to board 1, and spaces after commas are allowed.
  ASSERT_TRUE(sim::ParseIbsBusText("pcp, loop,io", bus));
  ASSERT_EQ(bus.boards.size(), 1u);
  EXPECT_EQ(bus.boards[0].number, 1);
  EXPECT_EQ(bus.boards[0].kinds, (std::vector<std::string>{"pcp", "loop", "io"}));
  // Boards are separated by ';' and each starts with its number and ':'.
  ASSERT_TRUE(sim::ParseIbsBusText("1:pcp;3:io,io", bus));
  ASSERT_EQ(bus.boards.size(), 2u);
  EXPECT_EQ(bus.boards[1].number, 3);
  EXPECT_EQ(bus.boards[1].kinds.size(), 2u);
  std::string why;
  // The bad inputs are an unknown kind, board 9, and a board number that is not a number; each one
  // sets a reason.
  for (const char* bad : {"pcp,can", "9:pcp", "x:io"}) {
    EXPECT_FALSE(sim::ParseIbsBusText(bad, bus, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
  EXPECT_EQ(sim::MakeIbsDevice("loop")->idCode(), 0xB3);
  EXPECT_EQ(sim::MakeIbsDevice("pcp")->idCode(), 0xE3);
  EXPECT_EQ(sim::MakeIbsDevice("bus"), nullptr);
}

}  // namespace
