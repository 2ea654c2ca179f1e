// The Profibus driver's master: parameter sets, slave list, opening and closing, the start sequence,
// the mode ramp and the driver reset, against the stand-in card.
#include <gtest/gtest.h>

#include <filesystem>

#include "protocol/pbs/tests/support/PbsFixture.h"

using namespace zov;
using namespace zov::testsupport;
using papi::SimControl;
namespace pf = zov::platform;

namespace {

// Pins every byte of the standard set, so any change in GenerateSlaveParaSet or StandardSlaveIdent
// shows here first.
TEST(PbsParaSet, StandardSlaveGivesTheExactFiftyTwoByteSet) {
  TSlaveParaSet set{};
  GenerateSlaveParaSet(StandardSlaveIdent(), set);
  EXPECT_EQ(slaveParaSetLength(set), 52u);
  EXPECT_EQ(toHex(set.data(), 52),
            "00 34 E0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 38 01 32 0B 0B 6E 00 00 05 B7 A3 93 "
            "00 04 00 00 00 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(PbsParaSet, ConfigurationLengthDecidesWhetherTheSetFits) {
  struct Case {
    uint16_t cfgLen;
    std::size_t setLen;
  };
  // The set's length is 47 plus the configuration length, as long as that length stays below 18.
  // From 18 on, the length reads 0 and everything past the first two bytes is left as it was.
  // Worked case: with cfgLen 17 the set has 64 bytes, the byte checked is set[41] = 0xC0 + 14, and
  // the four-byte block starts at set[42].
  for (const Case c : {Case{17, 64}, Case{18, 0}, Case{200, 0}, Case{2, 49}}) {
    T_SLAVE_IDENT id = StandardSlaveIdent();
    id.CfgLen[0] = static_cast<uint8_t>(c.cfgLen >> 8);
    id.CfgLen[1] = static_cast<uint8_t>(c.cfgLen);
    for (std::size_t i = 0; i < sizeof id.Cfg; ++i) id.Cfg[i] = static_cast<uint8_t>(0xC0 + i);
    TSlaveParaSet set;
    set.fill(0xAA);
    GenerateSlaveParaSet(id, set);
    EXPECT_EQ(slaveParaSetLength(set), c.setLen) << c.cfgLen;
    if (c.setLen == 0) {
      EXPECT_TRUE(std::all_of(set.begin() + 2, set.end(), [](uint8_t b) { return b == 0xAA; })) << "untouched";
    } else {
      // The identifiers run up to the address table and the user data, which end the set.
      EXPECT_EQ(set[24 + c.cfgLen], c.cfgLen > 2 ? 0xC0 + c.cfgLen - 3 : id.CfgLen[1]);
      EXPECT_EQ(toHex(set.data() + c.setLen - 22, 4), "00 04 00 00");
      EXPECT_EQ(set[c.setLen - 17], 0x12);
    }
  }
}

// Covers the template's contents. The open tests check that the driver never writes into it.
TEST(PbsParaSet, BusTemplateHoldsTheDocumentedValues) {
  EXPECT_EQ(toHex(dp_bus_para_set.data(), 26),
            "00 42 00 02 00 C8 00 0B 00 64 00 01 00 01 86 A0 01 20 01 00 00 01 01 F4 00 64");
  EXPECT_TRUE(std::all_of(dp_bus_para_set.begin() + 26, dp_bus_para_set.end(), [](uint8_t b) { return b == 0; }));
}

using PbsSlaveList = PbsFixture;

// Entries are trimmed and duplicates dropped. Non-numbers ("x", "5x", "0x3"), values out of range
// ("125", "130", "-1") and empty entries are rejected, while "+9" is accepted. The accepted range
// here is 0 to 124. A list left empty becomes station 1.
TEST_F(PbsSlaveList, IsNormalisedToAscendingDistinctStations) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {{" 7 ", "x", "130", "7", "-1", ""}, {"7"}},
      {{"x", "125"}, {"1"}},
      {{}, {"1"}},
      {{"12", "3"}, {"3", "12"}},
      {{"124", "0", "\t5", "+9", "5x", "0x3"}, {"0", "5", "9", "124"}},
  };
  for (const Case& c : cases) {
    drv->SetSlaveList(c.in);
    EXPECT_EQ(drv->getSlaveList(), c.out);
  }
}

using PbsOpen = PbsFixture;

TEST_F(PbsOpen, WithEveryListedSlaveActiveRunsTheStartSequenceAndReachesOperate) {
  addSlaves({3, 12});
  drv->setMasterAddr(2);
  // The list is sorted on the way in, so slot 0 is station 3 and slot 1 is station 12, whatever
  // order OpenLine was given.
  open({12, 3});
  EXPECT_TRUE(drv->getActiveState());
  EXPECT_LT(drv->tick(), 20) << "returns as soon as both slaves are active";
  EXPECT_TRUE(drv->CheckIfSlaveActive(0) && drv->CheckIfSlaveActive(1));
  EXPECT_EQ(drv->usifState(), 0xC0);
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  const std::vector<int> sent = services();
  const std::vector<int> start(sent.begin(), sent.begin() + 9);
  // The configuration, the master, three downloads (the bus, then one per slave), two offset reads
  // and two mode requests, in that order, before OpenLine returned.
  EXPECT_EQ(start, (std::vector<int>{27, 193, 225, 225, 225, 232, 232, 194, 194}));

  const auto config = SimControl::Requests(27).at(0);
  EXPECT_EQ(config.size(), 40u);
  EXPECT_EQ(hexOf(config, 0, 8), "00 FF 00 00 0C 00 00 01");
  EXPECT_EQ(hexOf(config, 30), "7D 10 10 06 77 01 42 00 40 00");
  const auto master = SimControl::Requests(193).at(0);
  EXPECT_EQ(master[0], 2);
  EXPECT_EQ(hexOf(master, 34), "03 00 00 E0 FF");

  const auto downloads = SimControl::Requests(225);
  ASSERT_EQ(downloads.size(), 3u);
  // The bus download comes first. The slave downloads follow in slot order, with the station in
  // byte 3 of each header (03, then 0C).
  EXPECT_EQ(hexOf(downloads[0], 0, 6), "42 00 00 7F 00 00");
  std::vector<uint8_t> bus(dp_bus_para_set.begin(), dp_bus_para_set.end());
  bus[2] = 2;
  bus[3] = 2;  // 93.75 kbit/s
  EXPECT_EQ(hexOf(downloads[0], 6), hexOf(bus));
  EXPECT_EQ(hexOf(downloads[1], 0, 6), "34 00 00 03 00 00");
  EXPECT_EQ(hexOf(downloads[2], 0, 6), "34 00 00 0C 00 00");
  TSlaveParaSet standard{};
  GenerateSlaveParaSet(StandardSlaveIdent(), standard);
  EXPECT_EQ(hexOf(downloads[2], 6), toHex(standard.data(), 52));
  EXPECT_EQ(dp_bus_para_set[2], 0);
  EXPECT_EQ(dp_bus_para_set[3], 2) << "the template itself is never written";

  EXPECT_EQ(drv->ioInfo(0).InLen, 12);
  EXPECT_EQ(drv->ioInfo(1).OutLen, 12);
  // Offsets follow the slot order: slot 0's twelve input bytes come first, so slot 1 starts at 12.
  EXPECT_EQ(drv->ioInfo(1).InOffset, 12) << "the second slave's data follow the first's";
  EXPECT_EQ(drv->OpenLine(), rc::AlreadyOpen);
  drv->SetSlaveList({"5"});
  EXPECT_EQ(drv->getSlaveList(), (std::vector<std::string>{"3", "12"})) << "ignored while the line is open";
}

TEST_F(PbsOpen, BaudRatesGiveTheirCardCodesAndInitiateTimeOuts) {
  struct Case {
    TPbsBaudRate rate;
    uint8_t code;
    uint16_t initTimeout;
  };
  addSlave(4);
  // Faster rates give shorter Initiate time-outs: 400 for 9.6 and 45.45 kbit/s, 200 for 0.5
  // Mbit/s, 100 for 1.5 and 12 Mbit/s.
  for (const Case c : {Case{TPbsBaudRate::B_45K45, 11, 400}, Case{TPbsBaudRate::B_0M5, 4, 200},
                       Case{TPbsBaudRate::B_1M5, 6, 100}, Case{TPbsBaudRate::B_9K6, 0, 400},
                       Case{TPbsBaudRate::B_12M, 9, 100}}) {
    SimControl::ClearLog();
    drv->setBaudRate(c.rate);
    drv->setMasterAddr(1);
    open({4});
    drv->setBaudRate(TPbsBaudRate::B_93K75);  // ignored while the line is open
    EXPECT_EQ(drv->getBaudRate(), c.rate);
    ticks(3);  // the DPV1 connection
    EXPECT_EQ(drv->baudCode(), c.code);
    // The card code sits at byte 3 of the bus set, behind the six-byte header. Byte 2 is the
    // master address, which is 1 here.
    EXPECT_EQ(SimControl::Requests(225).at(0)[6 + 3], c.code);
    EXPECT_EQ(SimControl::Requests(225).at(0)[6 + 2], 1);
    const auto initiate = SimControl::Requests(64);
    ASSERT_FALSE(initiate.empty());
    // The time-out goes into bytes 4 and 5 of the Initiate, low byte first, the same way
    // DPV1InitiateReq writes FInitTimeout. Byte 0 is the station.
    EXPECT_EQ(initiate[0][4] | initiate[0][5] << 8, c.initTimeout);
    EXPECT_EQ(hexOf(initiate[0], 0, 18), "04 00 00 00 " + hexOf({static_cast<uint8_t>(c.initTimeout),
                                                                  static_cast<uint8_t>(c.initTimeout >> 8)}) +
                                             " 01 00 00 00 00 00 00 02 00 02 00 00");
    ASSERT_EQ(drv->CloseLine(), 0);
  }
  // Five openings with five rates have still left the template's code byte as it was.
  EXPECT_EQ(dp_bus_para_set[3], 2);
}

// Station 2 sits in slot 1. Its silence keeps OpenLine waiting until the tick bound, yet stations
// 1 and 3 still answer. A read to station 2 then ends in Timeout under the longer time-out.
TEST_F(PbsOpen, WithASlaveThatNeverAnswersReturnsAfterTheTickBoundAndServesTheOthers) {
  addSlaves({1, 2, 3});
  slaves[2]->setSilent(true);
  open({1, 2, 3});
  EXPECT_GE(drv->tick(), tPBS::StartTickLimit);
  EXPECT_LE(drv->tick(), tPBS::StartTickLimit + 2);
  EXPECT_FALSE(drv->CheckIfSlaveActive(1));
  drv->setTimeOut(500);
  EXPECT_EQ(read(1, -1, wordRec(1)).ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_EQ(read(3, -1, wordRec(1)).Ack, 0);
  EXPECT_EQ(read(2, -1, wordRec(1)).Ack, rc::Timeout);
}

// Each fault is injected before any card call is made, so profi_set_default is never reached.
// After the setup is restored, the same driver opens, so a failed OpenLine leaves nothing behind
// that blocks the next one. FailTimers(1) fails a single timer only.
TEST_F(PbsOpen, FailsWithSystemErrorForEachLibraryFaultAndMayBeCalledAgain) {
  addSlave(1);
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "zov_pbs_no_library";
  std::filesystem::create_directories(empty);
  struct Case {
    const char* what;
    std::function<void()> inject;
  };
  const std::vector<Case> cases = {
      {"library missing", [&] { pf::SetLibrarySearchDir(empty.string()); }},
      {"entry point missing", [] { pf::SetLibrarySearchDir(ZOV_PAPI_WITHOUT_SERIAL_DIR); }},
      {"version check fails", [] { SimControl::FailVersions(true); }},
      {"no timer", [] { pf::testing::FailTimers(1); }},
  };
  drv->SetSlaveList({"1"});
  for (const Case& c : cases) {
    c.inject();
    EXPECT_EQ(drv->OpenLine(), rc::SystemError) << c.what;
    EXPECT_FALSE(drv->getActiveState());
    EXPECT_FALSE(drv->lineOpen()) << c.what;
    EXPECT_EQ(SimControl::CallCount("profi_set_default"), 0) << c.what;
    pf::SetLibrarySearchDir(ZOV_PAPI_DIR);
    SimControl::FailVersions(false);
  }
  EXPECT_EQ(drv->OpenLine(), 0);
}

// A closed line answers NotOpen without a library call. Reopening repeats the version check and
// the default call once each, and picks up the rate set while the line was closed (card code 6 for
// 1.5 Mbit/s).
TEST_F(PbsOpen, CloseOnAClosedLineCallsNothingAndReopeningRunsTheWholeStart) {
  addSlave(1);
  EXPECT_EQ(drv->CloseLine(), rc::NotOpen);
  EXPECT_TRUE(SimControl::Log().empty());
  open({1});
  EXPECT_EQ(drv->CloseLine(), 0);
  EXPECT_FALSE(SimControl::Started());
  EXPECT_EQ(drv->CloseLine(), rc::NotOpen);
  drv->setBaudRate(TPbsBaudRate::B_1M5);  // taken now that the line is closed
  SimControl::ClearLog();
  ASSERT_EQ(drv->OpenLine(), 0);
  EXPECT_EQ(SimControl::CallCount("profi_get_versions"), 1);
  EXPECT_EQ(SimControl::CallCount("profi_set_default"), 1);
  EXPECT_EQ(SimControl::Requests(225).at(0)[6 + 3], 6);
}

TEST_F(PbsOpen, StartResultsResetOrRetryAsTheirCodeSays) {
  struct Case {
    uint16_t result;
    int lastErrorCalls;
    bool reset;
  };
  addSlave(1);
  // The first two profi_set_default calls return the case's code, and the third succeeds, giving
  // three calls in all. Codes 31, 10, 11 and 28 end the card (two profi_end calls). Only 31 also
  // reads the last error each time, and 5 retries without ending the card.
  for (const Case c : {Case{31, 1, true}, Case{10, 0, true}, Case{11, 0, true}, Case{28, 0, true}, Case{5, 0, false}}) {
    SimControl::ClearLog();
    SimControl::SetDefaultResults({c.result, c.result});
    open({1});
    EXPECT_EQ(SimControl::CallCount("profi_set_default"), 3) << c.result;
    EXPECT_EQ(SimControl::CallCount("profi_get_last_error"), 2 * c.lastErrorCalls) << c.result;
    EXPECT_EQ(SimControl::CallCount("profi_end"), c.reset ? 2 : 0) << c.result;
    EXPECT_TRUE(drv->CheckIfSlaveActive(0));
    ASSERT_EQ(drv->CloseLine(), 0);
  }
}

TEST_F(PbsOpen, AStepWithoutConfirmationIsBoundedAndTheStartGoesOn) {
  addSlave(1);
  // Only the first configuration request goes unconfirmed. The sequence moves on without
  // restarting the card.
  SimControl::Unconfirmed(27, 1);
  open({1});
  EXPECT_TRUE(drv->CheckIfSlaveActive(0));
  EXPECT_EQ(SimControl::CallCount("profi_set_default"), 1) << "a missing confirmation does not stop the sequence";
}

TEST_F(PbsOpen, ClosedFromInsideTheStartUpWaitTearsTheLineDown) {
  addSlave(1);
  slaves[1]->setSilent(true);
  drv->SetSlaveList({"1"});
  int32_t closed = 1;
  // Fires 1000 ms into the wait that the silent station 1 causes. A nested OpenLine is refused and
  // the master address is not taken. CloseLine succeeds, and the outer OpenLine then reports
  // NotOpen.
  pf::MessageWindow w([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(w.handle(), 7);
    EXPECT_EQ(drv->OpenLine(), rc::SystemError) << "an OpenLine is running";
    drv->setMasterAddr(9);
    closed = drv->CloseLine();
  });
  pf::SetTimer(w.handle(), 7, 1000);
  EXPECT_EQ(drv->OpenLine(), rc::NotOpen);
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(drv->lineOpen());
  EXPECT_FALSE(drv->getActiveState());
  EXPECT_EQ(drv->getMasterAddr(), 0) << "not taken while the line was starting";
  EXPECT_FALSE(SimControl::Started());
  EXPECT_LT(drv->tick(), 30);
}

// Behind a card whose confirmations come a while after the request, every start step still gets
// its confirmation: the slaves get their offsets and are served.
TEST_F(PbsOpen, BehindACardThatConfirmsLateEveryStepOfTheStartSucceeds) {
  SimControl::SetClock(&pf::NowMicros);
  // Confirmations come 5000 microseconds after their request, measured on the real clock set just
  // above.
  SimControl::ConfirmationDelay(5000);
  addSlaves({4, 9});
  open({4, 9});
  for (uint8_t slot : {0, 1}) {
    EXPECT_EQ(drv->ioInfo(slot).InLen, 12) << "slot " << int{slot};
    EXPECT_EQ(drv->ioInfo(slot).OutLen, 12) << "slot " << int{slot};
  }
  EXPECT_EQ(drv->ioInfo(1).InOffset, 12);
  drv->setTimeOut(550);
  const TRecTel tel = read(9, -1, wordRec(1));
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
  EXPECT_EQ(write(4, 16, pdRec(0x01020304, 0)).Ack, 0);
  EXPECT_EQ(model->pdIn()[0], 0x01020304);
  EXPECT_EQ(read(9, 0, valueRec(1)).Ack, 0) << "DPV1 too";
  // A start again from the tick, long after the opening, waits within a bound of its own.
  ticks(2 * static_cast<int>(tPBS::ConfirmWaitMs / tPBS::TickMs));
  SimControl::FatalNext();
  ticks(12);
  ASSERT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  for (uint8_t slot : {0, 1}) EXPECT_EQ(drv->ioInfo(slot).InLen, 12) << "slot " << int{slot} << " after the reset";
}

// A card that confirms every step of the start, each a while after its request, so that the whole
// sequence lasts longer than one bound: the steps wait as long as the card keeps confirming, and
// every slave gets its offsets and is served, at the opening and long after it. The same driver is
// opened again with each slave list.
TEST_F(PbsOpen, BehindACardThatConfirmsEveryStepSlowlyEverySlaveIsOpened) {
  struct Case {
    int slaves;
    uint32_t delayMs;  // from each request to its confirmation
  };
  // 4 slaves at 120 ms give 11 steps, at least 1320 ms. 16 slaves at 40 ms give 35 steps, at least
  // 1400 ms. Each case closes the line and resets the card before it builds its slaves.
  for (const Case c : {Case{4, 120}, Case{16, 40}}) {
    SCOPED_TRACE(testing::Message() << c.slaves << " slaves, confirmations " << c.delayMs << " ms late");
    drv->CloseLine();
    SimControl::Reset();
    SimControl::SetClock(&pf::NowMicros);
    SimControl::ConfirmationDelay(c.delayMs * 1000);
    std::vector<std::string> list;
    for (int s = 1; s <= c.slaves; ++s) {
      addSlave(s);
      list.push_back(std::to_string(s));
    }
    drv->SetSlaveList(list);
    const uint64_t before = pf::GetTickCount64();
    ASSERT_EQ(drv->OpenLine(), 0);
    // The steps: configuration, master, bus, each slave's download and its offsets.
    EXPECT_GT(pf::GetTickCount64() - before, (3 + 2 * c.slaves) * c.delayMs) << "longer than one bound";
    drv->setTimeOut(550);
    auto everySlaveOpen = [&](const char* when) {
      SCOPED_TRACE(when);
      for (int slot = 0; slot < c.slaves; ++slot) {
        EXPECT_TRUE(drv->CheckIfSlaveActive(static_cast<uint8_t>(slot))) << "slot " << slot;
        EXPECT_EQ(drv->ioInfo(static_cast<uint8_t>(slot)).InLen, 12) << "slot " << slot;
        EXPECT_EQ(drv->ioInfo(static_cast<uint8_t>(slot)).OutLen, 12) << "slot " << slot;
      }
      // The last slot's offset is twelve bytes per slot before it: 180 with sixteen slaves.
      EXPECT_EQ(drv->ioInfo(static_cast<uint8_t>(c.slaves - 1)).InOffset, 12 * (c.slaves - 1));
      const TRecTel tel = read(c.slaves, -1, wordRec(1));
      EXPECT_EQ(tel.Ack, 0) << "the last slave";
      EXPECT_EQ(tel.ServRec.as<TSrvParamWord>().Data, 1500);
    };
    everySlaveOpen("after the opening");
    ticks(40);
    everySlaveOpen("forty ticks later");
  }
}

// A card that takes every download and never confirms one: each start of the master holds the
// thread for one bound in all, not for one per slave, at the opening and at each start again from
// the tick. A timer of the same thread gets its turn within about that bound, the steps after it
// still run, and the slaves get their offsets and are served.
TEST_F(PbsOpen, ACardThatNeverConfirmsTheDownloadsHoldsTheThreadForOneBoundPerStart) {
  const std::vector<int> stations = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::string> list;
  for (int s : stations) {
    addSlave(s);
    list.push_back(std::to_string(s));
  }
  // The -1 leaves every download of this test unconfirmed. The probe timer records the longest gap
  // between its 50 ms ticks, so a start that held the thread longer than bound shows up in
  // longest.
  SimControl::Unconfirmed(225, -1);
  uint64_t last = pf::GetTickCount64();
  uint64_t longest = 0;  // the longest the 50 ms timer waited for its turn, on the test clock
  pf::MessageWindow probe([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    longest = std::max(longest, pf::GetTickCount64() - last);
    last = pf::GetTickCount64();
  });
  pf::SetTimer(probe.handle(), 1, 50);
  const uint64_t bound = tPBS::ConfirmWaitMs + 2 * tPBS::TickMs;
  auto everySlaveServed = [&](const char* when) {
    SCOPED_TRACE(when);
    for (std::size_t slot = 0; slot < stations.size(); ++slot) {
      EXPECT_TRUE(drv->CheckIfSlaveActive(static_cast<uint8_t>(slot))) << "slot " << slot;
      EXPECT_EQ(drv->ioInfo(static_cast<uint8_t>(slot)).InLen, 12) << "slot " << slot;
    }
    // Nine downloads: the bus and the eight slaves. Each is still sent while none is confirmed.
    EXPECT_EQ(SimControl::Requests(225).size(), stations.size() + 1) << "the bus and every slave downloaded";
    EXPECT_EQ(read(8, -1, wordRec(1)).Ack, 0);
  };

  drv->SetSlaveList(list);
  const uint64_t before = pf::GetTickCount64();
  ASSERT_EQ(drv->OpenLine(), 0);
  // The bound, and the twenty ticks that bring eight healthy slaves to Operate with their connections.
  EXPECT_LT(pf::GetTickCount64() - before, tPBS::ConfirmWaitMs + 25 * tPBS::TickMs);
  EXPECT_LE(longest, bound) << "at the opening";
  drv->setTimeOut(550);
  everySlaveServed("after the opening");

  struct Case {
    const char* what;
    std::function<void()> cause;
    std::function<void()> cured;
  };
  const std::vector<Case> starts = {
      {"a fatal card error", [] { SimControl::FatalNext(); }, [] {}},
      {"a configuration fault",
       [this] {
         // 0x04 is the same value as the configuration-fault bit that DPAnalyzeSlaveDiagData
         // counts. Once that count passes FaultTicks, the configuration check ends in a restart
         // request, and cured clears the status so that the fault does not come back.
         slaves[5]->setStationStatus(0x04);
         SimControl::RaiseDiagnosis(5);
       },
       [this] { slaves[5]->setStationStatus(0); }},
  };
  for (const Case& c : starts) {
    SCOPED_TRACE(c.what);
    SimControl::ClearLog();
    longest = 0;
    last = pf::GetTickCount64();
    c.cause();
    // Waits at most 200 ticks for the master to start again.
    for (int i = 0; i < 200 && SimControl::CallCount("profi_set_default") == 0; ++i) ticks(1);
    ASSERT_EQ(SimControl::CallCount("profi_set_default"), 1) << "the master started again";
    c.cured();
    ticks(30);
    EXPECT_LE(longest, bound);
    everySlaveServed(c.what);
  }
}

// The driver destroyed from inside its own start-up wait: OpenLine returns without touching it.
TEST_F(PbsOpen, DestroyedFromInsideTheStartUpWaitReturnsWithoutTouchingTheDriver) {
  // The timer destroys the driver while OpenLine waits. The call goes through raw because drv is
  // empty by the time it returns.
  addSlave(1);
  slaves[1]->setSilent(true);
  drv->SetSlaveList({"1"});
  pf::MessageWindow w([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(w.handle(), 7);
    drv.reset();
  });
  pf::SetTimer(w.handle(), 7, 1000);
  tPBS* raw = drv.get();
  EXPECT_EQ(raw->OpenLine(), rc::NotOpen);
  EXPECT_FALSE(drv);
  EXPECT_FALSE(SimControl::Started());
}

using PbsMode = PbsFixture;

TEST_F(PbsMode, RampsThroughStopAndClearToOperateByConfirmationsOrIndications) {
  addSlave(5);
  // Runs twice on one fixture, with the ramp driven by confirmations, then by mode indications.
  // Each run ends with CloseLine, so the next one starts closed.
  for (bool byIndication : {false, true}) {
    SimControl::ClearLog();
    SimControl::ModeByIndication(byIndication);
    open({5});
    std::vector<int> modes;
    for (const auto& d : SimControl::Requests(194)) modes.push_back(d.at(2));
    EXPECT_EQ(modes, (std::vector<int>{0x40, 0x80, 0xC0})) << byIndication;
    // The first mode request has the same three-byte shape that startCard sends: 0, 0x80, mode.
    EXPECT_EQ(hexOf(SimControl::Requests(194).at(0)), "00 80 40");
    EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
    ASSERT_EQ(drv->CloseLine(), 0);
    EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_DEACTIVATED);
    EXPECT_EQ(drv->usifState(), 0);
  }
}

TEST_F(PbsMode, ANegativeConfirmationStopsTheRampUntilTheCardIndicatesAMode) {
  addSlave(5);
  SimControl::NegativeConfirmation(194, 0x0155, 1);  // the Stop request
  drv->SetSlaveList({"5"});
  // The timer fires after 2000 ms. At that point the ramp still waits in DPST_START_CYCLE with its
  // single refused request, and the indicated Stop lets it go on to Operate.
  pf::MessageWindow w([&](pf::TMessage& m) {
    if (m.Msg != pf::WM_TIMER) return;
    pf::KillTimer(w.handle(), 3);
    EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_START_CYCLE);
    EXPECT_EQ(drv->usifState(), 0x00);
    EXPECT_EQ(SimControl::Requests(194).size(), 1u) << "the ramp waits";
    SimControl::IndicateMode(0x40);  // the card went to Stop by itself
  });
  pf::SetTimer(w.handle(), 3, 2000);
  ASSERT_EQ(drv->OpenLine(), 0);
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  EXPECT_TRUE(drv->CheckIfSlaveActive(0));
}

TEST_F(PbsMode, AFatalCardErrorReadsTheErrorAreaResetsAndStartsOver) {
  addSlave(5);
  open({5});
  // Three ticks give the DPV1 connection time to come up, so the reset can be seen to clear
  // Dpv1Flags.
  ticks(3);
  EXPECT_EQ(slaves[5]->connected(), true);
  SimControl::ClearLog();
  SimControl::FatalNext();
  ticks(1);
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_START);
  EXPECT_FALSE(drv->CheckIfSlaveActive(0));
  EXPECT_EQ(drv->slaveRecord(0).Dpv1Flags, 0);
  EXPECT_EQ(SimControl::CallCount("profi_end"), 1);
  EXPECT_EQ(SimControl::CallCount("profi_get_data"), 1) << "the error area";
  EXPECT_TRUE(drv->getActiveState()) << "the line stays open";
  ticks(8);
  EXPECT_EQ(drv->dpState(), T_DP_STATE::DPST_CYCLE);
  EXPECT_TRUE(drv->CheckIfSlaveActive(0));
  // The restart within eight ticks takes one new profi_set_default, while the line stays open
  // throughout.
  EXPECT_EQ(SimControl::CallCount("profi_set_default"), 1);
}

TEST_F(PbsMode, OffsetsOfAnEarlierStartDoNotSurviveAFailedRead) {
  addSlave(5);
  open({5});
  ASSERT_EQ(drv->ioInfo(0).InLen, 12);
  // -1 refuses every offset read from now on, so the restart cannot restore the offsets either.
  SimControl::NegativeConfirmation(232, 0x33, -1);
  SimControl::FatalNext();
  ticks(10);
  EXPECT_EQ(drv->ioInfo(0).InLen, 0);
  EXPECT_EQ(drv->ioInfo(0).OutLen, 0);
  drv->setTimeOut(110);
  SimControl::ClearLog();
  EXPECT_EQ(read(5, -1, wordRec(1)).Ack, rc::Timeout);
  // Any profi_set_data call made during the read may carry no data.
  for (const auto& d : calls("profi_set_data")) EXPECT_TRUE(d.empty()) << "nothing written with stale offsets";
}

// A failed offset read leaves no slot, before or after it, with the offsets of the earlier start;
// a transfer to a slave without offsets is no success.
TEST_F(PbsMode, AFailedOffsetReadClearsEverySlotAndTransfersWithoutOffsetsFail) {
  addSlaves({4, 9});
  open({4, 9});
  ASSERT_EQ(drv->ioInfo(1).InLen, 12);
  // Only the first read is refused. The slot after it is cleared all the same, as the four-field
  // sum of zero shows.
  SimControl::NegativeConfirmation(232, 0x33, 1);  // station 4's read; station 9's is never made
  SimControl::FatalNext();
  ticks(12);
  ASSERT_TRUE(drv->CheckIfSlaveActive(1));
  for (uint8_t slot : {0, 1}) {
    const T_IO_INFO io = drv->ioInfo(slot);
    EXPECT_EQ(io.InLen + io.OutLen + io.InOffset + io.OutOffset, 0) << "slot " << int{slot};
  }
  SimControl::ClearLog();
  struct Case {
    bool write;
    int32_t service;
  };
  // Writes and reads both end in Timeout when the slave has no offsets.
  for (const Case c : {Case{true, 16}, Case{false, 16}, Case{true, 48}}) {
    SCOPED_TRACE(c.service);
    const TRecTel tel = c.write ? write(9, c.service, pdRec(7, 8)) : read(9, c.service, pdRec(0, 0));
    EXPECT_EQ(tel.Ack, rc::Timeout);
  }
  for (const auto& d : calls("profi_set_data")) EXPECT_TRUE(d.empty()) << "written without offsets";
}

// With profi_end never reporting a stop, CloseLine gives up after 101 calls and still returns 0
// with the line closed.
TEST_F(PbsMode, AStopThatNeverEndsIsGivenUpAfterAHundredAndOneCalls) {
  addSlave(5);
  open({5});
  SimControl::EndNeverStops(true);
  SimControl::ClearLog();
  EXPECT_EQ(drv->CloseLine(), 0);
  EXPECT_EQ(SimControl::CallCount("profi_end"), 101);
  EXPECT_FALSE(drv->lineOpen());
}

TEST_F(PbsOpen, VersionTypeAndResponsesToTheInverter) {
  EXPECT_EQ(drv->getVersion(), "Profibus DP Driver\r\nVersion: 1.23\r\nDate: 31.01.2003");
  EXPECT_EQ(drv->getProtType(), TProt::prPBS);
  EXPECT_EQ(drv->SendRdRsp(1, 1, 0, 0, TServRec{}), rc::InvalidService);
  EXPECT_EQ(drv->SendWrRsp(1, 1, 0, 0, TServRec{}), rc::InvalidService);
  // The default time-out is 55 and the default retry count is 5.
  EXPECT_EQ(drv->getTimeOut(), 55);
  EXPECT_EQ(drv->getRetryCnt(), 5);
}

}  // namespace
