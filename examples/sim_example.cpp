// The library against simulated inverters: one selector drives each protocol in turn, on its own
// simulated transport, reads and writes a few parameters and process data, asynchronously and
// blocking, and prints what it got.
//
//   offline      answers everything itself (every address starts there)
//   DIN 66019 II on a virtual serial line (COM1), inverter 1
//   QBX7         on a virtual serial line (COM2), inverter 1
//   IP           DIN 66019 II over TCP on 127.0.0.1, inverters 7 and 12
//   CAN          CANopen on the stand-in interface library, inverter 3 (node 4)
//   InterBus     the stand-in board library: a PCP inverter (address 2) and a parameter-loop
//                inverter (address 3) on board 1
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
#include "protocol/selector/ProtSel.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/can/CanOpenNode.h"
#include "sim/ibs/IbsLoopDevice.h"
#include "sim/ibs/IbsPcpDevice.h"
#include "sim/ibs/ibddi/IbsSim.h"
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

// Assigns the addresses to the protocol, which opens its line; sends the requests asynchronously
// and waits for every answer through the selector's OnRspAvail (which carries the selector's slot
// number), then sends each once more blocking; finally withdraws the addresses, which closes the line.
struct Request {
  bool write;
  int32_t invAdr;
  int32_t service;
  TServRec rec;
};

void exercise(TProtSel& sel, TProt prot, const std::vector<int32_t>& addresses, const std::vector<Request>& requests) {
  const std::string version = sel.Driver(prot)->getVersion();
  std::printf("\n%s\n", version.substr(0, version.find('\r')).c_str());
  for (int32_t a : addresses) sel.setInvProt(a, prot);
  for (int32_t a : addresses) {
    if (sel.getActInvProt(a) != prot) {
      std::printf("  the line of inverter %d did not open\n", a);
      ++failures;
      return;
    }
  }
  std::vector<TRecTel> answers;
  sel.OnRspAvail = [&](pf::TComponent*, TRecTel tel) { answers.push_back(tel); };
  for (const Request& r : requests) {
    // One request at a time for the drivers that keep only one pending.
    const int32_t slot = r.write ? sel.SendWrReq(r.invAdr, r.service, r.rec) : sel.SendRdReq(r.invAdr, r.service, r.rec);
    if (slot < 0) {
      std::printf("  send refused: %d\n", slot);
      ++failures;
      continue;
    }
    const std::size_t want = answers.size() + 1;
    const uint64_t end = pf::NowMicros() + 5'000'000;
    while (answers.size() < want && pf::NowMicros() < end) pf::loop::HandleMessage(end);
    if (answers.size() < want) {
      std::printf("  no answer to request %d\n", slot);
      ++failures;
      continue;
    }
    std::printf("  async    %s\n", describe(answers.back()).c_str());
    if (answers.back().ReqId != slot || (answers.back().Ack != 0 && answers.back().Ack != ack::Offline)) ++failures;
  }
  sel.OnRspAvail = nullptr;
  for (const Request& r : requests) {
    TRecTel tel{};
    const int32_t result = r.write ? sel.WaitWrReq(r.invAdr, r.service, r.rec, tel)
                                   : sel.WaitRdReq(r.invAdr, r.service, r.rec, tel);
    std::printf("  blocking %s  (result %d)\n", describe(tel).c_str(), result);
    if (result != 0 || (tel.Ack != 0 && tel.Ack != ack::Offline)) ++failures;
  }
  for (int32_t a : addresses) sel.setInvProt(a, TProt::prOffline);
  if (prot != TProt::prOffline && sel.Driver(prot)->getActiveState()) {
    std::printf("  the line stayed open\n");
    ++failures;
  }
}

}  // namespace

int main() {
  std::printf("Inverter protocol library against simulated inverters, through one selector\n");
  TProtSel sel(nullptr);

  // Every address starts offline.
  exercise(sel, TProt::prOffline, {5}, {{false, 5, 0, valueRec(1)}, {true, 5, 16, pdRec(1, 2)}});

  {
    sim::SimulatedAnsiLine bench(0, 9600);  // COM1, inverter 1
    sel.Ansi().setComport(TComPort::Com1);
    sel.Ansi().setBaudrate(TBaudRate::B_9600);
    sel.Ansi().setTimeOut(500);
    exercise(sel, TProt::prANSI, {1},
             {{false, 1, 0, valueRec(1)},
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
    sel.Qbx7().setComport(TComPort::Com2);
    sel.Qbx7().setBaudrate(TBaudRate::B_38400);
    sel.Qbx7().setTimeOut(500);
    exercise(sel, TProt::prQBX7, {1},
             {{false, 1, 0, valueRec(1)},
              {true, 1, 0, valueRec(2, 240)},
              {false, 1, 0, valueRec(2)},
              {false, 1, 6, nameRec(4)},
              {true, 1, 16, pdRec(100, -100)},
              {false, 1, 48, pdRec(7, 8)}});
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
    sel.Ip().setIpAddress("127.0.0.1");
    sel.Ip().setIpPort(server.tcpPort());
    sel.Ip().setTimeOut(1000);
    exercise(sel, TProt::prIP, {7, 12},
             {{false, 7, 0, valueRec(1)}, {false, 12, 0, valueRec(1)}, {true, 12, 16, pdRec(5, 6)},
              {false, 12, 6, nameRec(2)}});
  }

  {
    nican::SimControl::Reset();
    pf::SetLibrarySearchDir(ZOV_NICAN_DIR);
    auto model = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*model);
    nican::SimControl::AttachNode("CAN0", std::make_shared<sim::CanOpenNode>(4, model));
    sel.Can().setTimeOut(1000);
    exercise(sel, TProt::prCAN, {3},
             {{false, 3, -1, wordRec(0x0002)}, {false, 3, 0, valueRec(1)}, {true, 3, 0, valueRec(2, 33)},
              {false, 3, 6, nameRec(1)}, {true, 3, 16, pdRec(11, 22)}});
    pf::SetLibrarySearchDir("");
  }

  {
    // InterBus: PCP parameters, a QBX7 telegram in the PCP frame message, process data, and the
    // parameter loop of a device without PCP.
    ibssim::SimControl::Reset();
    pf::SetLibrarySearchDir(ZOV_IBDDI_DIR);
    auto pcpModel = std::make_shared<sim::InverterModel>();
    auto loopModel = std::make_shared<sim::InverterModel>();
    sim::InverterModel::fillSample(*pcpModel);
    sim::InverterModel::fillSample(*loopModel);
    ibssim::SimControl::AttachDevice(1, std::make_shared<sim::IbsPcpDevice>(pcpModel));
    ibssim::SimControl::AttachDevice(1, std::make_shared<sim::IbsLoopDevice>(loopModel));
    sel.IBS().setCardNo(1);
    exercise(sel, TProt::prIBS, {2, 3},
             {{false, 2, -1, wordRec(0x0002)}, {false, 2, 0, valueRec(1)}, {true, 2, 0, valueRec(2, 33)},
              {false, 2, 6, nameRec(1)}, {true, 2, 16, pdRec(11, 22)}, {false, 2, 16, pdRec(0, 0)},
              {false, 3, -1, wordRec(0x0001)}});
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
    sel.PBS().setTimeOut(550);
    // The selector opens the line with the slave list of the addresses assigned to Profibus.
    exercise(sel, TProt::prPBS, {4, 9},
             {{false, 4, -1, wordRec(0x0001)}, {true, 4, -1, wordRec(0x0002, 120)}, {false, 9, 0, valueRec(1)},
              {true, 9, 0, valueRec(2, 77)}, {false, 9, 6, nameRec(1)}, {true, 9, 16, pdRec(12, -34)},
              {false, 9, 16, pdRec(0, 0)}});
    // Every opening starts the master once; the further starts are restarts.
    std::printf("  master restarts (starts beyond the first of each opening): %d\n",
                papi::SimControl::CallCount("profi_set_default") - papi::SimControl::CallCount("profi_get_versions"));
    pf::SetLibrarySearchDir("");
  }

  std::printf("\n%s\n", failures ? "some requests failed" : "every request was answered");
  return failures ? 1 : 0;
}
