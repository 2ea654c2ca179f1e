// The library against simulated inverters: each driver in turn, on its own simulated transport, reads
// and writes a few parameters and process data, asynchronously and blocking, and prints what it got.
//
//   offline      answers everything itself
//   DIN 66019 II on a virtual serial line (COM1), inverter 1
//   QBX7         on a virtual serial line (COM2), inverter 1
//   IP           DIN 66019 II over TCP on 127.0.0.1, inverters 7 and 12
//   CAN          CANopen on the stand-in interface library, inverter 3 (node 4)
//   Profibus     DP with DPV1 on the stand-in master card library, inverters 4 and 9 (slave 9 with a
//                configuration of its own, which the driver reads and restarts the master with)
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "platform/serial/ComPortMap.h"
#include "platform/serial/VirtualLine.h"
#include "protocol/ansi/Ansi.h"
#include "protocol/can/Can.h"
#include "protocol/ip/Ip.h"
#include "protocol/pbs/Pbs.h"
#include "protocol/common/Offline.h"
#include "protocol/qbx7/Qbx7.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/can/CanOpenNode.h"
#include "sim/model/InverterModel.h"
#include "sim/ip/IpInverterServer.h"
#include "sim/qbx7/Qbx7Responder.h"
#include "sim/ansi/SimulatedAnsiLine.h"
#include "sim/can/nican/NiCanSim.h"
#include "sim/pbs/DpSlave.h"
#include "sim/pbs/papi/PapiSim.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

int failures = 0;

TServRec valueRec(uint16_t address, int32_t data = 0) {
  TServRec rec;
  rec.modify<TSrvValueMask>([&](TSrvValueMask& l) {
    l.Address = address;
    l.SetMask = 1;
    l.Data = data;
  });
  return rec;
}

TServRec nameRec(uint16_t address) {
  TServRec rec;
  rec.modify<TSrvName>([&](TSrvName& l) { l.Address = address; });
  return rec;
}

TServRec wordRec(uint16_t address) {
  TServRec rec;
  rec.modify<TSrvParamWord>([&](TSrvParamWord& l) { l.Address = address; });
  return rec;
}

TServRec wordRec(uint16_t address, int16_t data) {
  TServRec rec = wordRec(address);
  rec.modify<TSrvParamWord>([&](TSrvParamWord& l) { l.Data = data; });
  return rec;
}

TServRec pdRec(int32_t pd1, int32_t pd2) {
  TServRec rec;
  rec.modify<TSrvPd32>([&](TSrvPd32& l) {
    l.PD1 = pd1;
    l.PD2 = pd2;
  });
  return rec;
}

std::string describe(const TRecTel& tel) {
  char text[160];
  std::string data;
  switch (tel.Service) {
    case -1: data = "value " + std::to_string(tel.ServRec.as<TSrvParamWord>().Data); break;
    case 0:
    case 1: data = "value " + std::to_string(tel.ServRec.as<TSrvValueMask>().Data); break;
    case 2: {
      const auto l = tel.ServRec.as<TSrvLimits>();
      data = "limits " + std::to_string(l.LowLimit) + ".." + std::to_string(l.HighLimit);
      break;
    }
    case 6:
    case 11: data = "name \"" + tel.ServRec.as<TSrvName>().ParamName.str() + "\""; break;
    case 16:
    case 48: {
      const auto p = tel.ServRec.as<TSrvPd32>();
      data = "PD1 " + std::to_string(p.PD1) + " PD2 " + std::to_string(p.PD2);
      break;
    }
    default: break;
  }
  std::snprintf(text, sizeof text, "inverter %3d service %3d %-5s id %2d ack %4d  %s", tel.InvAdr, tel.Service,
                tel.IsRead ? "read" : "write", tel.ReqId, tel.Ack, tel.IsRead ? data.c_str() : "");
  return text;
}

// Sends the requests asynchronously, waits for every answer through OnRspAvail, then sends each
// once more blocking.
struct Request {
  bool write;
  int32_t invAdr;
  int32_t service;
  TServRec rec;
};

void exercise(tCustomZovProt& drv, const std::vector<Request>& requests) {
  std::printf("\n%s\n", drv.getVersion().substr(0, drv.getVersion().find('\r')).c_str());
  const int32_t opened = drv.OpenLine();
  if (opened != 0) {
    std::printf("  OpenLine failed: %d\n", opened);
    ++failures;
    return;
  }
  std::vector<TRecTel> answers;
  drv.setOnRspAvail([&](pf::TComponent*, TRecTel tel) { answers.push_back(tel); });
  for (const Request& r : requests) {
    // One request at a time for the drivers that keep only one pending.
    const int32_t id = r.write ? drv.SendWrReq(r.invAdr, r.service, r.rec) : drv.SendRdReq(r.invAdr, r.service, r.rec);
    if (id < 0) {
      std::printf("  send refused: %d\n", id);
      ++failures;
      continue;
    }
    const std::size_t want = answers.size() + 1;
    const uint64_t end = pf::NowMicros() + 5'000'000;
    while (answers.size() < want && pf::NowMicros() < end) pf::loop::HandleMessage(end);
    if (answers.size() < want) {
      std::printf("  no answer to request %d\n", id);
      ++failures;
      continue;
    }
    std::printf("  async    %s\n", describe(answers.back()).c_str());
    if (answers.back().Ack != 0 && answers.back().Ack != ack::Offline) ++failures;
  }
  for (const Request& r : requests) {
    TRecTel tel{};
    const int32_t result = r.write ? drv.WaitWrReq(r.invAdr, r.service, r.rec, tel)
                                   : drv.WaitRdReq(r.invAdr, r.service, r.rec, tel);
    std::printf("  blocking %s  (result %d)\n", describe(tel).c_str(), result);
    if (result != 0 || (tel.Ack != 0 && tel.Ack != ack::Offline)) ++failures;
  }
  drv.CloseLine();
}

}  // namespace

int main() {
  std::printf("Inverter protocol library against simulated inverters\n");

  {
    tOffline offline(nullptr);
    offline.setTimeOut(10);
    exercise(offline, {{false, 5, 0, valueRec(1)}, {true, 5, 16, pdRec(1, 2)}});
  }

  {
    sim::SimulatedAnsiLine bench(0, 9600);  // COM1, inverter 1
    TAnsi ansi(nullptr);
    ansi.setComport(TComPort::Com1);
    ansi.setBaudrate(TBaudRate::B_9600);
    ansi.setTimeOut(500);
    exercise(ansi, {{false, 1, 0, valueRec(1)},
                    {true, 1, 0, valueRec(2, 120)},
                    {false, 1, 0, valueRec(2)},
                    {false, 1, 2, valueRec(1)},
                    {false, 1, 6, nameRec(1)},
                    {false, 1, -1, wordRec(0x2000)}});
  }

  {
    auto line = pf::VirtualLine::Create();
    pf::SetComPortPath(1, line->path());  // COM2
    sim::InverterModel model;
    sim::InverterModel::fillSample(model);
    sim::Qbx7Responder inverter(model, sim::VirtualLineLink(*line, 38400));
    tQbx7 qbx7(nullptr);
    qbx7.setComport(TComPort::Com2);
    qbx7.setBaudrate(TBaudRate::B_38400);
    qbx7.setTimeOut(500);
    exercise(qbx7, {{false, 1, 0, valueRec(1)},
                    {true, 1, 0, valueRec(2, 240)},
                    {false, 1, 0, valueRec(2)},
                    {false, 1, 6, nameRec(4)},
                    {true, 1, 16, pdRec(100, -100)},
                    {false, 1, 48, pdRec(7, 8)}});
    qbx7.setOnRspAvail(nullptr);
    pf::SetComPortPath(1, "");
  }

  {
    sim::InverterModel inv7, inv12;
    sim::InverterModel::fillSample(inv7);
    sim::InverterModel::fillSample(inv12);
    inv12.writeValue(0x0001, 0b1111, 2400);
    sim::IpInverterServer server([&](int) {
      auto r = std::make_unique<sim::AnsiResponder>();
      r->serve(7, inv7);
      r->serve(12, inv12);
      return r;
    });
    if (!server.startTcp("127.0.0.1", 0)) {
      std::printf("\ncannot listen on 127.0.0.1\n");
      return 1;
    }
    TIp ip(nullptr);
    ip.setIpAddress("127.0.0.1");
    ip.setIpPort(server.tcpPort());
    ip.setTimeOut(1000);
    exercise(ip, {{false, 7, 0, valueRec(1)}, {false, 12, 0, valueRec(1)}, {true, 12, 16, pdRec(5, 6)},
                  {false, 12, 6, nameRec(2)}});
  }

  {
    nican::SimControl::Reset();
    pf::SetLibrarySearchDir(ZOV_NICAN_DIR);
    auto model = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*model);
    nican::SimControl::AttachNode("CAN0", std::make_shared<sim::CanOpenNode>(4, model));
    TCan can(nullptr);
    can.setTimeOut(1000);
    exercise(can, {{false, 3, -1, wordRec(0x0002)}, {false, 3, 0, valueRec(1)}, {true, 3, 0, valueRec(2, 33)},
                   {false, 3, 6, nameRec(1)}, {true, 3, 16, pdRec(11, 22)}});
    pf::SetLibrarySearchDir("");
  }

  {
    // Profibus DP: two slaves of their own inverters; slave 9 has 8 bytes of process data each way.
    papi::SimControl::Reset();
    pf::SetLibrarySearchDir(ZOV_PAPI_DIR);
    auto inv4 = std::make_shared<sim::InverterModel>();
    auto inv9 = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*inv4);
    sim::InverterModel::fillSample(*inv9);
    auto slave9 = std::make_shared<sim::DpSlave>(9, inv9);
    slave9->setConfiguration({0xB7, 0xA7, 0x97});
    papi::SimControl::AttachSlave(std::make_shared<sim::DpSlave>(4, inv4));
    papi::SimControl::AttachSlave(slave9);
    tPBS pbs(nullptr);
    pbs.SetSlaveList({"4", "9"});
    pbs.setTimeOut(550);
    exercise(pbs, {{false, 4, -1, wordRec(0x0001)}, {true, 4, -1, wordRec(0x0002, 120)}, {false, 9, 0, valueRec(1)},
                   {true, 9, 0, valueRec(2, 77)}, {false, 9, 6, nameRec(1)}, {true, 9, 16, pdRec(12, -34)},
                   {false, 9, 16, pdRec(0, 0)}});
    std::printf("  master restarts for slave 9's configuration: %d\n",
                papi::SimControl::CallCount("profi_set_default") - 1);
    pf::SetLibrarySearchDir("");
  }

  std::printf("\n%s\n", failures ? "some requests failed" : "every request was answered");
  return failures ? 1 : 0;
}
