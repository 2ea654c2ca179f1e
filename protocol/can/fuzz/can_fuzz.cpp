// Answers the CAN driver's requests with arbitrary frames from a peer: the driver must end each
// request with a result code and a telegram of its own request, never read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/can/Can.h"
#include "sim/can/nican/NiCanSim.h"

namespace {

using namespace zov;

// Answers each frame the driver writes with the next frame of the input, on the request's COB-ID.
struct FuzzPeer : nican::SimNode {
  std::mutex m;
  std::vector<nican::CanFrame> frames;
  std::size_t next = 0;
  void onFrame(const nican::CanFrame&, nican::FrameSink& bus) override {
    std::lock_guard lock(m);
    // Sometimes two at once, so that the evaluation meets frames it must drop.
    for (int i = 0; i < 2 && next < frames.size(); ++i) {
      bus.send(frames[next]);
      if (frames[next++].Data[7] & 1) break;
    }
  }
};

struct Rig {
  platform::VirtualTime vt;  // time-outs pass at once
  std::shared_ptr<FuzzPeer> peer = std::make_shared<FuzzPeer>();
  TCan drv{nullptr};
  Rig() {
    platform::SetLibrarySearchDir(ZOV_NICAN_DIR);
    nican::SimControl::AttachNode("CAN0", peer);
    drv.setTimeOut(10);
    drv.setRetryCnt(1);
    if (drv.OpenLine() != 0) __builtin_trap();
  }
};

struct Request {
  bool write;
  int32_t service;
  uint32_t answerCobId;  // of inverter 0
};
constexpr Request requests[] = {
    {false, -1, 0x581}, {true, -1, 0x581}, {false, 13, 0x581}, {true, 13, 0x581}, {false, 13, 0x701},
    {false, 16, 0x181}, {true, 48, 0x181}, {false, 2, 0x7EB},  {true, 0, 0x7EB},  {false, 18, 0x7EB},
    {false, 9, 0x7EB},  {false, 6, 0x7EB},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 1) return 0;
  const Request& req = requests[data[0] % std::size(requests)];
  TServRec rec;
  if (req.service == 13) {
    rec.modify<TSrvFunc>([&](TSrvFunc& f) {
      f.FuncCode = req.answerCobId == 0x701 ? static_cast<uint8_t>(TServ13Func::fktCANBusInfo) : 0;
      f.ObjIndex = 0x2001;
      f.DLen = 4;
    });
  }
  {
    std::lock_guard lock(rig.peer->m);
    rig.peer->frames.clear();
    rig.peer->next = 0;
    for (std::size_t at = 1; at + 8 <= size; at += 8) {
      nican::CanFrame f;
      f.CobId = req.answerCobId;
      f.Len = 8;
      std::copy_n(data + at, 8, f.Data.begin());
      // Tunnel frames mostly for node 1, or nearly all would be dropped at once.
      if (req.answerCobId == 0x7EB && (f.Data[7] & 0x80) == 0) f.Data[2] = 1;
      rig.peer->frames.push_back(f);
    }
  }
  TRecTel tel;
  const int32_t result = req.write ? rig.drv.WaitWrReq(0, req.service, rec, tel) : rig.drv.WaitRdReq(0, req.service, rec, tel);
  if (result != 0 && result != rc::OpenOrSendFailed) __builtin_trap();
  if (tel.InvAdr != 0 || tel.Service != req.service || tel.IsRead == req.write || tel.Ack == rc::NoDataYet)
    __builtin_trap();
  platform::loop::ProcessMessages();  // the notifications' wake-ups
  return 0;
}
