#pragma once
// A Profibus driver on the stand-in master card, with simulated DP slaves of one inverter model, on
// the test clock: ticks of 55 ms pass as fast as the loop can run them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/common/tests/support/Hex.h"
#include "protocol/common/tests/support/Records.h"
#include "protocol/pbs/Pbs.h"
#include "sim/model/InverterModel.h"
#include "sim/pbs/DpSlave.h"
#include "sim/pbs/papi/PapiSim.h"

namespace zov::testsupport {

struct PbsFixture : ::testing::Test {
  platform::VirtualTime vt;
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();
  std::map<int, std::shared_ptr<sim::DpSlave>> slaves;  // by station address
  std::unique_ptr<tPBS> drv = std::make_unique<tPBS>(nullptr);
  std::vector<TRecTel> answers;

  void SetUp() override {
    papi::SimControl::Reset();
    platform::SetLibrarySearchDir(ZOV_PAPI_DIR);
    sim::InverterModel::fillSample(*model);
    drv->setOnRspAvail([this](platform::TComponent* sender, TRecTel tel) {
      EXPECT_EQ(sender, drv.get());
      answers.push_back(tel);
    });
  }
  void TearDown() override {
    drv.reset();
    papi::SimControl::Reset();
    platform::SetLibrarySearchDir("");
  }

  std::shared_ptr<sim::DpSlave> addSlave(int station) {
    auto s = std::make_shared<sim::DpSlave>(static_cast<uint8_t>(station), model);
    slaves[station] = s;
    papi::SimControl::AttachSlave(s);
    return s;
  }
  void addSlaves(std::initializer_list<int> stations) {
    for (int s : stations) addSlave(s);
  }
  static std::vector<std::string> lines(std::initializer_list<int> stations) {
    std::vector<std::string> out;
    for (int s : stations) out.push_back(std::to_string(s));
    return out;
  }
  void open(std::initializer_list<int> stations) {
    drv->SetSlaveList(lines(stations));
    ASSERT_EQ(drv->OpenLine(), 0);
  }
  // Runs the loop for n ticks of the driver.
  void ticks(int n) {
    const int32_t end = drv->tick() + n;
    while (drv->tick() < end && drv->lineOpen()) platform::loop::HandleMessage();
  }
  // Runs until n answers have come, at most maxTicks ticks.
  void runUntil(std::size_t n, int maxTicks = 200) {
    const int32_t end = drv->tick() + maxTicks;
    while (answers.size() < n && drv->tick() < end && drv->lineOpen()) platform::loop::HandleMessage();
  }
  TRecTel answer(int32_t id) {
    EXPECT_GT(id, 0);
    const std::size_t before = answers.size();
    runUntil(before + 1);
    return answers.size() > before ? answers.back() : TRecTel{};
  }
  TRecTel read(int32_t inv, int32_t service, const TServRec& rec) { return answer(drv->SendRdReq(inv, service, rec)); }
  TRecTel write(int32_t inv, int32_t service, const TServRec& rec) { return answer(drv->SendWrReq(inv, service, rec)); }

  // The data of every call of one entry point, in order.
  static std::vector<std::vector<uint8_t>> calls(const std::string& entry) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& e : papi::SimControl::Log())
      if (e.entry == entry) out.push_back(e.data);
    return out;
  }
  // Services of the requests sent, in order.
  static std::vector<int> services() {
    std::vector<int> out;
    for (const auto& e : papi::SimControl::Log())
      if (e.entry == "profi_snd_req_res") out.push_back(e.block.service);
    return out;
  }

  static TServRec func(uint8_t code, uint16_t index, uint8_t sub, std::vector<uint8_t> bytes = {}, int dlen = -1) {
    TServRec r;
    r.modify<TSrvFunc>([&](TSrvFunc& f) {
      f.FuncCode = code;
      f.ObjIndex = index;
      f.SubIndex = sub;
      f.DLen = static_cast<uint8_t>(dlen >= 0 ? dlen : static_cast<int>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), f.DataBytes);
    });
    return r;
  }
  static std::string hexOf(const std::vector<uint8_t>& v, std::size_t from = 0, std::size_t n = std::string::npos) {
    if (from >= v.size()) return "";
    n = std::min(n, v.size() - from);
    return toHex(v.data() + from, n);
  }
};

}  // namespace zov::testsupport
