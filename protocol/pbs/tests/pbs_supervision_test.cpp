// The Profibus driver's supervision of its slaves: diagnosis and the active rule, configuration and
// parameterisation faults leading to a restart, DPV1 connections.
#include <gtest/gtest.h>

#include "protocol/pbs/tests/support/PbsFixture.h"

using namespace zov;
using namespace zov::testsupport;
using papi::SimControl;
namespace pf = zov::platform;

namespace {

// Adds to the fixture a helper that runs ticks until a slot's configuration fault has been counted
// for the first time.
struct PbsDiagnosis : PbsFixture {
  // Ticks until the slot's configuration fault has been counted once.
  void untilCounted(uint8_t slot) {
    // Stops as soon as the count is non-zero, after at most 20 ticks; ticks() itself also returns
    // early once the line is closed.
    for (int i = 0; i < 20 && drv->slaveRecord(slot).CfgFaultCnt == 0; ++i) ticks(1);
    // An ASSERT inside a void helper returns only from the helper, so the calling test reports the
    // failure but still runs on.
    ASSERT_EQ(drv->slaveRecord(slot).CfgFaultCnt, 1);
  }
};

// Runs tick by tick until the driver is in the state, at most n ticks; the ticks it took.
int ticksUntil(PbsFixture& f, T_DP_STATE state, int n) {
  // Counting from 1 makes the result the number of ticks run, the reaching one included. If the
  // state is first seen after the third tick, 3 is returned; -1 means n ticks passed without it.
  for (int i = 1; i <= n; ++i) {
    f.ticks(1);
    // Only the state after each whole tick is looked at, so a state entered and left within one
    // tick is missed.
    if (f.drv->dpState() == state) return i;
  }
  return -1;
}

TEST_F(PbsDiagnosis, AConfigurationFaultCountsOnTheFourthTickAndStartsTheCheck) {
  addSlaves({2, 6});
  open({2, 6});
  // Station 6 is slot 1 in the list {2, 6}, so its fault is counted in slot 1's record.
  slaves[6]->setStationStatus(0x04);
  SimControl::RaiseDiagnosis(6);
  // Clearing the log here means the service-2 requests checked below are only those sent after the
  // diagnosis was raised.
  SimControl::ClearLog();
  // The tick that takes the diagnosis in counts it once; the fourth consecutive count is a fault.
  untilCounted(1);
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  // Counts 2, 3 and 4 follow on the next three ticks, and the fourth count switches the state to
  // checking.
  EXPECT_EQ(ticksUntil(*this, T_DP_STATE::DPST_CHECKING_SLAVES, 10), 3);
  EXPECT_EQ(drv->slaveRecord(1).CfgFaultCnt, 4);
  ASSERT_EQ(SimControl::Requests(2).size(), 1u);
  // The first read names station 2, the station at slot 0.
  EXPECT_EQ(hexOf(SimControl::Requests(2)[0]), "02") << "slot 0 first";
}

TEST_F(PbsDiagnosis, NoCheckStartsWhileOneListedSlaveHasNeverReported) {
  addSlaves({3, 5});
  // Station 3 stays silent, so one listed slave never reports. Thirty ticks, far more than the
  // four counts need, must still leave the driver cycling with no read sent.
  slaves[3]->setSilent(true);
  open({3, 5});
  slaves[5]->setStationStatus(0x04);
  SimControl::RaiseDiagnosis(5);
  ticks(30);
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  EXPECT_TRUE(SimControl::Requests(2).empty());
}

TEST_F(PbsDiagnosis, AConfigurationOfAnotherShapeIsReadAndTheMasterRestartsWithIt) {
  addSlaves({1, 4});
  slaves[4]->setConfiguration({0xB7, 0xA7, 0x97});  // 8 bytes of process data each way
  open({1, 4});
  // The tick at which OpenLine returns shows that the restart ended well inside the start-up
  // bound.
  EXPECT_LT(drv->tick(), 60) << "active after the restart, long before the start-up bound";
  EXPECT_TRUE(drv->CheckIfSlaveActive(1));
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  // One call comes from the open and one from the restart.
  EXPECT_EQ(SimControl::CallCount("profi_set_default"), 2) << "one restart";
  const auto downloads = SimControl::Requests(225);
  ASSERT_EQ(downloads.size(), 6u);
  // Offset 31 of the last download holds two bytes and then slot 1's configuration exactly as the
  // slave reported it.
  EXPECT_EQ(hexOf(downloads[5], 6 + 25, 5), "00 05 B7 A7 97");
  EXPECT_EQ(hexOf(downloads[4], 6 + 25, 5), "00 05 B7 A3 93") << "slot 0 keeps the standard set";
  // The larger configuration changes the output length the driver uses for slot 1, which is what
  // lets the second value of the write below reach the model.
  EXPECT_EQ(drv->ioInfo(1).OutLen, 16);
  drv->setTimeOut(500);
  EXPECT_EQ(write(4, 16, pdRec(7, -9)).Ack, 0);
  EXPECT_EQ(model->pdIn()[1], -9) << "the second value reaches the slave now";
}

TEST_F(PbsDiagnosis, ConfigurationsOfTheWrongShapeLeaveTheSetsAndTheCheckGoesOn) {
  struct Case {
    std::vector<uint8_t> cfg;
  };
  // Each case resets the simulation, the slaves and the driver, so the cases share no state.
  for (const Case& c : {Case{{0xB7, 0xA3, 0x93, 0x10}}, Case{{0xB7, 0xB1, 0x93}}}) {
    papi::SimControl::Reset();
    slaves.clear();
    addSlaves({1, 2});
    slaves[1]->setConfiguration(c.cfg);
    // This new driver gets no response handler from SetUp, and this test reads no answers.
    drv = std::make_unique<tPBS>(nullptr);
    drv->SetSlaveList({"1", "2"});
    // OpenLine blocks while running the message loop. Only this timer handler ends it, closing the
    // line once the driver cycles and two reads have gone out, so OpenLine returns NotOpen.
    pf::MessageWindow w([&](pf::TMessage& m) {
      if (m.Msg == pf::WM_TIMER && drv->dpState() == T_DP_STATE::DPST_CYCLE && SimControl::Requests(2).size() >= 2)
        drv->CloseLine();
    });
    // A 55 ms period matches the tick, so the condition is checked about once a tick.
    pf::SetTimer(w.handle(), 1, 55);
    EXPECT_EQ(drv->OpenLine(), rc::NotOpen);
    const auto reads = SimControl::Requests(2);
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(hexOf(reads[0]), "01");
    EXPECT_EQ(hexOf(reads[1]), "02");
    const auto downloads = SimControl::Requests(225);
    ASSERT_GE(downloads.size(), 6u) << "restarted after the last slot";
    EXPECT_EQ(hexOf(downloads[4], 6 + 25, 5), "00 05 B7 A3 93") << "unchanged";
  }
}

TEST_F(PbsDiagnosis, AConfigurationRequestWithoutConfirmationIsPassedOverOnTheEleventhTick) {
  addSlaves({1, 2});
  open({1, 2});
  slaves[1]->setStationStatus(0x04);
  SimControl::RaiseDiagnosis(1);
  SimControl::Unconfirmed(2, 1);
  untilCounted(0);
  ASSERT_EQ(ticksUntil(*this, T_DP_STATE::DPST_CHECKING_SLAVES, 10), 3);
  const int32_t sentAt = drv->tick();
  while (SimControl::Requests(2).size() < 2 && drv->tick() < sentAt + 20) ticks(1);
  EXPECT_EQ(drv->tick() - sentAt, 11);
}

TEST_F(PbsDiagnosis, ParameterisationFaultsCountOnlyForAcceptedIdents) {
  addSlaves({1});
  slaves[1]->setIdent(0x1234);
  drv->SetSlaveList({"1"});
  pf::MessageWindow w([&](pf::TMessage& m) {
    // With ident 0x1234 the slave never becomes active and OpenLine never returns by itself;
    // closing after tick 40 ends it.
    if (m.Msg == pf::WM_TIMER && drv->tick() > 40) drv->CloseLine();
  });
  pf::SetTimer(w.handle(), 1, 55);
  EXPECT_EQ(drv->OpenLine(), rc::NotOpen);
  EXPECT_TRUE(SimControl::Requests(2).empty()) << "an ident of another maker is never counted";
  EXPECT_EQ(SimControl::CallCount("profi_set_default"), 1);

  // The window goes before the second open, so its handler cannot close that line too.
  w.reset();
  SimControl::ClearLog();
  slaves[1]->setIdent(0x0B70);  // accepted, not the default
  ASSERT_EQ(drv->OpenLine(), 0);
  EXPECT_TRUE(drv->CheckIfSlaveActive(0));
  EXPECT_EQ(SimControl::Requests(2).size(), 1u);
  const auto downloads = SimControl::Requests(225);
  ASSERT_EQ(downloads.size(), 4u);
  // The two bytes at offset 28 of the last download are the slave's reported ident, high byte
  // first.
  EXPECT_EQ(hexOf(downloads[3], 6 + 22, 2), "0B 70") << "the reported ident went into the set";
  EXPECT_TRUE(SimControl::Requests(64).empty()) << "no DPV1 connection to a slave of another ident";
}

// While byte 11 names master 5 the slave is inactive and a read of it times out. Once byte 11 is
// zero and byte 8 holds only bit 0x80, the slave is active again.
TEST_F(PbsDiagnosis, ADiagnosisNamingAnotherMasterMakesTheSlaveInactive) {
  addSlave(8);
  open({8});
  T_REQ_BLOCK b{};
  b.layer = 11;
  b.service = 229;
  b.primitive = 2;
  std::vector<uint8_t> d(14, 0);
  d[2] = 8;
  d[8] = 0x00;  // no error bit
  d[11] = 5;    // parameterised by master 5
  d[12] = 0x0B;
  d[13] = 0x6E;
  SimControl::InjectBlock(b, d);
  ticks(3);
  EXPECT_FALSE(drv->CheckIfSlaveActive(0));
  EXPECT_EQ(read(8, -1, wordRec(1)).Ack, rc::Timeout);
  d[11] = 0;
  d[8] = 0x80;  // bit 0x80 is no error
  SimControl::InjectBlock(b, d);
  ticks(3);
  EXPECT_TRUE(drv->CheckIfSlaveActive(0));
}

using PbsDpv1 = PbsFixture;

TEST_F(PbsDpv1, InitiatesAreSerialisedAndASlaveOfAnotherIdentGetsNone) {
  addSlaves({2, 3, 7});
  slaves[7]->setIdent(0x0B6F);
  slaves[7]->setStationStatus(0);  // accepted ident: a parameterisation fault until the restart
  open({2, 3, 7});
  ticks(12);
  std::vector<std::pair<std::string, int>> seen;  // Initiate requests and confirmations in order
  // The log mixes requests and confirmations; filtering on service 64 keeps the Initiates, with
  // the slot as the reference.
  for (const auto& e : SimControl::Log())
    if (e.block.service == 64) seen.emplace_back(e.entry, e.block.reference);
  // The last start: each Initiate after the confirmation of the one before, on its own tick.
  std::vector<std::pair<std::string, int>> tail(seen.end() - 4, seen.end());
  // Slot 0's Initiate is confirmed before slot 1's goes out. Slot 2, station 7, gets none.
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, int>>{
                      {"profi_snd_req_res", 0}, {"profi_rcv_con_ind", 0}, {"profi_snd_req_res", 1}, {"profi_rcv_con_ind", 1}}));
  EXPECT_TRUE(slaves[2]->connected() && slaves[3]->connected());
  EXPECT_FALSE(slaves[7]->connected());
  EXPECT_EQ(drv->slaveRecord(2).Dpv1Flags, 0);
}

TEST_F(PbsDpv1, AnAbortIndicationDropsTheConnectionWhichIsInitiatedAgain) {
  addSlave(2);
  open({2});
  ticks(3);
  // Three ticks after the open, slot 0's connection is up.
  ASSERT_EQ(drv->slaveRecord(0).Dpv1Flags, tPBS::Dpv1Up);
  SimControl::IndicateAbort(0);
  ticks(1);
  EXPECT_EQ(drv->slaveRecord(0).Dpv1Flags, 0);
  ticks(2);
  EXPECT_EQ(drv->slaveRecord(0).Dpv1Flags, tPBS::Dpv1Up);
  // After being initiated again, the card holds connection 0 only once.
  EXPECT_EQ(SimControl::OpenConnections(), std::vector<uint16_t>{0});
}

TEST_F(PbsDpv1, CloseWithConnectionsUpAbortsThemAndWaitsTenTicksBeforeStopping) {
  addSlaves({2, 3});
  open({2, 3});
  ticks(6);
  ASSERT_EQ(SimControl::OpenConnections().size(), 2u);
  SimControl::ClearLog();
  const int32_t before = drv->tick();
  std::vector<int32_t> nested;
  // The nested.empty() check makes the probe call CloseLine once, however often its timer fires
  // during the close's wait.
  pf::MessageWindow probe([&](pf::TMessage& m) {
    if (m.Msg == pf::WM_TIMER && nested.empty()) nested.push_back(drv->CloseLine());
  });
  pf::SetTimer(probe.handle(), 1, 100);
  // The outer CloseLine runs the loop for at least ten ticks, and the probe's timer fires inside
  // that wait.
  ASSERT_EQ(drv->CloseLine(), 0);
  EXPECT_EQ(nested, std::vector<int32_t>{rc::SystemError}) << "a close inside the close's wait";
  const auto aborts = SimControl::Requests(65);
  ASSERT_EQ(aborts.size(), 2u);
  EXPECT_EQ(hexOf(aborts[0]), "00 80");
  EXPECT_GE(drv->tick() - before, 10);
  EXPECT_TRUE(SimControl::Requests(64).empty()) << "no connection is made while closing";
  // The nested close did not reach the card, so the card is ended once.
  EXPECT_EQ(SimControl::CallCount("profi_end"), 1);
  EXPECT_TRUE(SimControl::OpenConnections().empty());
}

// A positive Initiate confirmation is taken though an abort indication of another slave has
// already ended the wait for it: the card holds that connection.
TEST_F(PbsDpv1, APositiveInitiateConfirmationAfterAnotherSlavesAbortIsTaken) {
  addSlaves({2, 3});
  open({2, 3});
  ticks(6);
  ASSERT_EQ(SimControl::OpenConnections(), (std::vector<uint16_t>{0, 1}));
  // Each later Initiate confirmation for slot 1 is decided by these two calls to the simulation.
  SimControl::Unconfirmed(64, 1);
  SimControl::IndicateAbort(0);
  ticks(1);  // slot 0 down, its Initiate sent; the card holds the connection, the confirmation waits
  ASSERT_EQ(SimControl::OpenConnections(), (std::vector<uint16_t>{0, 1}));
  SimControl::RefuseService(64, 0x0201, 1);  // slot 1's next Initiate
  SimControl::IndicateAbort(1);
  T_REQ_BLOCK con{};
  con.reference = 0;
  con.layer = 11;
  con.service = 64;
  con.primitive = 1;
  // A positive (primitive 1) Initiate confirmation for reference 0, queued behind slot 1's abort
  // indication.
  SimControl::InjectBlock(con, std::vector<uint8_t>(4, 0));
  // Clearing the log means the Initiates checked below are only those sent in the ticks that
  // follow.
  SimControl::ClearLog();
  ticks(2);  // the abort indication, then the confirmation
  EXPECT_EQ(drv->slaveRecord(0).Dpv1Flags, tPBS::Dpv1Up) << "the card's connection taken for down";
  ticks(4);
  // Slot 0 is already up, so no later Initiate may carry station 2 in its first byte.
  for (const auto& d : SimControl::Requests(64)) EXPECT_NE(d.at(0), 2) << "station 2 initiated again";
  EXPECT_EQ(drv->slaveRecord(1).Dpv1Flags, tPBS::Dpv1Up);
}

TEST_F(PbsDpv1, BlocksWithReferencesOutsideTheTableChangeNothing) {
  addSlave(2);
  open({2});
  ticks(3);
  const T_SLAVE_RECORD before = drv->slaveRecord(0);
  // Every pairing of services 64, 65 and 68 with primitives 1 and 2, each with reference 0xFFFF,
  // which is past the one-slot table.
  for (uint8_t service : {64, 65, 68}) {
    for (uint8_t prim : {1, 2}) {
      T_REQ_BLOCK b{};
      b.reference = 0xFFFF;
      b.layer = 11;
      b.service = service;
      b.primitive = prim;
      std::vector<uint8_t> d(256, 0x3F);
      // Byte 2 names the one listed station, so only the reference marks the block as foreign.
      d[2] = 2;
      SimControl::InjectBlock(b, d);
    }
  }
  ticks(8);
  EXPECT_EQ(drv->slaveRecord(0).Dpv1Flags, before.Dpv1Flags);
  EXPECT_TRUE(answers.empty());
  // The slave still answers an ordinary read with the model's sample value afterwards.
  EXPECT_EQ(read(2, -1, wordRec(1)).ServRec.as<TSrvParamWord>().Data, 1500);
}

}  // namespace

namespace {

TEST_F(PbsDiagnosis, ALineLeftRestartingIsTornDownByTheDestructor) {
  addSlaves({1, 2});
  open({1, 2});
  // The default results make the card's later calls fail, so the restart that the diagnosis causes
  // never finishes.
  SimControl::SetDefaultResults(std::vector<uint16_t>(50, 5));  // the card will not start again
  slaves[2]->setStationStatus(0x04);
  SimControl::RaiseDiagnosis(2);
  ticks(30);
  ASSERT_FALSE(drv->getActiveState()) << "out of service since the restart";
  ASSERT_TRUE(drv->lineOpen());
  // A line left restarting still counts as open, so a second open is refused.
  EXPECT_EQ(drv->OpenLine(), rc::AlreadyOpen);
  SimControl::ClearLog();
  drv.reset();  // its window and timer go with it; no tick may reach the freed driver
  EXPECT_EQ(SimControl::CallCount("profi_end"), 1);
  // Each pass may wait up to 100 ms, longer than a 55 ms tick, so any timer left behind by the
  // driver would be dispatched here.
  for (int i = 0; i < 5; ++i) pf::loop::HandleMessage(pf::NowMicros() + 100000);
}

}  // namespace
