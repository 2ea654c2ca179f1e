/*
 * Runs a TCan driver against the nican bus simulation and collects every telegram it delivers
 * through OnRspAvail into `answers`. SetUp resets the simulation, fills the shared inverter model
 * with sample data, installs the answer handler and sets a 2000 ms time-out. A test then attaches
 * CANopen nodes of the model (addNodes) or a ScriptedNode (useScript, answer), calls open(), and
 * drives requests with readAsync or writeAsync. Those send a request and pump the message loop
 * until one more answer has arrived, so results come back in call order.
 */
#pragma once
// A CAN driver on the stand-in bus, with simulated CANopen nodes of one inverter model, and helpers
// that write frames as text ("606 40 64 20 00 00 00 00 00", "182 R" for a remote frame).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "platform/OsFamily.h"
#include "protocol/can/Can.h"
#include "sim/can/CanOpenNode.h"
#include "sim/model/InverterModel.h"
#include "sim/can/nican/NiCanSim.h"
#include "protocol/common/tests/support/Hex.h"
#include "protocol/common/tests/support/Records.h"

namespace zov::testsupport {

// The COB-ID is printed as at least three uppercase hex digits, then the data bytes, so 0x7EB with
// data 60 02 gives "7EB 60 02"; a frame with Len 0 prints the id alone.
inline std::string frameText(const nican::CanFrame& f) {
  char id[8];
  std::snprintf(id, sizeof id, "%03X", f.CobId);
  if (f.Remote) return std::string(id) + " R";
  return f.Len ? std::string(id) + " " + toHex(f.Data.data(), f.Len) : std::string(id);
}

// Len is the number of bytes parsed from the text, so the text must not hold more bytes than Data
// can take.
inline nican::CanFrame frame(uint32_t cobId, const std::string& bytes) {
  nican::CanFrame f;
  f.CobId = cobId;
  const auto b = hex(bytes);
  f.Len = static_cast<uint8_t>(b.size());
  std::copy(b.begin(), b.end(), f.Data.begin());
  return f;
}

// Lists every logged frame in write order, whatever its COB-ID; open() clears the log, so frames
// written while opening are not included.
inline std::vector<std::string> writtenFrames() {
  std::vector<std::string> out;
  for (const auto& f : nican::SimControl::Written()) out.push_back(frameText(f));
  return out;
}

// A node that answers as the test says.
struct ScriptedNode : nican::SimNode {
  std::function<void(const nican::CanFrame&, nican::FrameSink&)> onWrite;
  // Without an onWrite handler every frame is ignored and nothing is answered.
  void onFrame(const nican::CanFrame& f, nican::FrameSink& bus) override {
    if (onWrite) onWrite(f, bus);
  }
};

struct CanFixture : ::testing::Test {
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();
  // The node for inverter address a has CANopen node id a + 1; see addNodes.
  std::map<int, std::shared_ptr<sim::CanOpenNode>> nodes;  // by inverter address
  std::shared_ptr<ScriptedNode> script = std::make_shared<ScriptedNode>();
  std::unique_ptr<TCan> drv = std::make_unique<TCan>(nullptr);
  // Every telegram passed to OnRspAvail, in arrival order; readAsync and writeAsync wait for this
  // vector to grow by one.
  std::vector<TRecTel> answers;

  void SetUp() override {
    nican::SimControl::Reset();
    platform::SetLibrarySearchDir(ZOV_NICAN_DIR);
    sim::InverterModel::fillSample(*model);
    drv->setOnRspAvail([this](platform::TComponent* sender, TRecTel tel) {
      EXPECT_EQ(sender, drv.get());
      answers.push_back(tel);
    });
    // Tests that expect a time-out lower this before open(), so runUntil's 5000 ms bound is not
    // reached first.
    drv->setTimeOut(2000);
  }
  void TearDown() override {
    drv.reset();
    nican::SimControl::Reset();
    platform::SetLibrarySearchDir("");
    platform::SetOsFamily(platform::OsFamily::NT);
  }

  // Inverters on the bus, served by CANopen nodes of the model.
  void addNodes(std::initializer_list<int> invAdrs) {
    for (int a : invAdrs) {
      // Address 3 gives node id 4, which is the 04 seen in that node's tunnel frames.
      auto node = std::make_shared<sim::CanOpenNode>(static_cast<uint8_t>(a + 1), model);
      nodes[a] = node;
      nican::SimControl::AttachNode("CAN0", node);
    }
  }
  void useScript() { nican::SimControl::AttachNode("CAN0", script); }
  // Answers every frame written on cobId with the given frames.
  void answer(uint32_t cobId, std::vector<nican::CanFrame> replies) {
    useScript();
    // The replies are captured by value, so the vector passed in may go away after this call.
    script->onWrite = [cobId, replies](const nican::CanFrame& f, nican::FrameSink& bus) {
      if (f.CobId == cobId)
        for (const auto& r : replies) bus.send(r);
    };
  }

  void open() {
    // A failing ASSERT here returns only from open(); the test body goes on running.
    ASSERT_EQ(drv->OpenLine(), 0);
    // Frames written while opening are dropped from the log, so tests only see what their own
    // requests cause.
    nican::SimControl::ClearLog();
  }
  // Runs the loop until n answers have come, or a generous real-time bound has passed.
  void runUntil(std::size_t n, uint32_t boundMs = 5000) {
    // With the default bound of 5000 ms, end is now + 5,000,000 µs; HandleMessage is given that
    // deadline so it does not wait beyond it.
    const uint64_t end = platform::NowMicros() + uint64_t{boundMs} * 1000;
    while (answers.size() < n && platform::NowMicros() < end) platform::loop::HandleMessage(end);
  }
  TRecTel readAsync(int32_t invAdr, int32_t service, const TServRec& rec) {
    // A send that is accepted returns a value above 0; a refusal is reported but the loop still
    // runs until the bound.
    EXPECT_GT(drv->SendRdReq(invAdr, service, rec), 0);
    const std::size_t before = answers.size();
    runUntil(before + 1);
    // If no answer came before the bound, a default-constructed TRecTel is returned.
    return answers.size() > before ? answers.back() : TRecTel{};
  }
  TRecTel writeAsync(int32_t invAdr, int32_t service, const TServRec& rec) {
    EXPECT_GT(drv->SendWrReq(invAdr, service, rec), 0);
    const std::size_t before = answers.size();
    runUntil(before + 1);
    return answers.size() > before ? answers.back() : TRecTel{};
  }

  static TServRec param(uint16_t address, int16_t data = 0) { return wordRec(address, data); }
  static TServRec func(TServ13Func code, uint16_t index, uint8_t sub, std::vector<uint8_t> bytes = {},
                       int dlen = -1) {
    TServRec r;
    r.modify<TSrvFunc>([&](TSrvFunc& f) {
      f.FuncCode = static_cast<uint8_t>(code);
      f.ObjIndex = index;
      f.SubIndex = sub;
      // A negative dlen means the byte count, so bytes {1, 2} with dlen -1 give DLen 2; an
      // explicit dlen can make DLen differ from the bytes copied.
      f.DLen = static_cast<uint8_t>(dlen >= 0 ? dlen : static_cast<int>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), f.DataBytes);
    });
    return r;
  }
};

}  // namespace zov::testsupport
