// Feeds the InterBus driver's mailbox with arbitrary messages while a request is pending: the driver
// must end every request with a telegram of its own request, never read or write out of bounds. The
// same bytes also go through the message decoders directly. Inputs that once stopped it are kept in
// regressions/ (run them with the target and the folder's files as arguments).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/ibs/Ibs.h"
#include "protocol/ibs/IbsMessage.h"
#include "sim/ibs/IbsLoopDevice.h"
#include "sim/ibs/IbsPcpDevice.h"
#include "sim/ibs/ibddi/IbsSim.h"

namespace {

using namespace zov;
using ibssim::SimControl;

struct Rig {
  platform::VirtualTime vt;  // time-outs pass at once
  std::shared_ptr<sim::InverterModel> model = std::make_shared<sim::InverterModel>();
  std::shared_ptr<sim::IbsPcpDevice> pcp;
  tIbs drv{nullptr};
  Rig() {
    sim::InverterModel::fillSample(*model);
    platform::SetLibrarySearchDir(ZOV_IBDDI_DIR);
    drv.setRetryCnt(1);
    reopen();
  }
  // After a reset indication closed the line: a fresh board, so that messages left from the last
  // input cannot fail the opening.
  void reopen() {
    if (drv.getActiveState()) return;
    SimControl::Reset();
    SimControl::SetClock(&platform::NowMicros);
    pcp = std::make_shared<sim::IbsPcpDevice>(model);
    SimControl::AttachDevice(1, pcp);
    SimControl::AttachDevice(1, std::make_shared<sim::IbsLoopDevice>(model));
    if (drv.OpenLine() != 0) __builtin_trap();
  }
};

struct Request {
  bool write;
  int32_t invAdr;
  int32_t service;
  uint8_t funcCode;
};
constexpr Request requests[] = {
    {false, 2, -1, 0}, {true, 2, -1, 0},  {false, 2, 13, 0}, {true, 2, 13, 0}, {false, 2, 13, 1},
    {false, 2, 0, 0},  {true, 2, 9, 0},   {false, 2, 6, 0},  {false, 3, -1, 0}, {true, 3, -1, 0},
    {false, 2, 13, 2}, {false, 2, 16, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 2) return 0;
  const std::span<const uint8_t> in(data, size);

  // The decoders on their own, with the bytes as a message of any length.
  TRecTel probe;
  probe.Service = data[0] & 1 ? -1 : 13;
  probe.IsRead = true;
  DecodePcpConfirmation(in.subspan(1), probe, data[0] >> 1 & 1);
  (void)IdentifyText(in.subspan(1));
  TMbxMsg msg;
  (void)RawToMsg(in.subspan(1), msg);

  const Request& req = requests[data[0] % std::size(requests)];
  TServRec rec;
  rec.modify<TSrvFunc>([&](TSrvFunc& f) {
    f.FuncCode = req.funcCode;
    f.ObjIndex = 0x2001;
    f.DLen = 2;
  });
  rig.reopen();
  rig.pcp->setFramesUnanswered(data[1] & 1);
  SimControl::SetReplyDelay(data[1] & 2 ? 30 : 0);
  // The rest of the input: messages, each a length byte and that many bytes.
  std::vector<std::vector<uint8_t>> messages;
  for (std::size_t at = 2; at < size;) {
    const std::size_t len = std::min<std::size_t>(data[at], size - at - 1);
    messages.emplace_back(data + at + 1, data + at + 1 + len);
    at += 1 + len;
  }

  bool answered = false;
  TRecTel answer;
  rig.drv.setOnRspAvail([&](platform::TComponent*, TRecTel tel) {
    answered = true;
    answer = tel;
  });
  const int32_t id = req.write ? rig.drv.SendWrReq(req.invAdr, req.service, rec) : rig.drv.SendRdReq(req.invAdr, req.service, rec);
  for (const auto& m : messages) SimControl::InjectRaw(1, m);
  if (id > 0) {
    const uint64_t end = platform::NowMicros() + 10'000'000;
    while (!answered && rig.drv.getActiveState() && platform::NowMicros() < end) platform::loop::HandleMessage(end);
    if (rig.drv.getActiveState() && !answered) __builtin_trap();
    if (answered && (answer.InvAdr != req.invAdr || answer.Service != req.service || answer.IsRead == req.write ||
                     answer.Ack == rc::NoDataYet))
      __builtin_trap();
  }
  rig.drv.setOnRspAvail({});
  // Whatever is left goes with the next open or is drained here.
  while (rig.drv.getActiveState() && SimControl::PendingCount(1) > 0) platform::loop::HandleMessage(platform::NowMicros() + 60'000);
  // Nothing an input adds may stay for the next: libFuzzer takes more allocations than frees in a run
  // for a leak and runs the input again under the leak checker, which costs far more than the input.
  // A line the input closed is opened again here, for the same reason.
  rig.reopen();
  rig.pcp->clearFrames();
  SimControl::ClearLog();
  return 0;
}
