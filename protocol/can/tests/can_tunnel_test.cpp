// QBX7 telegrams through the CAN driver's tunnel on COB-ID 0x7EB.
#include <gtest/gtest.h>

#include "protocol/can/tests/support/CanFixture.h"

using namespace zov;
using namespace zov::testsupport;
using nican::CanFrame;
using nican::FrameSink;
using nican::SimControl;

namespace {

struct CanTunnel : CanFixture {
  // A tunnel peer for one node: confirms every request chunk and, after the last, sends `reply`;
  // then sends the next reply frame after each answer confirmation.
  std::vector<CanFrame> reply;
  std::size_t replied = 0;

  void peer(uint8_t node, std::vector<CanFrame> frames, bool paced = false) {
    reply = std::move(frames);
    replied = 0;
    useScript();
    script->onWrite = [this, node, paced](const CanFrame& f, FrameSink& bus) {
      if (f.CobId != 0x7EB || f.Data[2] != node) return;
      if (f.Data[1] == 0x00) {
        bus.send(frame(0x7EB, "60 02 " + toHex(&f.Data[2], 2) + " 00 00 00 00"));
        if (f.Data[3] != 0) return;
        if (!paced) {
          for (const auto& r : reply) bus.send(r);
          replied = reply.size();
        } else if (!reply.empty()) {
          bus.send(reply[replied++]);
        }
      } else if (f.Data[1] == 0x03 && paced && replied < reply.size()) {
        bus.send(reply[replied++]);
      }
    };
  }
  static std::vector<std::string> tunnelFrames() {
    std::vector<std::string> out;
    for (const auto& f : SimControl::Written())
      if (f.CobId == 0x7EB) out.push_back(frameText(f));
    return out;
  }
};

TEST_F(CanTunnel, TheExampleExchangeFrameByFrame) {
  open();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(drv->SendRdReq(3, 48, TServRec{}), rc::InvalidService);  // ids 1..4 used
  // Answer to a read of service 0 with id 5: 1500 and status 0, in two chunks.
  peer(4, {frame(0x7EB, "23 01 04 01 50 80 00 00"), frame(0x7EB, "23 01 04 00 05 DC 00 09")}, true);
  const TRecTel tel = readAsync(3, 0, valueRec(0x1234, 1));
  EXPECT_EQ(tunnelFrames(), (std::vector<std::string>{"7EB 23 00 04 01 50 00 12 34", "7EB 2B 00 04 00 01 77 00 00",
                                                      "7EB 60 03 04 01 50 80 00 00", "7EB 60 03 04 00 05 DC 00 09"}));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ReqId, 5);
  EXPECT_EQ(tel.Service, 0);
  EXPECT_EQ(tel.InvAdr, 3);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
}

TEST_F(CanTunnel, TelegramsOfThreeFiveAndNineBytesThroughTheNode) {
  addNodes({3});
  open();
  // 3 bytes, one chunk 0x27; the 18-byte answer comes in five chunks.
  model->setPdOut({100000, -3, 7, -8});
  TRecTel tel = readAsync(3, 18, TServRec{});
  ASSERT_FALSE(tunnelFrames().empty());
  EXPECT_EQ(tunnelFrames().front().substr(0, 15), "7EB 27 00 04 00");
  EXPECT_EQ(tunnelFrames().size(), 1u + 5u) << "the request chunk and five answer confirmations";
  EXPECT_EQ(tel.Ack, 0);
  const auto pd = tel.ServRec.as<TSrvPdStamp>();
  EXPECT_EQ(pd.TimeStamp, 1);
  EXPECT_EQ(pd.PD1, 100000);
  EXPECT_EQ(pd.PD2, -3);
  EXPECT_EQ(pd.PD3, 7);
  EXPECT_EQ(pd.PD4, -8);

  // 5 bytes in two chunks, a 12-byte answer in three.
  SimControl::ClearLog();
  tel = readAsync(3, 2, param(1));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvLimits>().LowLimit, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvLimits>().HighLimit, 3000);
  EXPECT_EQ(tunnelFrames().size(), 2u + 3u);

  // 9 bytes in three chunks numbered 2, 1, 0; the 4-byte answer is one chunk numbered 0.
  SimControl::ClearLog();
  TServRec def;
  def.assign(TSrvDefault{1, {}, 77, {}});
  tel = writeAsync(3, 3, def);
  const auto frames = tunnelFrames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].substr(0, 15), "7EB 23 00 04 02");
  EXPECT_EQ(frames[1].substr(0, 15), "7EB 23 00 04 01");
  EXPECT_EQ(frames[2].substr(0, 15), "7EB 2F 00 04 00");
  EXPECT_EQ(frames[3].substr(0, 15), "7EB 60 03 04 00");
  EXPECT_EQ(nodes[3]->tunnelRequests().back().size(), 9u);
  EXPECT_EQ(tel.Ack, ack::ServiceNotAvailable) << "the node's status byte: defaults are fixed";
  EXPECT_FALSE(tel.IsRead);
}

TEST_F(CanTunnel, BlockingValueWriteAndReadBack) {
  addNodes({0});
  open();
  TServRec w;
  w.assign(TSrvValueMask{2, 0x02, 0, 123, {}});
  TRecTel tel;
  EXPECT_EQ(drv->WaitWrReq(0, 0, w, tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(drv->WaitRdReq(0, 0, valueRec(2, 0x02), tel), 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 123);
  int32_t v = 0;
  model->readValue(2, 1, v);
  EXPECT_EQ(v, 123);
}

TEST_F(CanTunnel, AnswerChunksOfAnotherNodeOrNumberAreDroppedUnconfirmed) {
  open();
  // Answer to a read of service 0 (id 1): 10 80 00 00 05 DC 00 49, in chunks 1 and 0 (the second
  // with bit 0 clear: four bytes); a chunk of another node and a repeated number 1 in between.
  peer(1, {frame(0x7EB, "23 01 02 01 10 80 00 00"), frame(0x7EB, "23 01 01 01 10 80 00 00"),
           frame(0x7EB, "23 01 01 01 99 99 99 99"), frame(0x7EB, "22 01 01 00 05 DC 00 49")});
  const TRecTel tel = readAsync(0, 0, valueRec(1, 1));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Data, 1500);
  std::vector<std::string> confirms;
  for (const auto& f : tunnelFrames())
    if (f.substr(4, 5) == "60 03") confirms.push_back(f);
  EXPECT_EQ(confirms, (std::vector<std::string>{"7EB 60 03 01 01 10 80 00 00", "7EB 60 03 01 00 05 DC 00 49"}));
}

TEST_F(CanTunnel, ASingleAnswerChunkWithTwoBytesIsDecodedAtOnce) {
  open();
  // Read of service 32 (id 1): answer 10 A0 00 B0 in one chunk of 4 bytes; the wrong-node chunk first.
  peer(1, {frame(0x7EB, "23 01 09 00 10 A0 07 B7"), frame(0x7EB, "23 01 01 00 10 A0 00 B0")});
  const TRecTel tel = readAsync(0, 32, valueRec(1, 1));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.Service, 32);
  // 0x2B carries two bytes: a 4-byte answer in chunks of 2 and 2.
  peer(1, {frame(0x7EB, "2B 01 01 01 20 A0 00 00"), frame(0x7EB, "2B 01 01 00 00 80 99 99")});
  EXPECT_EQ(readAsync(0, 32, valueRec(1, 1)).Ack, 0);  // id 2: 20 A0 00 80
}

TEST_F(CanTunnel, AnswersOfAnotherRequestOrWithABadCheckByte) {
  drv->setTimeOut(40);
  open();
  // Id 6 instead of 1: not taken, and the time-out answer carries the request's own header.
  peer(1, {frame(0x7EB, "23 01 01 00 60 A0 00 C0")});
  TRecTel tel = readAsync(0, 32, valueRec(7, 1));
  EXPECT_EQ(tel.Ack, rc::Timeout);
  EXPECT_EQ(tel.ReqId, 1);
  EXPECT_EQ(tel.Service, 32);
  EXPECT_TRUE(tel.IsRead);
  EXPECT_EQ(tel.ServRec.as<TSrvValueMask>().Address, 7);
  // Service 33 answering a request of 32: not taken either.
  peer(1, {frame(0x7EB, "23 01 01 00 20 A1 00 81")});
  EXPECT_EQ(readAsync(0, 32, valueRec(7, 1)).Ack, rc::Timeout);
  // The right answer with a wrong check byte: -11.
  peer(1, {frame(0x7EB, "23 01 01 00 30 A0 00 00")});
  EXPECT_EQ(readAsync(0, 32, valueRec(7, 1)).Ack, rc::BlockCheckError);
}

TEST_F(CanTunnel, AnAnswerLongerThanFiftyBytesIsConfirmedButNotTaken) {
  drv->setTimeOut(40);
  open();
  std::vector<CanFrame> chunks;
  for (int k = 13; k >= 0; --k) chunks.push_back(frame(0x7EB, "23 01 01 " + toHex(reinterpret_cast<uint8_t*>(&k), 1) + " 10 80 00 00"));
  peer(1, chunks, true);
  EXPECT_EQ(readAsync(0, 0, valueRec(1, 1)).Ack, rc::Timeout);
  std::size_t confirms = 0;
  for (const auto& f : tunnelFrames()) confirms += f.substr(4, 5) == "60 03";
  EXPECT_EQ(confirms, 14u);
}

TEST_F(CanTunnel, AnAbortEndsTheRequestInEitherPhase) {
  addNodes({2});
  open();
  // The example's abort while delivering: class 06, code 02.
  nodes[2]->abortNextTunnel(true, 0x06020000);
  TServRec def;
  def.assign(TSrvDefault{1, {}, 77, {}});
  const std::size_t framesBefore = SimControl::Written().size();
  EXPECT_EQ(writeAsync(2, 3, def).Ack, 2);
  EXPECT_EQ(SimControl::Written().size() - framesBefore, 1u) << "no chunk after the abort";
  // Instead of the answer.
  nodes[2]->abortNextTunnel(false, 0x08000022);
  EXPECT_EQ(readAsync(2, 2, param(1)).Ack, ack::Busy);
  // The node's refusal comes back in the status byte: text 0 does not exist.
  EXPECT_EQ(readAsync(2, 9, TServRec{}).Ack, ack::InvalidParamAddress);
}

TEST_F(CanTunnel, ServicesWithoutATelegramAreRefusedAndNothingIsSent) {
  open();
  EXPECT_EQ(drv->SendRdReq(0, 48, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv->SendRdReq(0, 50, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv->SendWrReq(0, 50, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv->SendRdReq(0, 14, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv->SendRdReq(0, -2, TServRec{}), rc::InvalidService);
  EXPECT_TRUE(SimControl::Written().empty());
}

}  // namespace
