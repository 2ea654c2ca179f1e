// The stand-in CAN interface library through its entry points and its control API.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "protocol/can/NiCanApi.h"
#include "sim/can/nican/NiCanSim.h"

using namespace zov::nican;
using namespace std::chrono_literals;

namespace {

// Answers every data frame on 0x600 + n with the same bytes on 0x580 + n.
struct EchoNode : SimNode {
  // Replies with the same data on the COB-ID 0x80 lower, e.g. a request on 0x606 is answered on
  // 0x586; remote frames and other IDs are ignored.
  void onFrame(const CanFrame& f, FrameSink& bus) override {
    if (f.Remote || f.CobId < 0x600 || f.CobId > 0x67F) return;
    CanFrame r = f;
    r.CobId = f.CobId - 0x80;
    bus.send(r);
  }
};

// The bus is a process-wide singleton, so every test resets it before and after. It then
// configures and opens CAN0 with start-on-open, so writes work without OpStart.
struct Bus : ::testing::Test {
  NcHandle iface = 0;

  void SetUp() override {
    SimControl::Reset();
    // The ids and values are paired by index, and the count 5 must match both arrays.
    const uint32_t ids[] = {AttrBaudRate, AttrStartOnOpen, AttrReadQueueLen, AttrCompStd, AttrMaskStd};
    const uint32_t values[] = {125000, 1, 10, CompareNone, 0};
    ASSERT_EQ(ncConfig("CAN0", 5, ids, values), StatusOk);
    ASSERT_EQ(ncOpenObject("CAN0", &iface), StatusOk);
  }
  void TearDown() override { SimControl::Reset(); }

  // Objects must be configured before they can be opened; queueLen caps how many unread frames the
  // object keeps.
  NcHandle openObject(const std::string& name, uint32_t queueLen = 10) {
    const uint32_t ids[] = {AttrCommType, AttrReadQueueLen, AttrDataLen};
    const uint32_t values[] = {0, queueLen, 8};
    EXPECT_EQ(ncConfig(name.c_str(), 3, ids, values), StatusOk);
    NcHandle h = 0;
    EXPECT_EQ(ncOpenObject(name.c_str(), &h), StatusOk);
    return h;
  }
  NcStatus write(uint32_t cobId, std::initializer_list<uint8_t> bytes, bool remote = false) {
    NcOutFrame f{};
    f.ArbitrationId = cobId;
    // A remote frame is flagged with 255, not with 1.
    f.IsRemote = remote ? 255 : 0;
    f.DataLength = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.Data);
    return ncWrite(iface, sizeof f, &f);
  }
  // AttrState is read as 4 bytes; the bits tested are StateReadAvail and StateError.
  uint32_t state(NcHandle h) {
    uint32_t s = 0;
    EXPECT_EQ(ncGetAttribute(h, AttrState, 4, &s), StatusOk);
    return s;
  }
};

// The answers to 0x606 arrive on 0x586, which is 1414, so only sdo5 receives them; sdo6 (1415,
// 0x587) stays empty.
TEST_F(Bus, NodeAnswersReachOnlyTheObjectOfTheirCobIdInOrder) {
  SimControl::AttachNode("CAN0", std::make_shared<EchoNode>());
  const NcHandle sdo5 = openObject("CAN0::STD1414");  // 0x586
  const NcHandle sdo6 = openObject("CAN0::STD1415");
  ASSERT_EQ(write(0x606, {0x40, 0x64, 0x20, 0x00}), StatusOk);
  ASSERT_EQ(write(0x606, {0x40, 0x65, 0x20, 0x00}), StatusOk);

  EXPECT_EQ(state(sdo6) & StateReadAvail, 0u);
  NcInFrame in{};
  ASSERT_EQ(ncRead(sdo5, sizeof in, &in), StatusOk);
  EXPECT_EQ(in.Data[1], 0x64);
  EXPECT_EQ(state(sdo5) & StateReadAvail, StateReadAvail);
  ASSERT_EQ(ncRead(sdo5, sizeof in, &in), StatusOk);
  EXPECT_EQ(in.Data[1], 0x65);
  // Empty queue: the old frame again, with the warning.
  EXPECT_EQ(ncRead(sdo5, sizeof in, &in), WarnOldData);
  EXPECT_EQ(state(sdo5), 0u);

  // Written lists frames sent by the caller, not node answers: two writes give two entries.
  const auto written = SimControl::Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].CobId, 0x606u);
  EXPECT_EQ(written[0].Len, 4);
}

TEST_F(Bus, RefusesBadNamesUnconfiguredObjectsAndBadFrames) {
  NcHandle h = 0;
  const uint32_t ids[] = {AttrCommType};
  const uint32_t values[] = {0};
  for (const char* name : {"XYZ", "CAN", "CAN0::STD", "CAN0::STD2048", "CAN0::EXT5", "CAN0::STD12a"})
    EXPECT_EQ(ncConfig(name, 1, ids, values), ErrBadName) << name;
  EXPECT_EQ(ncOpenObject("CAN0::STD1414", &h), ErrNotConfigured);
  EXPECT_EQ(ncOpenObject("CAN1", &h), ErrNotConfigured);
  // SetUp already opened CAN0, so a second open is refused.
  EXPECT_EQ(ncOpenObject("CAN0", &h), ErrAlreadyOpen);
  NcOutFrame f{};
  f.ArbitrationId = 0x800;
  // 0x800 is beyond the 11-bit range, a length of 9 exceeds 8 data bytes, and 13 is not the frame
  // size.
  EXPECT_EQ(ncWrite(iface, sizeof f, &f), ErrBadParameter);
  f.ArbitrationId = 1;
  f.DataLength = 9;
  EXPECT_EQ(ncWrite(iface, sizeof f, &f), ErrBadParameter);
  EXPECT_EQ(ncWrite(iface, 13, &f), ErrBadParameter);
  EXPECT_EQ(ncRead(12345, 16, &f), ErrBadHandle);
}

// The injected 0x7EB is 2027, so it lands in STD2027 before arming; arming then fires at once for
// the waiting frame.
TEST_F(Bus, ArmingAnObjectThatHoldsFramesFiresAtOnceOnTheLibrarysThread) {
  const NcHandle obj = openObject("CAN0::STD2027");
  SimControl::InjectFrame("CAN0", CanFrame{0x7EB, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<NcHandle> handle{0};
    std::thread::id thread;
  } seen;
  auto cb = [](NcHandle h, NcState state, NcStatus, void* ref) -> NcState {
    auto* s = static_cast<Seen*>(ref);
    s->thread = std::this_thread::get_id();
    s->handle = h;
    EXPECT_EQ(state, StateReadAvail);
    ++s->calls;
    return StateReadAvail;
  };
  ASSERT_EQ(ncCreateNotification(obj, StateReadAvail, TimeoutNone, &seen, cb), StatusOk);
  // The callback runs on the worker, so Flush is needed before its effects can be checked.
  SimControl::Flush();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.handle, obj);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  // Still armed (the callback asked for it): the next frame fires again.
  SimControl::InjectFrame("CAN0", CanFrame{0x7EB, false, 8, {}});
  SimControl::Flush();
  EXPECT_EQ(seen.calls, 2);
  // Disarmed: frames are queued without a call.
  ASSERT_EQ(ncCreateNotification(obj, 0, 0, nullptr, nullptr), StatusOk);
  SimControl::InjectFrame("CAN0", CanFrame{0x7EB, false, 8, {}});
  SimControl::Flush();
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(SimControl::ArmedCount(), 0u);
}

// The callback sleeps 100 ms; the disarm must block until it returns, so finished is already true
// right after.
TEST_F(Bus, DisarmingWaitsForTheCallbackInFlight) {
  const NcHandle obj = openObject("CAN0::STD2027");
  struct Slow {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
  } slow;
  auto cb = [](NcHandle, NcState, NcStatus, void* ref) -> NcState {
    auto* s = static_cast<Slow*>(ref);
    s->entered = true;
    std::this_thread::sleep_for(100ms);
    s->finished = true;
    return StateReadAvail;
  };
  ASSERT_EQ(ncCreateNotification(obj, StateReadAvail, TimeoutNone, &slow, cb), StatusOk);
  SimControl::InjectFrame("CAN0", CanFrame{0x7EB, false, 8, {}});
  while (!slow.entered) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ncCreateNotification(obj, 0, 0, nullptr, nullptr), StatusOk);
  EXPECT_TRUE(slow.finished);
}

TEST_F(Bus, InjectedFaultsLastForTheirCount) {
  SimControl::AttachNode("CAN0", std::make_shared<EchoNode>());
  const NcHandle sdo = openObject("CAN0::STD1409");

  SimControl::FailWrite(2);
  EXPECT_EQ(write(0x601, {1}), ErrWriteFailed);
  EXPECT_EQ(write(0x601, {2}), ErrWriteFailed);
  EXPECT_EQ(write(0x601, {3}), StatusOk);

  SimControl::ErrorStates(1);
  // With one error state queued, only the first state read carries StateError; StateReadAvail is
  // set by the echo of write {3}.
  EXPECT_EQ(state(sdo), StateReadAvail | StateError);
  EXPECT_EQ(state(sdo), StateReadAvail);

  SimControl::SetSilent(true);
  NcInFrame in{};
  // Empties the queue, so the silent check starts from state 0.
  ASSERT_EQ(ncRead(sdo, sizeof in, &in), StatusOk);
  EXPECT_EQ(write(0x601, {4}), StatusOk);
  EXPECT_EQ(state(sdo), 0u) << "a silent bus answers nothing";
  SimControl::SetSilent(false);

  ncCloseObject(iface);
  SimControl::FailConfig(2);
  const uint32_t ids[] = {AttrBaudRate, AttrStartOnOpen};
  const uint32_t values[] = {125000, 1};
  // FailConfig(2) fails exactly two configs; the third succeeds.
  EXPECT_EQ(ncConfig("CAN0", 2, ids, values), ErrHardware);
  EXPECT_EQ(ncConfig("CAN0", 2, ids, values), ErrHardware);
  EXPECT_EQ(ncConfig("CAN0", 2, ids, values), StatusOk);
  SimControl::FailOpen("CAN0", -1);
  EXPECT_EQ(ncOpenObject("CAN0", &iface), ErrHardware);
  EXPECT_EQ(ncOpenObject("CAN0", &iface), ErrHardware);
  EXPECT_EQ(SimControl::CallCount("ncConfig"), 3 + 2);  // two objects in SetUp and here, three here
}

TEST_F(Bus, DelayedAnswersArriveLaterOnTheLibrarysThread) {
  SimControl::AttachNode("CAN0", std::make_shared<EchoNode>());
  const NcHandle sdo = openObject("CAN0::STD1409");
  SimControl::SetReplyDelay(30);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(write(0x601, {1}), StatusOk);
  // With the 30 ms delay the answer is still pending right after the write.
  EXPECT_EQ(state(sdo), 0u);
  SimControl::Flush();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(state(sdo), StateReadAvail);
}

TEST_F(Bus, ResetActionStopsTheInterfaceUntilStarted) {
  ASSERT_EQ(ncAction(iface, OpReset, 0), StatusOk);
  EXPECT_EQ(write(0x601, {1}), ErrNotStarted);
  ASSERT_EQ(ncAction(iface, OpStart, 0), StatusOk);
  EXPECT_EQ(write(0x601, {1}), StatusOk);
}

TEST_F(Bus, ResetOfAnInterfaceClosesItsObjects) {
  openObject("CAN0::STD2027");
  // The interface from SetUp plus the object make 2; the reset closes both.
  EXPECT_EQ(SimControl::OpenObjectCount(), 2u);
  EXPECT_EQ(ncReset("CAN0", 0), StatusOk);
  EXPECT_EQ(SimControl::OpenObjectCount(), 0u);
  NcHandle h = 0;
  EXPECT_EQ(ncOpenObject("CAN0", &h), ErrNotConfigured) << "the configuration went with the reset";
}

TEST_F(Bus, FullQueueLosesNewFrames) {
  // A queue length of 2 with three frames injected: the third is lost, and the third read returns
  // frame 2 again with WarnOldData.
  const NcHandle obj = openObject("CAN0::STD2027", 2);
  for (uint8_t i = 1; i <= 3; ++i) SimControl::InjectFrame("CAN0", CanFrame{0x7EB, false, 8, {i}});
  NcInFrame in{};
  ASSERT_EQ(ncRead(obj, sizeof in, &in), StatusOk);
  EXPECT_EQ(in.Data[0], 1);
  ASSERT_EQ(ncRead(obj, sizeof in, &in), StatusOk);
  EXPECT_EQ(in.Data[0], 2);
  EXPECT_EQ(ncRead(obj, sizeof in, &in), WarnOldData);
}

}  // namespace
