#pragma once
// An InterBus driver on the stand-in board library, on the test clock, with simulated devices of
// one inverter model each, and helpers that write controller messages as hex words
// ("0309 0004 0001 0000 0000 0001").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "platform/OsFamily.h"
#include "protocol/common/tests/support/Records.h"
#include "protocol/ibs/Ibs.h"
#include "sim/ibs/IbsIoDevice.h"
#include "sim/ibs/IbsLoopDevice.h"
#include "sim/ibs/IbsPcpDevice.h"
#include "sim/ibs/ibddi/IbsSim.h"
#include "sim/model/InverterModel.h"

namespace zov::testsupport {

using ibssim::SimControl;

inline std::string wordsText(const ibssim::Message& m) {
  std::string s;
  for (uint16_t w : m) {
    char t[6];
    std::snprintf(t, sizeof t, "%04X", w);
    if (!s.empty()) s += ' ';
    s += t;
  }
  return s;
}

// Messages the driver sent, as text, optionally only those with one code.
inline std::vector<std::string> sentMessages(int code = -1) {
  std::vector<std::string> out;
  for (const auto& m : SimControl::Sent())
    if (code < 0 || (!m.empty() && m[0] == code)) out.push_back(wordsText(m));
  return out;
}

// A device with any ID code and length, for configurations the sample devices do not have.
struct RawDevice : ibssim::IbsDevice {
  uint8_t id;
  uint8_t len;
  RawDevice(uint8_t idCode, uint8_t pdBytes) : id(idCode), len(pdBytes) {}
  uint8_t idCode() const override { return id; }
  uint8_t pdBytes() const override { return len; }
  void onOutputs(std::span<const uint16_t>) override {}
  void inputs(std::span<uint16_t> words) override { std::fill(words.begin(), words.end(), 0); }
};

// The driver on the clock the test chooses: IbsFixture below runs it on the test clock.
struct IbsRig : ::testing::Test {
  std::vector<std::shared_ptr<sim::InverterModel>> models;
  std::unique_ptr<tIbs> drv = std::make_unique<tIbs>(nullptr);
  std::vector<TRecTel> answers;

  void SetUp() override {
    SimControl::Reset();
    SimControl::SetClock(&platform::NowMicros);
    platform::SetLibrarySearchDir(ZOV_IBDDI_DIR);
    platform::SetOsFamily(platform::OsFamily::NT);
    drv->setOnRspAvail([this](platform::TComponent* sender, TRecTel tel) {
      EXPECT_EQ(sender, drv.get());
      answers.push_back(tel);
    });
  }
  void TearDown() override {
    drv.reset();
    SimControl::Reset();
    platform::SetLibrarySearchDir("");
    platform::SetOsFamily(platform::OsFamily::NT);
  }

  std::shared_ptr<sim::InverterModel> newModel() {
    auto m = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*m);
    models.push_back(m);
    return m;
  }
  // Devices in configuration order: the first is inverter address 2.
  std::shared_ptr<sim::IbsPcpDevice> addPcp(int board = 1) {
    auto d = std::make_shared<sim::IbsPcpDevice>(newModel());
    SimControl::AttachDevice(board, d);
    return d;
  }
  std::shared_ptr<sim::IbsLoopDevice> addLoop() {
    auto d = std::make_shared<sim::IbsLoopDevice>(newModel());
    SimControl::AttachDevice(1, d);
    return d;
  }
  std::shared_ptr<sim::IbsIoDevice> addIo(uint8_t pdBytes = 8) {
    auto d = std::make_shared<sim::IbsIoDevice>(newModel(), pdBytes);
    SimControl::AttachDevice(1, d);
    return d;
  }
  void addRaw(uint8_t idCode, uint8_t pdBytes) { SimControl::AttachDevice(1, std::make_shared<RawDevice>(idCode, pdBytes)); }

  void open() {
    ASSERT_EQ(drv->OpenLine(), 0);
    SimControl::ClearLog();
  }
  // Runs the loop until n answers have come or 10 s have passed on the test clock.
  void runUntil(std::size_t n) {
    const uint64_t end = platform::NowMicros() + 10'000'000;
    while (answers.size() < n && platform::NowMicros() < end) platform::loop::HandleMessage(end);
  }
  TRecTel request(bool write, int32_t invAdr, int32_t service, const TServRec& rec) {
    const int32_t id = write ? drv->SendWrReq(invAdr, service, rec) : drv->SendRdReq(invAdr, service, rec);
    EXPECT_GT(id, 0);
    const std::size_t before = answers.size();
    runUntil(before + 1);
    return answers.size() > before ? answers.back() : TRecTel{};
  }
  TRecTel readAsync(int32_t invAdr, int32_t service, const TServRec& rec) { return request(false, invAdr, service, rec); }
  TRecTel writeAsync(int32_t invAdr, int32_t service, const TServRec& rec) { return request(true, invAdr, service, rec); }

  static TServRec param(uint16_t address, int16_t data = 0) { return wordRec(address, data); }
  static TServRec func(TServ13Func code, uint16_t index = 0, uint8_t sub = 0, std::vector<uint8_t> bytes = {}) {
    TServRec r;
    r.modify<TSrvFunc>([&](TSrvFunc& f) {
      f.FuncCode = static_cast<uint8_t>(code);
      f.ObjIndex = index;
      f.SubIndex = sub;
      f.DLen = static_cast<uint8_t>(bytes.size());
      std::copy(bytes.begin(), bytes.end(), f.DataBytes);
    });
    return r;
  }
  static TServRec value(uint16_t address, int32_t data = 0) { return valueRec(address, 1, data); }
  int32_t modelValue(std::size_t device, uint16_t address) {
    int32_t v = 0;
    models.at(device)->readValue(address, -1, v);
    return v;
  }
};

struct IbsFixture : IbsRig {
  platform::VirtualTime vt;  // the driver's 2 s waits and 55 ms ticks pass at once
};

// Another thread that keeps waking the test thread's loop with nothing to hand over, as a serial
// driver's line thread or a signal does.
class LoopWaker {
 public:
  explicit LoopWaker(platform::loop::LoopId loop)
      : thread_([this, loop](std::stop_token stop) {
          while (!stop.stop_requested()) {
            platform::loop::Wake(loop);
            wakes_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  int wakes() const { return wakes_.load(); }

 private:
  std::atomic<int> wakes_{0};
  std::jthread thread_;
};

}  // namespace zov::testsupport
