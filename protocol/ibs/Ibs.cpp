/*
 * Drives a fieldbus board through FBoard's mailbox and its process data image. OpenLine binds the
 * board, starts the bus if needed, reads the configuration and the map into FDevTab, probes loop
 * devices and starts a window timer. Only one request is pending at a time, marked by FCurService.
 * SendReq answers some requests locally, and sends others as PCP mailbox messages, as QBX7 frames
 * or through a loop device's output words; FPending records which answer it expects. Each timer
 * tick or posted WM_IBSCHECK runs CheckMessages, which takes a mailbox message or counts the check
 * towards the time-out, and getresponse finishes the request. FBusy makes these checks skip while
 * the driver uses the mailbox itself.
 */
#include "protocol/ibs/Ibs.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "protocol/common/FlagScope.h"

namespace zov {

namespace pf = platform;
namespace m = ibsmsg;

namespace {
// OpenLine requires SetTimer to return this id, or it refuses the line.
constexpr uintptr_t MailboxTimer = 1;
constexpr int32_t MaxParamAddress = 0xFFFF - 0x2000;  // 0x2000 + Address must stay a 16-bit index
// The most bytes one PCP write carries: a service 13 write with a larger DLen is refused.
constexpr std::size_t MaxWriteBytes = sizeof(TSrvFunc::DataBytes);
// In a loop device's first output word this bit marks a write; in its first input word it marks a
// write's answer, whose ack is in the low byte of the second word.
constexpr uint16_t LoopWriteBit = 0x8000;

constexpr uint8_t func(TServ13Func f) { return static_cast<uint8_t>(f); }

// Big-endian: 0x1234 is written as 12 34.
void putWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// ORs bytes into words two to a word, the first of a pair high.
void packBytes(uint16_t* words, std::span<const uint8_t> bytes) {
  // The words must be zero beforehand, since the bytes are ORed in: bytes 01 02 03 give words
  // 0x0102 and 0x0300.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    words[i / 2] |= static_cast<uint16_t>(i % 2 == 0 ? bytes[i] << 8 : bytes[i]);
}
}  // namespace

tIbs::tIbs(pf::TComponent* AOwner) : tCustomZovProt(AOwner) {}

tIbs::~tIbs() {
  // Cleared first, so that no answer finished during destruction reaches a handler.
  FOnRspAvail = {};
  // Closes without waiting, also when the destruction comes from inside the wait of a CloseLine
  // under way: that one returns without touching the driver, so this is the board's one close.
  FCurService = NoRequest;
  if (FActive) CloseLine();
  // The board releases the library with the driver.
}

std::string tIbs::getVersion() { return "Interbus - G4 Driver\r\nVersion: 1.40\r\nDate: 06.09.2002"; }

// Values outside 1..8 are ignored and the card number is kept.
void tIbs::setCardNo(int32_t value) {
  if (value >= 1 && value <= 8) FCardNo = value;
}

// ---------------------------------------------------------------------------------------------
// Line

bool tIbs::Exchange(uint16_t code, std::initializer_list<uint16_t> params, uint16_t seconds, int resultWord) {
  // Sends code with params, then waits up to seconds for code | Confirmation. It is true only when
  // that confirmation came and its word resultWord is 0. FBusy is held through FlagScope, and
  // CheckMessages returns while it is set.
  FlagScope busy(FBusy);
  FTxMsg.set(code, std::span<const uint16_t>(params.begin(), params.size()));
  if (FBoard.RequestResponse(FBoard.FMbxNode, FTxMsg) != 0) return false;
  return FBoard.WaitForMessage(FBoard.FMbxNode, static_cast<uint16_t>(code | m::Confirmation), seconds, FRxMsg) == 0 &&
         FRxMsg.W[static_cast<std::size_t>(resultWord)] == 0;
}

// Gives 0 only when the initiate is confirmed with word 3 equal to 0. If the first 1 s wait finds
// no confirmation but an abort indication, the initiate is sent once more and waited for 2 s.
int32_t tIbs::DoInitiateReq(uint8_t CommRef) {
  FlagScope busy(FBusy);
  FTxMsg.set(m::PcpInitiate, std::array<uint16_t, 2>{CommRef, 0});
  if (FBoard.RequestResponse(FBoard.FMbxNode, FTxMsg) != 0) return -1;
  const uint16_t conf = m::PcpInitiate | m::Confirmation;
  int32_t st = FBoard.WaitForMessage(FBoard.FMbxNode, conf, 1, FRxMsg);
  if (st == ibs::StatusNoMessage && FRxMsg.code() == m::AbortIndication) {
    if (FBoard.RequestResponse(FBoard.FMbxNode, FTxMsg) != 0) return -1;
    st = FBoard.WaitForMessage(FBoard.FMbxNode, conf, 2, FRxMsg);
  }
  return st == 0 && FRxMsg.W[3] == 0 ? 0 : -1;
}

// Sets a value for the reference c, initiates the connection and asks for the identity. The slot
// keeps c as its CommRef only when the vendor text starts with VendorPrefix; otherwise the slot is
// marked unavailable. c advances only at the end, so any earlier return leaves the same reference
// for the next device.
void tIbs::SetUpPcpDevice(TIbsDevice& slot, uint8_t& c) {
  FTxMsg.set(m::SetPcpValue, std::array<uint16_t, 4>{0x14, 1, c, 0x80});
  if (FBoard.RequestResponse(FBoard.FMbxNode, FTxMsg) != 0) return;
  {
    FlagScope busy(FBusy);
    // The wait takes the confirmation out of the mailbox; whether it came does not decide
    // anything.
    FBoard.WaitForMessage(FBoard.FMbxNode, m::SetPcpValue | m::Confirmation, 2, FRxMsg);  // outcome not needed
  }
  if (DoInitiateReq(c) != 0) return;
  slot.Conn = TPCPConnection::ConEst;
  if (!Exchange(m::PcpIdentify, {c}, 2, 3)) return;
  std::array<uint8_t, ibs::MailboxBytes> raw{};
  const std::size_t len = MsgToRaw(FRxMsg, raw);
  // The length byte is at raw[8] and the text starts at raw[9], limited to the bytes held: with
  // len 20 and a length byte of 15, 11 characters are taken.
  const std::string vendor = len > 8 ? std::string(reinterpret_cast<const char*>(&raw[9]),
                                                   std::min<std::size_t>(raw[8], len - 9))
                                     : std::string();
  if (vendor.starts_with(VendorPrefix)) slot.CommRef = c;
  else slot.Conn = TPCPConnection::ConUnavail;
  ++c;
}

bool tIbs::ReadConfiguration() {
  // The header answer gives the device count in word 7 and the configuration word in word 9;
  // BusInfo reports both later.
  if (!Exchange(m::ReadConfiguration, {1, 0, 0, 1}, 2, 2)) return false;
  FDevCount = FRxMsg.W[7];
  FCfgWord = FRxMsg.W[9];
  // Entry E is served in slot E + 1: a bus with more entries than slots is refused, not cut.
  if (FDevCount == 0 || FDevCount > SlotCount - 2) return false;
  // References are handed out from 2 upward, one for each device that passes SetUpPcpDevice.
  uint8_t c = 2;
  for (uint16_t e = 1; e <= FDevCount; ++e) {
    if (!Exchange(m::ReadConfiguration, {1, 3, e, 1}, 2, 2)) return false;
    TIbsDevice& slot = FDevTab[e + 1u];
    slot.DevNo = static_cast<int16_t>(FRxMsg.W[8]);
    // The high byte of word 9 counts process data words, doubled to bytes: 3 gives 6. A result
    // over 31 is taken as 0, and the uint8_t cast turns 128 words into 0 as well.
    const auto len = static_cast<uint8_t>(2 * (FRxMsg.W[9] >> 8));
    slot.PDLen = len > 31 ? 0 : len;
    slot.IdCode = static_cast<uint8_t>(FRxMsg.W[9]);
    slot.CommRef = 0;
    // Only devices with these two id codes get a PCP connection; all others keep CommRef 0.
    if (slot.IdCode == 0xE3 || slot.IdCode == 0xC3) SetUpPcpDevice(slot, c);
  }
  return true;
}

bool tIbs::ReadMap() {
  {
    FlagScope busy(FBusy);
    FTxMsg.set(m::ReadMap, std::array<uint16_t, 2>{0, 1});
    if (FBoard.RequestResponse(FBoard.FMbxNode, FTxMsg) != 0) return false;
    if (FBoard.WaitForMessage(FBoard.FMbxNode, m::ReadMap | m::Confirmation, 2, FRxMsg) != 0) return false;
  }
  // A first read of the map gives the start (word 4 plus one) and the entry count (word 5). The
  // second read must echo the same count, or the map is refused.
  const auto f = static_cast<uint16_t>(FRxMsg.W[4] + 1);
  const uint16_t t = FRxMsg.W[5];
  if (!Exchange(m::ReadMap, {f, t}, 2, 2) || FRxMsg.W[5] != t) return false;
  const std::size_t words = FRxMsg.count() + 2u;
  // After six header words each entry takes six words. A count word of 100 gives 102 words, so 16
  // entries are held; the entries read are also limited to t and to 84.
  const std::size_t held = words > 6 ? (words - 6) / 6 : 0;
  const std::size_t entries = std::min<std::size_t>({t, held, 84});
  auto findDev = [&](uint16_t devNo) -> TIbsDevice* {
    for (uint16_t e = 1; e <= FDevCount; ++e)
      if (static_cast<uint16_t>(FDevTab[e + 1u].DevNo) == devNo) return &FDevTab[e + 1u];
    return nullptr;
  };
  // An offset whose data would leave the image is not taken: the device then has no such data.
  auto fits = [](int32_t off, const TIbsDevice& d) { return off >= 0 && off + d.PDLen <= int32_t{ibs::ImageBytes}; };
  for (std::size_t i = 0; i < entries; ++i) {
    const uint16_t* w = &FRxMsg.W[6 + 6 * i];
    // Entries with word 0 below 0x4000 are inputs: the device is in word 1, and the image offset
    // is word 3 less 0x1000. The other entries are outputs, with the device in word 3 and the
    // offset in word 1.
    if (w[0] < 0x4000) {
      const int32_t off = int32_t{w[3]} - 0x1000;
      if (TIbsDevice* d = findDev(w[1]); d && fits(off, *d)) d->InOffset = static_cast<int16_t>(off);
    } else {
      if (TIbsDevice* d = findDev(w[3]); d && fits(w[1], *d)) d->OutOffset = static_cast<int16_t>(w[1]);
    }
  }
  return true;
}

// Probes each device with id code 0xB3, four data bytes and both offsets. Its outputs are zeroed,
// then its input is read up to five times, 100 ms apart, for LoopIdent as a little-endian 32-bit
// value; when found, the slot becomes a loop connection. Each such device can add about half a
// second to OpenLine.
void tIbs::CheckLoops() {
  for (uint16_t e = 1; e <= FDevCount; ++e) {
    TIbsDevice& slot = FDevTab[e + 1u];
    if (slot.IdCode != 0xB3 || slot.PDLen != 4 || slot.InOffset < 0 || slot.OutOffset < 0) continue;
    std::memset(reinterpret_cast<uint8_t*>(FOutImage.data()) + slot.OutOffset, 0, 4);
    FBoard.WriteData(FBoard.FDataNode, FOutImage);
    for (int i = 0; i < 5; ++i) {
      uint8_t in[4] = {};
      if (FBoard.ReadData(FBoard.FDataNode, static_cast<uint16_t>(slot.InOffset), 4, in) == 0) {
        const uint32_t v = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
        if (v == LoopIdent) {
          slot.Conn = TPCPConnection::ConLoop;
          break;
        }
      }
      pf::Sleep(100);
    }
  }
}

int32_t tIbs::OpenLine() {
  if (FActive) return rc::AlreadyOpen;
  // Set from the start, so no timer or posted check evaluates the mailbox while the line is being
  // set up.
  FBusy = true;
  // Remembered so that a failure unbinds the library only if this call bound it.
  const bool wasBound = FBoard.IsBound();
  if (!FBoard.Bind()) return rc::OpenOrSendFailed;
  // A failed opening leaves nothing open, and gives back a library it loaded itself.
  auto fail = [&] {
    FBoard.CloseNodes();
    if (!wasBound) FBoard.Unbind();
    return rc::OpenOrSendFailed;
  };
  if (!FBoard.OpenNodes(FCardNo)) return fail();
  const int32_t diag = FBoard.Diagnostic();
  // The board must report ready and no fault, and a negative diagnostic fails the opening.
  if (diag < 0 || !(diag & ibs::DiagReady) || (diag & ibs::DiagFault)) return fail();
  // A bus that is not running is stopped, loaded with its configuration and started, in that
  // order.
  if (!(diag & ibs::DiagRun)) {
    if (!Exchange(m::AlarmStop, {}, 2, 2) || !Exchange(m::LoadConfiguration, {1}, 2, 2) ||
        !Exchange(m::StartDataTransfer, {}, 2, 2))
      return fail();
  }
  // Cleared first, so entries from an earlier opening cannot outlive a shorter configuration.
  FDevTab.fill(TIbsDevice::Empty());
  FDevCount = 0;
  if (!ReadConfiguration() || !ReadMap()) return fail();
  CheckLoops();
  FWnd = pf::MessageWindow([this](pf::TMessage& msg) { WndProc(msg); });
  // Without its timer no request could end by its time-out: the line is refused.
  if (pf::SetTimer(FWnd.handle(), MailboxTimer, static_cast<uint32_t>(FTimeOut)) != MailboxTimer) {
    FWnd.reset();
    fail();
    return rc::SystemError;
  }
  // The starting point for CloseLine's own tick timing.
  FLastTick = pf::NowMicros();
  FActive = true;
  FBusy = false;
  FResetInd = false;
  FBusStopped = false;
  return rc::Ok;
}

int32_t tIbs::CloseLine() {
  if (!FActive) return rc::NotOpen;
  // The pending request ends by its answer or its time-out. Should a whole timer period pass without
  // the timer's check, the check runs here in its place; a loop woken for anything else is no tick.
  // A handler run in the wait may destroy the driver: its destructor then closes the board, and the
  // wait returns without touching the driver again.
  const auto life = lifeToken();
  // The timer period in microseconds: a TimeOut of 55 gives 55000.
  const uint64_t period = uint64_t(FTimeOut) * 1000;
  while (FCurService != NoRequest) {
    pf::loop::HandleMessage(FLastTick + period);
    if (life.expired()) return rc::Ok;
    if (FCurService != NoRequest && pf::NowMicros() >= FLastTick + period) {
      FLastTick = pf::NowMicros();
      Tick();
      if (life.expired()) return rc::Ok;
    }
  }
  // Stays set after the close, so a check still queued finds the driver busy; the next successful
  // OpenLine clears it.
  FBusy = true;
  pf::KillTimer(FWnd.handle(), MailboxTimer);
  FWnd.reset();
  FBoard.CloseNodes();
  FActive = false;
  return rc::Ok;
}

// ---------------------------------------------------------------------------------------------
// Requests

int32_t tIbs::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(false, InvAdr, Service, ServRec);
}
int32_t tIbs::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(true, InvAdr, Service, ServRec);
}

// These requests are answered without a bus message. While the bus is stopped, all of them are.
// Otherwise this holds for services 16 and 17, for writes of 48 and 49, and for service 13 with
// the bus-info or control-bus function; reads of 48 and 49 go to the bus as frames.
bool tIbs::IsLocal(bool IsWrite, int32_t Service, const TServRec& ServRec) const {
  if (FBusStopped || Service == 16 || Service == 17) return true;
  if (IsWrite && (Service == 48 || Service == 49)) return true;
  const uint8_t f = ServRec.as<TSrvFunc>().FuncCode;
  return Service == 13 && (f == func(TServ13Func::fktIbsBusInfo) || f == func(TServ13Func::fktControlBus));
}

int32_t tIbs::SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  if (!FActive) return rc::ChannelClosed;
  // After the board reported a reset, the next request closes the line instead of sending.
  if (FResetInd) {
    CloseLine();
    return rc::ChannelClosed;
  }
  // A request is still pending: only one may be outstanding.
  if (FCurService != NoRequest) return rc::NotReady;
  FTel = TRecTel{};
  FTel.InvAdr = InvAdr;
  FTel.Service = Service;
  FTel.IsRead = !IsWrite;
  FTel.IsRequest = false;
  FTel.ServRec = ServRec;
  FTel.Ack = rc::NoDataYet;
  FTicks = 0;
  FFuncCode = ServRec.as<TSrvFunc>().FuncCode;
  FExpectedConf = 0;
  FFrameLen = 0;
  FPending = Pending::Local;
  // A local request keeps the current id and sets its ticks to TimeoutTicks. The posted check then
  // sees kind 0, whose decoding fills in the real Ack through DecodeLocal.
  if (IsLocal(IsWrite, Service, ServRec)) {
    FCurService = Service;
    FTicks = TimeoutTicks;
    pf::PostMessage(FWnd.handle(), WM_IBSCHECK, 0, 0);
    return FReqId;
  }
  TIbsDevice& slot = slotOf(InvAdr);
  // A connection never made or aborted is initiated again first; if that fails, the slot is marked
  // unavailable.
  if (slot.Conn == TPCPConnection::ConNotEst || slot.Conn == TPCPConnection::ConAborted) {
    if (DoInitiateReq(slot.CommRef) == 0) {
      slot.Conn = TPCPConnection::ConEst;
    } else {
      slot.Conn = TPCPConnection::ConUnavail;
      FCurCommRef = slot.CommRef;
    }
  }
  // No message is sent and the id does not advance. The first timer check that finds the mailbox
  // empty ends the request with a time-out; no check is posted for it.
  if (slot.Conn == TPCPConnection::ConUnavail) {
    // Ends with a time-out at the next check that finds the mailbox empty.
    FPending = Pending::Unavail;
    FCurService = Service;
    FTicks = TimeoutTicks;
    return FReqId;
  }
  // Ids cycle 1..15: after 15 comes 1.
  FReqId = FReqId >= 15 ? 1 : FReqId + 1;
  FCurCommRef = slot.CommRef;
  FCurService = Service;
  const int32_t result = StartBusRequest(IsWrite, slot, Service, ServRec);
  // Posted whether or not the send worked; after a failure the check finds no pending request and
  // does nothing.
  pf::PostMessage(FWnd.handle(), WM_IBSCHECK, 0, 0);
  if (result != rc::Ok) {
    FCurService = NoRequest;
    FPending = Pending::None;
    return result;
  }
  return FReqId;
}

int32_t tIbs::StartBusRequest(bool IsWrite, TIbsDevice& slot, int32_t Service, const TServRec& ServRec) {
  // The first parameter word carries the id in its high byte and the reference in its low byte: id
  // 3 with reference 2 gives 0x0302.
  const auto first = static_cast<uint16_t>(FReqId * 256 + FCurCommRef);
  auto sendPcp = [&](uint16_t code, std::span<const uint16_t> params) {
    FPending = Pending::Pcp;
    FExpectedConf = static_cast<uint16_t>(code | m::Confirmation);
    // Parameters that do not fit the mailbox message refuse the request.
    if (!FTxMsg.set(code, params)) return rc::InvalidService;
    return FBoard.RequestResponse(FBoard.FMbxNode, FTxMsg) == 0 ? rc::Ok : rc::OpenOrSendFailed;
  };
  // Write: the header words, then the data bytes two to a word, the first of a pair high.
  auto sendWrite = [&](uint16_t index, uint8_t sub, std::span<const uint8_t> data) {
    std::array<uint16_t, 3 + (MaxWriteBytes + 1) / 2> p{};
    p[0] = first;
    p[1] = index;
    // The subindex goes in the high byte, the data length in the low byte.
    p[2] = static_cast<uint16_t>(sub * 256 + data.size());
    packBytes(&p[3], data);
    return sendPcp(m::PcpWrite, std::span<const uint16_t>(p.data(), 3 + (data.size() + 1) / 2));
  };

  // Service -1 addresses one parameter word. A loop device gets it through its output image, with
  // the answer polled from its inputs. Other devices use a PCP read or write at index 0x2000 plus
  // the address, with the data sent high byte first.
  if (Service == -1) {
    const auto p = ServRec.as<TSrvParamWord>();
    if (slot.Conn == TPCPConnection::ConLoop) {
      // Bit 15 of the first output word marks a write: an address with it set cannot be asked for.
      if (p.Address & LoopWriteBit) return rc::InvalidService;
      FPending = Pending::Loop;
      auto* out = reinterpret_cast<uint8_t*>(FOutImage.data()) + slot.OutOffset;
      const uint16_t w0 = IsWrite ? static_cast<uint16_t>(p.Address | LoopWriteBit) : p.Address;
      std::memcpy(out, &w0, 2);
      if (IsWrite) {
        const auto w1 = static_cast<uint16_t>(p.Data);
        std::memcpy(out + 2, &w1, 2);
      }
      return FBoard.WriteData(FBoard.FDataNode, FOutImage) == 0 ? rc::Ok : rc::OpenOrSendFailed;
    }
    // MaxParamAddress is 0xDFFF: address 0xE000 would need index 0x10000.
    if (p.Address > MaxParamAddress) return rc::InvalidService;
    const auto index = static_cast<uint16_t>(0x2000 + p.Address);
    if (!IsWrite) return sendPcp(m::PcpRead, std::array<uint16_t, 3>{first, index, 0});
    const auto v = static_cast<uint16_t>(p.Data);
    const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return sendWrite(index, 0, bytes);
  }
  if (Service == 13) {
    const auto f = ServRec.as<TSrvFunc>();
    if (f.FuncCode == func(TServ13Func::fktVarAccess)) {
      // Reads put the subindex in the high byte of the third word.
      if (!IsWrite) return sendPcp(m::PcpRead, std::array<uint16_t, 3>{first, f.ObjIndex, uint16_t(f.SubIndex * 256)});
      if (f.DLen > MaxWriteBytes) return rc::InvalidService;  // the record holds no more
      return sendWrite(f.ObjIndex, f.SubIndex, std::span<const uint8_t>(f.DataBytes, f.DLen));
    }
    // Identify can only be read, and every other function of service 13 is refused.
    if (f.FuncCode == func(TServ13Func::fktVfdIdentify) && !IsWrite)
      return sendPcp(m::PcpIdentify, std::array<uint16_t, 1>{first});
    return rc::InvalidService;
  }
  // All other services go as a QBX7 frame through the device's reference, and a frame the coder
  // cannot build is refused.
  FFrameLen = QBX7_RecToArray(Service, FReqId, ServRec, IsWrite, FFrame);
  if (FFrameLen < 1) return rc::InvalidService;
  FPending = Pending::Frame;
  return DoSend(FCurCommRef);
}

int32_t tIbs::DoSend(uint8_t CommRef) {
  // The frame length is clamped to FFrame, so a negative or oversized FFrameLen cannot read past
  // it.
  const auto len = static_cast<std::size_t>(std::clamp<int32_t>(FFrameLen, 0, static_cast<int32_t>(FFrame.size())));
  std::array<uint16_t, 3 + (41 + 1) / 2> p{};
  p[0] = CommRef;
  p[1] = m::FrameObject;
  p[2] = static_cast<uint16_t>(len);
  packBytes(&p[3], std::span<const uint8_t>(FFrame.data(), len));
  FTxMsg.set(m::PcpFrame, std::span<const uint16_t>(p.data(), 3 + (len + 1) / 2));
  return FBoard.RequestResponse(FBoard.FMbxNode, FTxMsg) == 0 ? rc::Ok : rc::OpenOrSendFailed;
}

// ---------------------------------------------------------------------------------------------
// Mailbox check and evaluation

void tIbs::WndProc(pf::TMessage& msg) {
  // A timer tick and a posted check both evaluate. Only the timer sets FLastTick, so CloseLine
  // does not add a tick of its own right after a real one.
  if (msg.Msg == pf::WM_TIMER || msg.Msg == WM_IBSCHECK) {
    if (msg.Msg == pf::WM_TIMER) FLastTick = pf::NowMicros();
    Tick();
    return;
  }
  pf::DefWindowProc(FWnd.handle(), msg);
}

void tIbs::Tick() {
  // Exceptions from the evaluation, thrown by event handlers included, go to the application's
  // handler instead of leaving the window procedure.
  try {
    CheckMessages();
  } catch (...) {
    pf::Application::HandleException(std::current_exception());
  }
}

void tIbs::CheckMessages() {
  // Skipped while the line is closed or the driver is using the mailbox itself.
  if (!FActive || FBusy) return;
  std::array<uint8_t, ibs::MailboxBytes> raw{};
  // Answered: its event handler may have sent the next request, or freed the driver.
  if (FBoard.RcvRaw(FBoard.FMbxNode, raw) == 0 && TakeMessage(raw)) return;
  // No message, or one that is not the answer: the check counts towards the time-out either way, so
  // that stray messages, however many, cannot hold the request past it. Counted before the
  // evaluation, for the same reason as above.
  const int32_t kind = FTicks > TimeoutTicks - 1 ? 0 : -2;
  ++FTicks;
  getresponse(kind);
}

// The words are big-endian: a code, a parameter count, then the parameters. It gives true only
// when the message finished the pending request.
bool tIbs::TakeMessage(std::span<const uint8_t, ibs::MailboxBytes> raw) {
  const auto word = [&](std::size_t k) { return static_cast<uint16_t>(raw[2 * k] << 8 | raw[2 * k + 1]); };
  const uint16_t code = word(0);
  const uint16_t count = word(1);
  // A count beyond the buffer: the message is dropped, nothing is read past the buffer.
  if (count > TMbxMsg::MaxParams) return false;
  // Bytes of the whole message: code and count words plus the parameters.
  const std::size_t msgBytes = (count + 2u) * 2u;
  switch (code) {
    case m::ResetIndication:
      // Acted on by the next request or the next blocking series, which close the line.
      FResetInd = true;
      return false;
    case m::AbortIndication: {
      // The low six bits name the connection, and its slot is marked aborted, so the next request
      // to it initiates again.
      const uint8_t r = word(2) & 0x3F;
      if (r == 0) return false;  // no connection has reference 0
      for (TIbsDevice& slot : FDevTab)
        if (slot.CommRef == r) {
          slot.Conn = TPCPConnection::ConAborted;
          break;
        }
      return false;
    }
    case m::FrameIndication: {
      // The frame's length byte is at offset 9 and its data starts at 10. The copy is rounded up
      // to even and limited by the buffer and the message: L = 5 copies 6 bytes and decodes 5.
      if (count < 3 || word(3) != m::FrameObject) return false;
      const uint8_t L = raw[9];
      FRxLen = std::min<std::size_t>({(L + 1u) / 2u * 2u, FRxBuf.size(), msgBytes - 10});
      std::fill(FRxBuf.begin(), FRxBuf.end(), 0);
      std::copy_n(raw.begin() + 10, FRxLen, FRxBuf.begin());
      return L != 0 && getresponse(std::min<int32_t>(L, static_cast<int32_t>(FRxLen)));
    }
    case m::PcpRead | m::Confirmation:
    case m::PcpWrite | m::Confirmation:
    case m::PcpIdentify | m::Confirmation: {
      // The whole confirmation is kept, header included, sized from the low byte of the count: a
      // count of 4 keeps 12 bytes.
      FRxLen = std::min<std::size_t>({((count & 0xFFu) + 2u) * 2u, FRxBuf.size(), msgBytes});
      std::fill(FRxBuf.begin(), FRxBuf.end(), 0);
      std::copy_n(raw.begin(), FRxLen, FRxBuf.begin());
      FRxCode = code;
      return getresponse(-1);
    }
    default:
      return false;
  }
}

bool tIbs::getresponse(int32_t kind) {
  if (FCurService == NoRequest) return false;
  // Decoded into a copy, so a message that fails to decode leaves FTel as it was.
  TRecTel tel = FTel;  // a message that is not the answer leaves the request as it was
  // Only a decoded answer carrying the current id finishes the request. It then replaces FTel and
  // frees the slot for the next request. The event is raised only outside wait mode.
  if (!ArrayToRec(kind, tel) || tel.ReqId != FReqId) return false;
  FTel = tel;
  FCurService = NoRequest;
  FPending = Pending::None;
  if (!FWaitMode) pf::RaiseEvent(FOnRspAvail, this, FTel);
  return true;
}

// kind 0 is a time-out, with local requests decoded here; -1 is a PCP confirmation that must carry
// the expected code; -2 is a loop poll. A positive kind is a frame of that many bytes, accepted
// only as an answer with the request's service and direction.
bool tIbs::ArrayToRec(int32_t kind, TRecTel& tel) {
  if (kind == 0) {
    tel.Ack = rc::Timeout;
    tel.ReqId = FReqId;
    if (FPending == Pending::Local) DecodeLocal(tel);
    return true;
  }
  if (kind == -1) {
    if (FPending != Pending::Pcp || FRxCode != FExpectedConf) return false;
    DecodePcpConfirmation(std::span<const uint8_t>(FRxBuf.data(), FRxLen), tel, FFuncCode);
    return true;
  }
  if (kind == -2) {
    if (FPending != Pending::Loop || slotOf(tel.InvAdr).Conn != TPCPConnection::ConLoop) return false;
    return LoopPoll(tel);
  }
  if (FPending != Pending::Frame) return false;
  const int32_t service = tel.Service;
  const bool isRead = tel.IsRead;
  const int32_t r = QBX7_ArrayToRec(tel, kind, std::span<const uint8_t>(FRxBuf.data(), FRxLen));
  return r == 0 && tel.Service == service && tel.IsRead == isRead && !tel.IsRequest;
}

void tIbs::DecodeLocal(TRecTel& tel) {
  const uint8_t f = tel.ServRec.as<TSrvFunc>().FuncCode;
  if (tel.Service == 13 && f == func(TServ13Func::fktIbsBusInfo)) BusInfo(tel);
  else if (tel.Service == 13 && f == func(TServ13Func::fktControlBus)) ControlBus(tel);
  else if (tel.Service == 16 || tel.Service == 17 || tel.Service == 48 || tel.Service == 49) ProcessData(tel);
}

// Reads only. ObjIndex 0 with subindex 0 gives the device count and configuration word in 4 bytes.
// Subindex 1 gives twelve words of bus information in 24 bytes. ObjIndex 1 gives slot SubIndex's
// number, length, id code, offsets and reference in 9 bytes. Anything else gets
// InvalidParamAddress.
void tIbs::BusInfo(TRecTel& tel) {
  if (!tel.IsRead) {
    tel.Ack = ack::ServiceNotAvailable;
    return;
  }
  tel.Ack = ack::InvalidParamAddress;
  auto f = tel.ServRec.as<TSrvFunc>();
  if (f.ObjIndex == 0 && f.SubIndex == 0) {
    putWord(&f.DataBytes[0], FDevCount);
    putWord(&f.DataBytes[2], FCfgWord);
    f.DLen = 4;
    tel.Ack = ack::Success;
  } else if (f.ObjIndex == 0 && f.SubIndex == 1) {
    if (Exchange(m::BusInfo, {1, 4}, 2, 2)) {
      for (std::size_t k = 0; k < 12; ++k) putWord(&f.DataBytes[2 * k], FRxMsg.W[5 + k]);
      f.DLen = 24;
      tel.Ack = ack::Success;
    }
  } else if (f.ObjIndex == 1) {
    const TIbsDevice& d = FDevTab[f.SubIndex];
    putWord(&f.DataBytes[0], static_cast<uint16_t>(d.DevNo));
    f.DataBytes[2] = d.PDLen;
    f.DataBytes[3] = d.IdCode;
    putWord(&f.DataBytes[4], static_cast<uint16_t>(d.InOffset));
    putWord(&f.DataBytes[6], static_cast<uint16_t>(d.OutOffset));
    f.DataBytes[8] = d.CommRef;
    f.DLen = 9;
    tel.Ack = ack::Success;
  }
  tel.ServRec.assign(f);
}

// Writes only. Objects 0, 1 and 2 stop the data transfer, start it, or stop on alarm. After 0 or
// 2, FBusStopped makes every later request local until a start succeeds. Object 3 reopens the
// line.
void tIbs::ControlBus(TRecTel& tel) {
  if (tel.IsRead) {
    tel.Ack = ack::ServiceNotAvailable;
    return;
  }
  tel.Ack = ack::InvalidParamAddress;
  const uint16_t obj = tel.ServRec.as<TSrvFunc>().ObjIndex;
  switch (obj) {
    case 0:
    case 1:
    case 2: {
      tel.Ack = ack::InvalidData;
      const bool ok = obj == 0   ? Exchange(m::StopDataTransfer, {0}, 2, 2)
                      : obj == 1 ? Exchange(m::StartDataTransfer, {}, 2, 2)
                                 : Exchange(m::AlarmStop, {}, 2, 2);
      if (ok) {
        tel.Ack = ack::Success;
        FBusStopped = obj != 1;
      }
      break;
    }
    case 3: {
      // The slot is freed so CloseLine does not wait on this very request, then set back to 13 so
      // getresponse can finish it.
      FCurService = NoRequest;
      CloseLine();
      const int32_t opened = OpenLine();
      FCurService = 13;
      // A re-opening that failed leaves the line closed, and says so.
      tel.Ack = opened == rc::Ok ? ack::Success : ack::InvalidData;
      break;
    }
    default:
      break;
  }
}

// A write copies PDLen bytes from the record to the output image and writes the image. A read, or
// a write of 48 or 49, clears the record's first 8 bytes and reads PDLen input bytes into it.
// Without the offset it needs, the request gets ServiceNotAvailable.
void tIbs::ProcessData(TRecTel& tel) {
  const TIbsDevice& slot = slotOf(tel.InvAdr);
  auto* rec = tel.ServRec.data();
  if (!tel.IsRead) {
    if (slot.OutOffset < 0) {
      tel.Ack = ack::ServiceNotAvailable;  // no output data to write
      return;
    }
    std::memcpy(reinterpret_cast<uint8_t*>(FOutImage.data()) + slot.OutOffset, rec, slot.PDLen);
    if (FBoard.WriteData(FBoard.FDataNode, FOutImage) != 0) {
      tel.Ack = ack::DeviceNotReady;
      return;
    }
  }
  if (tel.IsRead || tel.Service == 48 || tel.Service == 49) {
    std::memset(rec, 0, 8);
    if (slot.InOffset < 0) {
      tel.Ack = ack::ServiceNotAvailable;
      return;
    }
    if (FBoard.ReadData(FBoard.FDataNode, static_cast<uint16_t>(slot.InOffset), slot.PDLen, rec) != 0) {
      tel.Ack = ack::DeviceNotReady;
      return;
    }
  }
  tel.Ack = ack::Success;
}

// The inputs answer a request once the low 15 bits of the first word equal the address. With the
// write bit set, the ack is the low byte of the second word. A read takes the second word as its
// data; a plain write must see its data echoed. In every other case the check stays a tick towards
// the time-out.
bool tIbs::LoopPoll(TRecTel& tel) {
  const TIbsDevice& slot = slotOf(tel.InvAdr);
  tel.Ack = rc::Timeout;
  tel.ReqId = FReqId;
  uint8_t in[4] = {};
  if (FBoard.ReadData(FBoard.FDataNode, static_cast<uint16_t>(slot.InOffset), 4, in) != 0) return false;
  const auto w0 = static_cast<uint16_t>(in[0] | in[1] << 8);
  const auto w1 = static_cast<uint16_t>(in[2] | in[3] << 8);
  auto p = tel.ServRec.as<TSrvParamWord>();
  if ((w0 & 0x7FFF) != p.Address) return false;  // not answered yet
  if (w0 & LoopWriteBit) {
    tel.Ack = w1 & 0xFF;
    return true;
  }
  if (tel.IsRead) {
    p.Data = static_cast<int16_t>(w1);
    tel.ServRec.assign(p);
  } else if (w1 != static_cast<uint16_t>(p.Data)) {
    return false;
  }
  tel.Ack = ack::Success;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Blocking requests

int32_t tIbs::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  // Both blocking calls pass RetryCnt as the attempt count. waitBeforeSeries closes a line the
  // board has reset, and waitSend records the request before sending it through SendReq.
  return WaitForCaller(false, InvAdr, Service, ServRec, RetryCnt, Tel);
}
int32_t tIbs::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return WaitForCaller(true, InvAdr, Service, ServRec, RetryCnt, Tel);
}

void tIbs::waitBeforeSeries() {
  if (FActive && FResetInd) CloseLine();
}

int32_t tIbs::waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  recordRequest(IsWrite, InvAdr, Service, ServRec);
  return SendReq(IsWrite, InvAdr, Service, ServRec);
}

}  // namespace zov
