// The stand-in master card and its DP slaves on their own, through the entry points: what the card
// derives from a downloaded set, how a slave judges the set it is given, and the injected faults.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "protocol/pbs/PbsParaSet.h"
#include "sim/model/InverterModel.h"
#include "sim/pbs/DpSlave.h"
#include "sim/pbs/papi/PapiSim.h"

using namespace zov;
using papi::SimControl;

namespace {

// Each test gets a fresh simulated card with one DP slave at station 6 on a sample inverter model,
// and the card is reset again afterwards so that injected faults and the call log never carry over
// into the next test.
struct Card : ::testing::Test {
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();
  std::shared_ptr<sim::DpSlave> slave = std::make_shared<sim::DpSlave>(6, model);
  T_REQ_BLOCK rx{};
  std::array<uint8_t, 256> data{};

  void SetUp() override {
    SimControl::Reset();
    sim::InverterModel::fillSample(*model);
    SimControl::AttachSlave(slave);
    ASSERT_EQ(profi_set_default(0, 0, 0, 0), 0u);
  }
  void TearDown() override { SimControl::Reset(); }
  // Returns the card's immediate result for the request; any answer has to be collected afterwards
  // with receive().
  uint32_t send(uint8_t service, void* d, uint16_t reference = 0) {
    T_REQ_BLOCK b{};
    b.reference = reference;
    b.layer = 11;
    b.service = service;
    return profi_snd_req_res(&b, d, 0);
  }
  bool receive() {
    uint16_t len = 256;
    return profi_rcv_con_ind(&rx, data.data(), &len) == 1;
  }
  // The parameter set is generated from the ident and configuration bytes, and set[1] gives the
  // number of its bytes to copy behind the 6-byte header. Station 6 in d[3] matches the slave
  // built above.
  void download(uint16_t ident, std::vector<uint8_t> cfg) {
    T_SLAVE_IDENT id{};
    id.setIdentNumber(ident);
    id.CfgLen[1] = static_cast<uint8_t>(cfg.size() + 2);
    std::copy(cfg.begin(), cfg.end(), id.Cfg);
    TSlaveParaSet set{};
    GenerateSlaveParaSet(id, set);
    std::array<uint8_t, 6 + 65> d{};
    d[0] = set[1];
    d[3] = 6;
    std::copy_n(set.begin(), set[1], d.begin() + 6);
    ASSERT_EQ(send(225, d.data()), 0u);
    ASSERT_TRUE(receive());
  }
  void toMode(uint8_t mode) {
    std::array<uint8_t, 3> d{0, 0x80, mode};
    ASSERT_EQ(send(194, d.data()), 0u);
  }
};

// With the bytes in the comment below, inputs add up to 8 + 4 + 4 = 16 and outputs to 8 + 4 = 12.
TEST_F(Card, OffsetsAndLengthsFollowTheConfigurationIdentifiers) {
  download(sim::DpSlave::DefaultIdent, {0xB7, 0xA3, 0x93, 0x51});  // 8 both, 4 out, 4 in, 2 words in
  std::array<uint8_t, 2> io{6, 6};
  ASSERT_EQ(send(232, io.data()), 0u);
  ASSERT_TRUE(receive());
  EXPECT_EQ(rx.service, 232);
  EXPECT_EQ(rx.result, 0);
  EXPECT_EQ(data[10], 16) << "input bytes";
  EXPECT_EQ(data[11], 12) << "output bytes";
  // A station without a downloaded set must make the same request fail.
  io[1] = 7;  // nothing downloaded for station 7
  ASSERT_EQ(send(232, io.data()), 0u);
  ASSERT_TRUE(receive());
  EXPECT_NE(rx.result, 0);
}

// Going by these cases, a wrong ident gives 0x40 and a wrong configuration gives 0x04, and the two
// together give 0x44. Only a set without faults (status 0) puts the slave into data exchange.
TEST_F(Card, TheSlaveReportsWhatIsWrongWithItsSet) {
  struct Case {
    uint16_t ident;
    std::vector<uint8_t> cfg;
    uint8_t status;
  };
  for (const Case& c : {Case{sim::DpSlave::DefaultIdent, {0xB7, 0xA3, 0x93}, 0x00},
                        Case{0x0B6F, {0xB7, 0xA3, 0x93}, 0x40}, Case{sim::DpSlave::DefaultIdent, {0xB7, 0xA7, 0x97}, 0x04},
                        Case{0x1234, {0x93}, 0x44}}) {
    ASSERT_EQ(profi_set_default(0, 0, 0, 0), 0u);
    std::array<uint8_t, 39> master{};
    master[0] = 3;
    send(193, master.data());
    receive();
    download(c.ident, c.cfg);
    toMode(0x40);
    toMode(0x80);
    toMode(0xC0);
    std::array<uint8_t, 8> diag{};
    bool found = false;
    // Every pending indication is drained, and the last diagnostic indication found is the one
    // that is checked.
    while (receive())
      if (rx.service == 229 && rx.primitive == 2) {
        found = true;
        std::copy_n(data.begin() + 8, 6, diag.begin());
      }
    ASSERT_TRUE(found);
    EXPECT_EQ(diag[0], c.status) << c.ident;
    EXPECT_EQ(diag[3], 3) << "parameterised by master 3";
    EXPECT_EQ(slave->exchanging(), c.status == 0);
  }
}

TEST_F(Card, InjectedFaultsAndTheLog) {
  // The next two requests come back with 23 and the third goes through. The refusal below then
  // answers once with 9.
  SimControl::Busy("profi_snd_req_res", 2);
  std::array<uint8_t, 40> cfg{};
  T_REQ_BLOCK b{};
  b.layer = 5;
  b.service = 27;
  EXPECT_EQ(profi_snd_req_res(&b, cfg.data(), 0), 23u);
  EXPECT_EQ(profi_snd_req_res(&b, cfg.data(), 0), 23u);
  EXPECT_EQ(profi_snd_req_res(&b, cfg.data(), 0), 0u);
  SimControl::RefuseService(27, 9, 1);
  EXPECT_EQ(profi_snd_req_res(&b, cfg.data(), 0), 9u);
  // The log counts every call for the service, busy and refused ones included: 2 + 1 + 1 = 4.
  EXPECT_EQ(SimControl::Requests(27).size(), 4u);
  SimControl::FatalNext();
  uint16_t len = 256;
  EXPECT_EQ(profi_rcv_con_ind(&rx, data.data(), &len), 7u);
  // While end is told never to stop, profi_end reports 1 and the card stays started. Both end
  // calls show up in the call count checked at the bottom.
  SimControl::EndNeverStops(true);
  EXPECT_EQ(profi_end(), 1u);
  EXPECT_TRUE(SimControl::Started());
  SimControl::EndNeverStops(false);
  EXPECT_EQ(profi_end(), 0u);
  EXPECT_FALSE(SimControl::Started());
  EXPECT_EQ(send(27, cfg.data()), 4u) << "a stopped card takes no request";
  SimControl::FailVersions(true);
  std::array<char, 100> t1{}, t2{};
  EXPECT_EQ(profi_get_versions(t1.data(), t2.data()), 1u);
  EXPECT_EQ(SimControl::CallCount("profi_end"), 2);
}

}  // namespace
