/*
 * Exercises the sample inverter only through the model's public methods. It covers set-masked
 * writes and each kind of write refusal, name and text lookups by language, process data that
 * follow PdIn until PdOut is set, queued refusals being served before the fault script, and
 * concurrent writers. The fixture gives each test a fresh model filled by fillSample.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "protocol/common/Types.h"
#include "sim/model/InverterModel.h"

using namespace zov;
using zov::sim::InverterModel;

namespace {

struct ModelFixture : ::testing::Test {
  InverterModel model;
  void SetUp() override { InverterModel::fillSample(model); }
};

TEST_F(ModelFixture, WritesReachTheMaskedSetsOnlyAndStayWithinTheRules) {
  model.setActiveSet(2);
  // Parameter 1 starts at {1500, 1501, 1502, 1503}. Mask 0b0101 writes sets 0 and 2.
  ASSERT_EQ(model.writeValue(0x0001, 0b0101, 1000), 0);
  std::array<int32_t, 4> v{};
  for (int s = 0; s < 4; ++s) ASSERT_EQ(model.readValue(0x0001, s, v[static_cast<std::size_t>(s)]), 0);
  EXPECT_EQ(v, (std::array<int32_t, 4>{1000, 1501, 1000, 1503}));
  ASSERT_EQ(model.writeValue(0x0001, 0, 7), 0);  // mask 0: the active set
  int32_t active = 0;
  // Set -1 reads the active set, 2, which the mask-0 write just changed.
  ASSERT_EQ(model.readValue(0x0001, -1, active), 0);
  EXPECT_EQ(active, 7);

  struct Refused {
    uint16_t address;
    uint8_t mask;
    int32_t value;
    int code;
  };
  // In order: above HighLimit 3000, below LowLimit 0, the read-only parameter, an unknown address,
  // and a mask bit past set 3.
  for (const Refused& r : {Refused{0x0001, 1, 3001, ack::InvalidData}, Refused{0x0001, 1, -1, ack::InvalidData},
                           Refused{0x0003, 1, 0, ack::ReadOnly}, Refused{0x7777, 1, 0, ack::InvalidParamAddress},
                           Refused{0x0001, 0x10, 5, ack::InvalidSetSelector}}) {
    SCOPED_TRACE(r.address);
    EXPECT_EQ(model.writeValue(r.address, r.mask, r.value), r.code);
  }
  int32_t after = 0;
  ASSERT_EQ(model.readValue(0x0001, 0, after), 0);
  // Set 0 still holds 1000 from the first write, because the mask-0 write went only to set 2.
  EXPECT_EQ(after, 1000);  // no refused write changed anything
}

TEST_F(ModelFixture, NamesAndTextsByLanguage) {
  std::string name;
  EXPECT_EQ(model.readName(0x0002, 1, name), 0);
  EXPECT_EQ(name, "Rampenzeit");
  EXPECT_EQ(model.readName(0x0002, 5, name), ack::InvalidLanguage);
  InverterModel::TextEntry entry;
  std::string text;
  // Sub-index 2 is the third entry of text 1. Sub-index 3 is past its three entries.
  EXPECT_EQ(model.readTextEntry(1, 2, 0, entry, text), 0);
  EXPECT_EQ(text, "Fault");
  EXPECT_EQ(entry.SegCode, "Err  ");
  EXPECT_EQ(model.readTextEntry(1, 3, 0, entry, text), ack::InvalidParamAddress);
  int32_t data = 0;
  uint8_t cnt = 0;
  EXPECT_EQ(model.readTextTitle(1, 0, data, cnt, text), 0);
  EXPECT_EQ(cnt, 3);
  EXPECT_EQ(text, "Drive state");
}

TEST_F(ModelFixture, ProcessDataFollowInUntilOutIsSet) {
  // Count 2 writes only the first two slots, so slots 2 and 3 stay 0.
  ASSERT_EQ(model.writePd({1, 2, 3, 4}, 2), 0);
  InverterModel::ProcessData pd;
  ASSERT_EQ(model.readPd(pd), 0);
  EXPECT_EQ(pd.Values, (std::array<int32_t, 4>{1, 2, 0, 0}));
  const uint16_t first = pd.TimeStamp;
  model.setPdOut({9, 8, 7, 6});
  model.setPdStatus(0x13);
  ASSERT_EQ(model.writePd({5, 5, 5, 5}, 4), 0);
  ASSERT_EQ(model.readPd(pd), 0);
  EXPECT_EQ(pd.Values, (std::array<int32_t, 4>{9, 8, 7, 6}));
  EXPECT_EQ(pd.Status, 3);
  EXPECT_NE(pd.TimeStamp, first);
  EXPECT_EQ(model.pdIn(), (std::array<int32_t, 4>{5, 5, 5, 5}));
}

TEST_F(ModelFixture, QueuedRefusalsComeFirstThenTheScript) {
  // The two queued refusals take the first two accesses before the script is asked.
  model.refuseNext(ack::Busy, 2);
  int busyWrites = 0;
  model.setScript([&](const InverterModel::Access& a) {
    // the script may use the model itself
    if (a.op == InverterModel::Op::WriteValue && busyWrites++ == 0) return static_cast<int>(model.activeSet() + 1);
    return 0;
  });
  int32_t v = 0;
  EXPECT_EQ(model.readValue(0x0002, 0, v), ack::Busy);
  EXPECT_EQ(model.writeValue(0x0002, 1, 60), ack::Busy);
  EXPECT_EQ(model.writeValue(0x0002, 1, 60), 1);  // the script's refusal
  EXPECT_EQ(model.writeValue(0x0002, 1, 60), 0);
  EXPECT_EQ(model.readValue(0x0002, 0, v), 0);
  EXPECT_EQ(v, 60);
  // The refused accesses count too: three writes and two reads.
  EXPECT_EQ(model.accessCount(), 5u);
}

// Each thread writes only its own set bit, with values 1..500 inside ramp's limits 1..600, so
// every set must end at 500. The count is 4 × 500 writes plus 4 reads = 2004.
TEST_F(ModelFixture, ConcurrentWritersLeaveAConsistentModel) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) model.writeValue(0x0002, static_cast<uint8_t>(1u << t), 1 + i);
    });
  for (auto& th : threads) th.join();
  for (int s = 0; s < 4; ++s) {
    int32_t v = 0;
    ASSERT_EQ(model.readValue(0x0002, s, v), 0);
    EXPECT_EQ(v, 500);
  }
  EXPECT_EQ(model.accessCount(), 2004u);
}

}  // namespace
