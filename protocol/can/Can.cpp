#include "protocol/can/Can.h"

#include "platform/Event.h"
#include "platform/OsFamily.h"
#include "protocol/common/EntryPoint.h"
#include "protocol/common/FlagScope.h"

#include <algorithm>

namespace zov {

namespace pf = platform;
using namespace nican;

namespace {
constexpr uintptr_t RequestTimer = 1;
constexpr int OpenAttempts = 6;
constexpr int32_t ErrCountLimit = 5;
constexpr int32_t MaxParamAddress = 0xFFFF - 0x2000;  // 0x2000 + Address must stay a 16-bit index

constexpr int32_t SdoAnswerBase = 0x581;
constexpr int32_t SdoRequestBase = 0x601;
constexpr int32_t TpdoBase = 0x181;
constexpr int32_t RpdoBase = 0x201;
constexpr int32_t GuardBase = 0x701;

constexpr uint8_t SdoUploadRequest = 0x40;
constexpr uint8_t SdoAbort = 0x80;
constexpr uint8_t SdoExpedited = 0x02;  // bit e of an upload response
constexpr uint8_t SdoSizeGiven = 0x01;  // bit s

constexpr uint8_t func(TServ13Func f) { return static_cast<uint8_t>(f); }

// Bytes of a CANopen expedited transfer: 4 minus the two-bit count of bytes without data.
int32_t expeditedLength(uint8_t command) { return 4 - ((command >> 2) & 3); }
}  // namespace

TCan::TCan(pf::TComponent* AOwner) : tCustomZovProt(AOwner) {}

TCan::~TCan() {
  FOnRspAvail = {};
  dropDestroyedWait();
  if (!FClosed) CloseLine();
  FObjects.clear();
  // FLib unloads with the driver.
}

std::string TCan::getVersion() { return "CAN Driver\r\nVersion: 1.3\r\nDate: 06.09.2002"; }

void TCan::setBaudRate(TCanBaudRate value) {
  if (FClosed) FBaudRate = value;
}
void TCan::setCardId(const std::string& value) {
  if (FClosed) FCardId = value;
}
void TCan::setWaitTout(bool value) {
  if (FClosed) FWaitTout = value;
}

// ---------------------------------------------------------------------------------------------
// Line

bool TCan::BindEntryPoints() {
  return bindEntryPoint(FLib, "ncConfig", FApi.ncConfig) && bindEntryPoint(FLib, "ncOpenObject", FApi.ncOpenObject) &&
         bindEntryPoint(FLib, "ncCloseObject", FApi.ncCloseObject) && bindEntryPoint(FLib, "ncRead", FApi.ncRead) &&
         bindEntryPoint(FLib, "ncWrite", FApi.ncWrite) && bindEntryPoint(FLib, "ncGetAttribute", FApi.ncGetAttribute) &&
         bindEntryPoint(FLib, "ncAction", FApi.ncAction) &&
         bindEntryPoint(FLib, "ncCreateNotification", FApi.ncCreateNotification) &&
         bindEntryPoint(FLib, "ncReset", FApi.ncReset);
}

bool TCan::OpenInterface() {
  const uint32_t ids[] = {AttrBaudRate, AttrStartOnOpen, AttrReadQueueLen, AttrWriteQueueLen,
                          AttrCompStd,  AttrMaskStd,     AttrCompXtd,      AttrMaskXtd};
  const uint32_t values[] = {static_cast<uint32_t>(CanBdrates[static_cast<std::size_t>(FBaudRate)]), 1, 10, 10,
                             CompareNone, 0, CompareNone, 0};
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    // Opened into a handle of its own: a failed attempt leaves FIface as it was.
    NcHandle iface = 0;
    if (FApi.ncConfig(FCardId.c_str(), 8, ids, values) == StatusOk &&
        FApi.ncOpenObject(FCardId.c_str(), &iface) == StatusOk) {
      FIface = iface;
      return true;
    }
    if (FWin95) FApi.ncReset(FCardId.c_str(), 0);
  }
  return false;
}

int32_t TCan::OpenLine() {
  if (!FClosed) return rc::AlreadyOpen;
  // Called from an event while CloseLine waits: the interface, the objects and the window still
  // belong to the line being closed, so nothing changes.
  if (FClosing) return rc::NotOpen;
  // Loaded once and kept until the driver goes, also when an entry point was missing.
  if (!FLib.IsLoaded()) {
    FApi = {};
    if (!FLib.Load(LibraryName)) return rc::OpenOrSendFailed;
  }
  if (!BindEntryPoints()) return rc::OpenOrSendFailed;
  pf::TOsVersionInfo version;
  pf::GetVersionExA(version);
  FWin95 = version.dwPlatformId != pf::VER_PLATFORM_WIN32_NT;
  if (FWin95) FApi.ncReset(FCardId.c_str(), 0);
  if (!OpenInterface()) return rc::OpenOrSendFailed;
  CreateNewObject(TunnelCobId);
  // Every request relies on the tunnel's object as the first one: without it the line is not usable.
  if (FObjects.empty() || FObjects.front().FCobId != TunnelCobId) {
    FApi.ncCloseObject(FIface);
    FIface = 0;
    return rc::OpenOrSendFailed;
  }
  FWnd = pf::MessageWindow([this](pf::TMessage& m) { WndProc(m); });
  FWndHandle = FWnd.handle();
  FClosed = false;
  FCurService = NoRequest;
  FTimedOut = false;
  return rc::Ok;
}

int32_t TCan::CloseLine() {
  if (FClosed) return rc::NotOpen;
  FClosed = true;  // no further frame is written, new requests get -100
  FlagScope closing(FClosing);
  while (FCurService != NoRequest) {
    pf::loop::HandleMessage();
    // Inside a blocking wait or an evaluation the window procedure does not evaluate: do it here, or
    // the pending request would never end.
    if (FWaitMode || FInEval) getResponse(-1, FTel);
  }
  for (const TCanObject& obj : FObjects) CloseObject(obj);
  FObjects.clear();
  if (FIface != 0) {
    FApi.ncCreateNotification(FIface, 0, 0, nullptr, nullptr);
    FApi.ncCloseObject(FIface);
    FIface = 0;
  }
  FWndHandle = 0;
  FWnd.reset();
  return rc::Ok;
}

std::size_t TCan::CreateNewObject(int32_t CobId) {
  for (std::size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i].FCobId == CobId) return i;
  const std::string name = FCardId + "::STD" + std::to_string(CobId);
  const uint32_t ids[] = {AttrCommType, AttrReadQueueLen, AttrDataLen};
  const uint32_t values[] = {0, 10, 8};
  NcHandle handle = 0;
  if (FApi.ncConfig(name.c_str(), 3, ids, values) != StatusOk) return 0;
  if (FApi.ncOpenObject(name.c_str(), &handle) != StatusOk) return 0;
  FObjects.push_back(TCanObject{CobId - SdoAnswerBase, CobId, handle});
  if (FApi.ncCreateNotification(handle, StateReadAvail, TimeoutNone, this, &TCan::CANCallback) != StatusOk) return 0;
  return FObjects.size() - 1;
}

void TCan::CloseObject(const TCanObject& obj) {
  FApi.ncCreateNotification(obj.FObjHandle, 0, 0, nullptr, nullptr);  // returns once no callback runs
  FApi.ncCloseObject(obj.FObjHandle);
}

void TCan::ClearRxBuffer(NcHandle handle) {
  // Stops at the first failing call: a queue that cannot be read would otherwise be read for ever.
  NcState state = 0;
  while (FApi.ncGetAttribute(handle, AttrState, 4, &state) == StatusOk && (state & StateReadAvail)) {
    const NcStatus st = FApi.ncRead(handle, sizeof FInFrame, &FInFrame);
    if (st < 0 || st == WarnOldData) break;
  }
}

void TCan::CountError() {
  if (++FErrCount <= ErrCountLimit) return;
  FApi.ncAction(FIface, OpReset, 0);
  FApi.ncAction(FIface, OpStart, 0);
  FErrCount = 0;
}

NcState TCan::CANCallback(NcHandle ObjHandle, NcState State, NcStatus, void* RefData) {
  // Runs on the library's thread: touches nothing but the window handle, and only posts.
  if (State & StateReadAvail) {
    const auto* self = static_cast<const TCan*>(RefData);
    pf::PostMessage(self->FWndHandle.load(), WM_CANDATA, ObjHandle, 0);
  }
  return StateReadAvail;
}

// ---------------------------------------------------------------------------------------------
// Requests

int32_t TCan::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(false, InvAdr, Service, ServRec);
}
int32_t TCan::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(true, InvAdr, Service, ServRec);
}

std::size_t TCan::AimSdo(int32_t a, uint16_t index, uint16_t subIndex) {
  FIndex = index;
  FSubIndex = subIndex;
  FOutFrame.ArbitrationId = static_cast<uint32_t>(SdoRequestBase + a);
  return CreateNewObject(SdoAnswerBase + a);
}

std::size_t TCan::AimRemote(int32_t CobId) {
  FOutFrame.ArbitrationId = static_cast<uint32_t>(CobId);
  FOutFrame.IsRemote = 255;
  FOutFrame.DataLength = 0;
  return CreateNewObject(CobId);
}

int32_t TCan::PrepareRead(int32_t a, int32_t Service, TServRec& rec, std::size_t& objIndex) {
  const auto f = rec.as<TSrvFunc>();
  switch (Service) {
    case -1: {
      const auto p = rec.as<TSrvParamWord>();
      if (p.Address > MaxParamAddress) return rc::InvalidService;
      objIndex = AimSdo(a, static_cast<uint16_t>(0x2000 + p.Address), 0);
      return rc::Ok;
    }
    case 13:
      if (f.FuncCode == func(TServ13Func::fktVarAccess)) {
        objIndex = AimSdo(a, f.ObjIndex, f.SubIndex);
        return rc::Ok;
      }
      if (f.FuncCode == func(TServ13Func::fktCANBusInfo)) {
        objIndex = AimRemote(GuardBase + a);
        return rc::Ok;
      }
      return rc::InvalidService;
    case 16:
    case 17:
      objIndex = AimRemote(TpdoBase + a);
      return rc::Ok;
    default:
      objIndex = 0;
      return StartTunnel(false, Service, rec, a + 1);
  }
}

int32_t TCan::PrepareWrite(int32_t a, int32_t Service, TServRec& rec, std::size_t& objIndex, bool& keep) {
  auto f = rec.as<TSrvFunc>();
  switch (Service) {
    case -1: {
      const auto p = rec.as<TSrvParamWord>();
      if (p.Address > MaxParamAddress) return rc::InvalidService;
      FWrValue = static_cast<uint16_t>(p.Data);
      FDataLen = 2;
      FDataBuf[0] = static_cast<uint8_t>(FWrValue);
      FDataBuf[1] = static_cast<uint8_t>(FWrValue >> 8);
      FOutFrame.Data[0] = 0x2B;
      objIndex = AimSdo(a, static_cast<uint16_t>(0x2000 + p.Address), 0);
      return rc::Ok;
    }
    case 13:
      if (f.FuncCode == func(TServ13Func::fktVarAccess)) {
        const uint8_t len = std::min<uint8_t>(f.DLen, 4);
        if (len == 0 || len == 3) return rc::InvalidService;
        uint32_t value = 0;  // big-endian in the record, little-endian in the frame
        for (uint8_t i = 0; i < len; ++i) value = (value << 8) | f.DataBytes[i];
        f.DLen = len;
        rec.assign(f);
        FWrValue = value;
        FDataLen = len;
        for (int i = 0; i < 4; ++i) FDataBuf[static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        FOutFrame.Data[0] = static_cast<uint8_t>(0x23 + 4 * (4 - len));
        objIndex = AimSdo(a, f.ObjIndex, f.SubIndex);
        return rc::Ok;
      }
      if (f.FuncCode == func(TServ13Func::fktControlBus) && f.ObjIndex == 4) {
        objIndex = 0;
        keep = true;
        FOutFrame.ArbitrationId = 0;
        FOutFrame.DataLength = 2;
        FOutFrame.Data[0] = f.DataBytes[0];
        FOutFrame.Data[1] = static_cast<uint8_t>(a + 1);
        return rc::Ok;
      }
      return rc::InvalidService;
    case 16:
    case 17:
    case 48:
    case 49:
      keep = true;
      objIndex = (Service == 16 || Service == 17) ? 0 : CreateNewObject(TpdoBase + a);
      FOutFrame.ArbitrationId = static_cast<uint32_t>(RpdoBase + a);
      std::copy_n(rec.data(), 8, FOutFrame.Data);
      return rc::Ok;
    default:
      objIndex = 0;
      return StartTunnel(true, Service, rec, a + 1);
  }
}

int32_t TCan::SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  if (FClosed) return rc::ChannelClosed;
  // Also inside a blocking wait whose request has timed out: the wait ends that request itself, and a
  // request sent meanwhile would take its place.
  if (FCurService != NoRequest) return rc::NotReady;
  // An address that is no CANopen node would reach another node's or another service's COB-ID.
  if (InvAdr < 0 || InvAdr > MaxCanInvAdr) return rc::InvalidAddress;
  const int32_t a = InvAdr;
  FReqId = FReqId >= 15 ? 1 : FReqId + 1;

  FOutFrame = {};
  FOutFrame.DataLength = 8;
  if (!IsWrite) FOutFrame.Data[0] = SdoUploadRequest;
  FDataBuf.fill(0);
  FDataPos = 0;
  FDataLen = 0;
  FTunnel = false;
  TServRec rec = ServRec;
  FFuncCode = rec.as<TSrvFunc>().FuncCode;
  std::size_t objIndex = 0;
  bool keep = false;
  const int32_t prepared = IsWrite ? PrepareWrite(a, Service, rec, objIndex, keep) : PrepareRead(a, Service, rec, objIndex);
  if (prepared < 0) return prepared;

  FTel = TRecTel{};
  FTel.ServRec = rec;
  FTel.InvAdr = a;
  FTel.Service = Service;
  FTel.IsRead = !IsWrite;
  FTel.IsRequest = false;
  FTel.ReqId = FReqId;
  FTel.Ack = rc::NoDataYet;
  FCurService = Service;

  ClearRxBuffer(FObjects[objIndex].FObjHandle);
  int32_t sent = SendNextSDOData(keep, objIndex);
  if (sent == rc::Ok && IsWrite && (Service == 48 || Service == 49)) {
    FOutFrame = {};
    const std::size_t tpdo = AimRemote(TpdoBase + a);
    sent = SendNextSDOData(true, tpdo);
  }
  if (sent < 0) {
    Abandon();
    return sent;
  }
  if (IsWrite && Service == 13 && FFuncCode == func(TServ13Func::fktControlBus)) {
    FCurService = HeldResult;  // nothing confirms an NMT command: it completes at the time-out
    FHeldAck = 0;
  }
  return FReqId;
}

void TCan::Abandon() {
  pf::KillTimer(FWnd.handle(), RequestTimer);
  FCurService = NoRequest;
}

int32_t TCan::SendNextSDOData(bool keep, std::size_t objIndex) {
  if (FClosed || FCurService == NoRequest) return rc::Ok;
  if (!keep) {
    FOutFrame.Data[1] = static_cast<uint8_t>(FIndex);
    FOutFrame.Data[2] = static_cast<uint8_t>(FIndex >> 8);
    FOutFrame.Data[3] = static_cast<uint8_t>(FSubIndex);
    if (FTunnel) FillTunnelFrame();
    const std::size_t pos = std::min<std::size_t>(static_cast<std::size_t>(FDataPos), FDataBuf.size() - 4);
    std::copy_n(FDataBuf.begin() + static_cast<std::ptrdiff_t>(pos), 4, FOutFrame.Data + 4);
    FDataPos += 4;
  }
  if (FApi.ncWrite(FIface, sizeof FOutFrame, &FOutFrame) < 0) {
    CountError();
    return rc::OpenOrSendFailed;  // reported, never taken for a sent frame
  }
  FTimedOut = false;
  if (pf::SetTimer(FWnd.handle(), RequestTimer, static_cast<uint32_t>(std::max(FTimeOut, 0))) == 0)
    return rc::SystemError;  // without its timer the request would never end
  // A blocking wait arms only when it is about to sleep (waitPass).
  if (!FWaitMode && objIndex < FObjects.size())
    FApi.ncCreateNotification(FObjects[objIndex].FObjHandle, StateReadAvail, TimeoutNone, this, &TCan::CANCallback);
  return rc::Ok;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

void TCan::WndProc(pf::TMessage& msg) {
  switch (msg.Msg) {
    case WM_CANDATA:
      msg.Result = 1;
      if (!FWaitMode && !FInEval) Evaluate(static_cast<int64_t>(msg.WParam));
      return;
    case pf::WM_TIMER:
      msg.Result = 1;
      if (msg.WParam != RequestTimer) return;
      FTimedOut = true;
      if (!FWaitMode && !FInEval) Evaluate(-1);
      return;
    default:
      pf::DefWindowProc(FWnd.handle(), msg);
  }
}

void TCan::Evaluate(int64_t handle) {
  try {
    TRecTel tel;
    getResponse(handle, tel);
  } catch (...) {
    pf::Application::HandleException(std::current_exception());
  }
}

const TCanObject* TCan::RequestObject() const {
  int32_t key = 0;
  if (FTunnel) key = TunnelCobId - SdoAnswerBase;
  else if (FTel.Service == -1) key = FTel.InvAdr;
  else if (FTel.Service == 13)
    key = FFuncCode == func(TServ13Func::fktCANBusInfo) ? FTel.InvAdr + (GuardBase - SdoAnswerBase) : FTel.InvAdr;
  else if (FTel.Service == 16 || FTel.Service == 17 || FTel.Service == 48 || FTel.Service == 49)
    key = FTel.InvAdr + (TpdoBase - SdoAnswerBase);
  else return nullptr;
  for (const TCanObject& obj : FObjects)
    if (obj.FKey == key) return &obj;
  return nullptr;
}

void TCan::getResponse(int64_t handle, TRecTel& Tel) {
  FlagScope inEval(FInEval);
  const TCanObject* obj = RequestObject();
  if (obj && handle >= 0 && static_cast<NcHandle>(handle) != obj->FObjHandle) {
    // A frame of another object, left from an earlier request: read and dropped.
    const bool ours = std::any_of(FObjects.begin(), FObjects.end(),
                                  [&](const TCanObject& o) { return o.FObjHandle == static_cast<NcHandle>(handle); });
    if (ours) FApi.ncRead(static_cast<NcHandle>(handle), sizeof FInFrame, &FInFrame);
  }
  const bool isRead = FTel.IsRead;
  const int32_t service = FTel.Service;
  while (true) {
    bool haveFrame = false;
    if (obj) {
      NcState state = 0;
      if (FApi.ncGetAttribute(obj->FObjHandle, AttrState, 4, &state) == StatusOk) {
        if (state & StateError) CountError();
        if (state & StateReadAvail) {
          const NcStatus st = FApi.ncRead(obj->FObjHandle, sizeof FInFrame, &FInFrame);
          haveFrame = st >= 0 && st != WarnOldData;
        }
      }
    }
    if (FCurService == NoRequest) return;
    if (FCurService == HeldResult || !haveFrame) {
      EndPending(Tel);
      return;
    }
    const uint8_t* d = FInFrame.Data;
    if (isRead && service == 13 && FFuncCode == func(TServ13Func::fktCANBusInfo)) {
      FTel.ServRec.modify<TSrvFunc>([&](TSrvFunc& f) {
        f.DLen = 1;
        f.DataBytes[0] = d[0];
      });
      FTel.Ack = ack::Success;
      Complete(Tel);
      return;
    }
    if ((isRead && (service == 16 || service == 17)) || (!isRead && (service == 48 || service == 49))) {
      std::copy_n(d, 8, FTel.ServRec.data());
      FTel.Ack = ack::Success;
      Complete(Tel);
      return;
    }
    if (FTunnel) {
      if (TakeTunnelFrame(Tel) == TunnelStep::Ended) return;
      continue;
    }
    if (!isRead && (service == 16 || service == 17)) continue;  // nothing answers a PDO write
    // An SDO answer to this request: abort, or the response of its direction for its index and sub.
    const uint8_t command = d[0];
    const bool commandFits = command == SdoAbort || (command >> 4) == (isRead ? 4 : 6);
    const bool indexFits = (d[1] | (d[2] << 8)) == FIndex && d[3] == static_cast<uint8_t>(FSubIndex);
    if (!commandFits || !indexFits) continue;
    if (command == SdoAbort) {
      FTel.Ack = getErrorCode();
      Complete(Tel);
      return;
    }
    if (isRead && !(command & SdoExpedited)) {
      // The start of a segmented upload carries a size, not the value: refused, never taken as one.
      FTel.Ack = ack::ServiceNotAvailable;
      Complete(Tel);
      return;
    }
    int32_t n = FDataLen;
    if (command & SdoSizeGiven) n = expeditedLength(command);
    else if (isRead) n = 4;  // expedited without a size: all four bytes
    uint32_t value = d[4];
    if (n > 1) value |= uint32_t{d[5]} << 8;
    if (n > 2) value |= uint32_t{d[6]} << 16;
    if (n > 3) value |= uint32_t{d[7]} << 24;
    if (!isRead) {
      if (value != FWrValue) continue;  // a confirmation must repeat the value written
      FTel.Ack = ack::Success;
      Complete(Tel);
      return;
    }
    FTel.Ack = ack::Success;
    if (service == -1) {
      FTel.ServRec.modify<TSrvParamWord>([&](TSrvParamWord& p) { p.Data = static_cast<int16_t>(value & 0xFFFF); });
    } else {
      FTel.ServRec.modify<TSrvFunc>([&](TSrvFunc& f) {
        f.DLen = static_cast<uint8_t>(n);
        for (int32_t i = 0; i < n; ++i) f.DataBytes[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
      });
    }
    Complete(Tel);
    return;
  }
}

void TCan::EndPending(TRecTel& Tel) {
  FTel.Ack = rc::NoDataYet;
  Tel = FTel;
  if (!FTimedOut) return;
  const bool held = FCurService == HeldResult;
  if (held) FTel.Ack = FHeldAck;
  else if (!FTel.IsRead && (FTel.Service == 16 || FTel.Service == 17)) FTel.Ack = ack::Success;
  else FTel.Ack = rc::Timeout;
  if (FWaitMode) {
    // The request's own object goes with a time-out; the next request opens it again.
    if (const TCanObject* obj = RequestObject(); obj && obj != &FObjects.front()) {
      const TCanObject gone = *obj;
      CloseObject(gone);
      std::erase_if(FObjects, [&](const TCanObject& o) { return o.FObjHandle == gone.FObjHandle; });
    }
  }
  // With WaitTout a result found at the time-out is held like any other, for one more period: a
  // held result waits for the timer's next expiry.
  if (FWaitTout && !held) FTimedOut = false;
  Complete(Tel);
}

void TCan::Complete(TRecTel& Tel) {
  if (FWaitTout && FCurService != HeldResult) {
    FHeldAck = FTel.Ack;
    FTel.Ack = rc::NoDataYet;
    FCurService = HeldResult;  // timer 1 keeps running
    Tel = FTel;
    return;
  }
  pf::KillTimer(FWnd.handle(), RequestTimer);
  FCurService = NoRequest;
  Tel = FTel;
  if (!FWaitMode) platform::RaiseEvent(FOnRspAvail, this, FTel);
}

int32_t TCan::getErrorCode() const {
  const uint8_t cls = FInFrame.Data[7];
  const uint8_t code = FInFrame.Data[6];
  const uint8_t extra = FInFrame.Data[4];
  if (cls == 0x06) {
    switch (code) {
      case 0x01: return extra == 0x10 ? 8 : extra == 0x11 ? 14 : 4;
      case 0x02: return 2;
      case 0x04: return extra == 0x00 ? 13 : 3;
      case 0x06: return 1;
      case 0x07: return 3;
      case 0x09: return extra == 0x12 ? 12 : extra == 0x30 ? 3 : 11;
      default: return 7;
    }
  }
  if (cls == 0x08) return extra == 0x22 ? 6 : extra == 0x37 ? 15 : 3;
  return 7;
}

// ---------------------------------------------------------------------------------------------
// Blocking requests

int32_t TCan::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return WaitForCaller(false, InvAdr, Service, ServRec, RetryCnt, Tel);
}

int32_t TCan::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return WaitForCaller(true, InvAdr, Service, ServRec, RetryCnt, Tel);
}

void TCan::waitPass(std::optional<uint64_t> deadlineMicros) {
  // The wait evaluates by itself; the notification only wakes its loop when a frame comes. Arming an
  // object that already holds frames fires at once, so nothing received is slept through.
  if (const TCanObject* obj = RequestObject(); obj && FCurService != NoRequest)
    FApi.ncCreateNotification(obj->FObjHandle, StateReadAvail, TimeoutNone, this, &TCan::CANCallback);
  BlockingWait::waitPass(deadlineMicros);
}

int32_t TCan::waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  recordRequest(IsWrite, InvAdr, Service, ServRec);
  return IsWrite ? SendWrReq(InvAdr, Service, ServRec) : SendRdReq(InvAdr, Service, ServRec);
}

}  // namespace zov
