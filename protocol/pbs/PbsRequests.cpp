// tPBS: the application's requests: the parameter channel, process data, QBX7 telegrams over DPV1,
// completion, error mapping and the blocking wait.
#include "protocol/pbs/Pbs.h"

#include <algorithm>
#include <utility>

#include "platform/Event.h"

namespace zov {

namespace pf = platform;
using namespace papi;

namespace {
// Service -1 addresses are offset by this to form the channel index, and DoUserParam subtracts it
// again; address 5 becomes index 0x2005.
constexpr uint16_t ParamIndexBase = 0x2000;
// Bits of byte 0 of the parameter channel: read and write request codes, the toggle that marks a
// new request and the answer's error flag. The value length sits in bits 4-5 as length minus one.
constexpr uint8_t ChRead = 0x01;
constexpr uint8_t ChWrite = 0x02;
constexpr uint8_t ChToggle = 0x40;
constexpr uint8_t ChError = 0x80;
// Class 6, code 2 maps to rc::Timeout in ConvertFMSErrorToInt.
constexpr T_AP_PARAM_ERROR TimeoutError{6, 2, 0};
// A DPV1 answer longer than this, or empty, is ignored by DPV1DataTransportCon.
constexpr std::size_t MaxAnswerFrame = 63;

// The order matters: APDoParam treats every kind from PdRead on as a process-data transfer that
// completes in the call that starts it.
enum ReqKind : uint8_t { ParamRead = 1, ParamWrite, Qbx7Read, Qbx7Write, PdRead, PdWrite, PdWriteRead };

// A request without a slave uses row MaxSlaves of the images, so its process data still has
// somewhere to go.
std::size_t imageIndex(uint8_t slot) { return slot == tPBS::NoSlot ? tPBS::MaxSlaves : slot; }

// The n low bytes of v into d, the most significant first.
void putBigEndian(std::span<uint8_t> d, uint32_t v, std::size_t n) {
  // For v = 0x12345678 and n = 2, d gets 0x56, 0x78.
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
}  // namespace

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
int32_t tPBS::uSwap32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return static_cast<int32_t>((u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24));
}

// Reads len big-endian bytes and sign-extends them: {0xFF, 0xFE} with len 2 gives -2. Any other
// length, 3 included, gives 0.
int32_t tPBS::SwapAndConvertToInt(std::span<const uint8_t> bytes, uint8_t len) {
  switch (len) {
    case 1: return static_cast<int8_t>(bytes[0]);
    case 2: return static_cast<int16_t>(bytes[0] << 8 | bytes[1]);
    case 4:
      return static_cast<int32_t>(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
                                  bytes[3]);
    default: return 0;
  }
}

// Maps a DPV1 error code 1 onto a class 8 triple: 0xC2 becomes Busy and 0xA9 ServiceNotAvailable
// through ConvertFMSErrorToInt, and every other code becomes Refusal15.
T_AP_PARAM_ERROR tPBS::DPV1ErrorCode1ToFMSError(uint8_t code) {
  switch (code) {
    case 0xC2: return {8, 0, 34};
    case 0xA9: return {8, 0, 52};
    default: return {8, 0, 0};
  }
}

// Every case that breaks out falls to Refusal15 below; for example {6, 3, 48} gives
// InvalidPassword but {6, 3, 1} gives Refusal15.
int16_t tPBS::ConvertFMSErrorToInt(const T_AP_PARAM_ERROR& e) {
  switch (e.ErrClass) {
    case 5: return ack::NotPossible;
    case 6:
      switch (e.ErrCode) {
        case 2: return rc::Timeout;
        case 3:
          if (e.AddCode == 0) return ack::ReadOnly;
          if (e.AddCode == 48) return ack::InvalidPassword;
          break;
        case 4:
        case 7: return ack::InvalidParamAddress;
        case 5:
          if (e.AddCode == 0 || e.AddCode == 16) return ack::InvalidData;
          if (e.AddCode == 17) return ack::InvalidParamAddress;
          break;
        default: break;
      }
      break;
    case 8:
      // Class 8 is only decoded with error code 0.
      if (e.ErrCode != 0) break;
      switch (e.AddCode) {
        case 0: return ack::Refusal15;
        case 16: return ack::InvalidLanguage;
        case 34: return ack::Busy;
        case 48: return ack::InvalidData;
        case 51: return ack::InvalidSetSelector;
        case 52: return ack::ServiceNotAvailable;
        case 55: return ack::Refusal15;
        default: break;
      }
      break;
    default: break;
  }
  // An error the table does not know is still a refusal, never a success.
  return ack::Refusal15;
}

// ---------------------------------------------------------------------------------------------
// Sending

int32_t tPBS::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(false, InvAdr, Service, ServRec);
}

int32_t tPBS::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(true, InvAdr, Service, ServRec);
}

int32_t tPBS::SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  // The copy is taken first: if ServRec is FTel.ServRec, resetting FTel below would otherwise
  // clear it before it is stored.
  const TServRec rec = ServRec;
  // Only one request runs at a time, and none while the driver is inactive or closing.
  if (!FActive || FClosing) return rc::ChannelClosed;
  if (FReqState != T_USER_PARAM_STATE::UPST_Idle) return rc::NotReady;
  // The address may have no slot (NoSlot); such a request still runs and can only end by time-out
  // in APDoParam.
  const uint8_t slot = FindSlaveIndex(InvAdr);
  // Ids cycle 1 to 15 (15 is followed by 1). They stay positive, so waitSend can tell them from
  // error codes, and they fit the high nibble that DPV1DataTransportCon checks.
  FReqId = FReqId >= 15 ? 1 : static_cast<uint8_t>(FReqId + 1);
  T_SLAVE_RECORD& s = Slot(slot);
  const int32_t filled = FillRequest(IsWrite, Service, rec, s, slot);
  if (filled < 0) return filled;  // nothing pending: only the id has moved on
  FCurService = Service;
  FCurInv = static_cast<uint8_t>(InvAdr & 0xFF);
  FWaitMode = false;
  // All state is set before APDoParam, which can complete a process-data request at once; the
  // answer is still delivered only by a later DoUserParam.
  s.ParError = {};
  FTel = TRecTel{};
  FTel.ServRec = rec;
  FTel.IsRead = !IsWrite;
  s.ReqFlags = RqPending;
  FCurSlot = slot;
  FReqState = T_USER_PARAM_STATE::UPST_Running;
  APDoParam(slot);
  return FReqId;
}

// Translates the service into the slave record: -1 is a word parameter, 13 a variable access, 16,
// 17, 48 and 49 process data, and 0-12 a QBX7 frame. Returns 0, or a negative code with the record
// left as it was.
int32_t tPBS::FillRequest(bool IsWrite, int32_t Service, const TServRec& rec, T_SLAVE_RECORD& s, uint8_t slot) {
  switch (Service) {
    case -1: {
      const auto p = rec.as<TSrvParamWord>();
      s.ReqType = IsWrite ? ParamWrite : ParamRead;
      s.ParIndex = static_cast<uint16_t>(p.Address + ParamIndexBase);
      s.ParSubIndex = 0;
      // A read carries no length; the answer sets it in TakeChannelAnswer.
      s.ParLen = IsWrite ? 2 : 0;
      s.ParValue = IsWrite ? p.Data : 0;
      return 0;
    }
    case 13: {
      const auto f = rec.as<TSrvFunc>();
      if (f.FuncCode != static_cast<uint8_t>(TServ13Func::fktVarAccess)) return rc::InvalidService;
      // Only values of 1, 2 or 4 bytes fit the channel: another length would go out with stale bytes.
      if (IsWrite && f.DLen != 1 && f.DLen != 2 && f.DLen != 4) return rc::InvalidService;
      s.ReqType = IsWrite ? ParamWrite : ParamRead;
      s.ParIndex = f.ObjIndex;
      s.ParSubIndex = f.SubIndex;
      s.ParLen = IsWrite ? f.DLen : 0;
      s.ParValue = IsWrite ? SwapAndConvertToInt(std::span<const uint8_t>(f.DataBytes), f.DLen) : 0;
      return 0;
    }
    case 16:
    case 17:
    case 48:
    case 49: {
      // Services 48 and 49 write and then read, so they exist only as writes.
      if (!IsWrite && Service >= 48) return rc::InvalidService;
      // Format 1 carries two 32-bit values, format 2 four 16-bit values.
      const uint8_t format = (Service == 16 || Service == 48) ? 1 : 2;
      s.ReqType = !IsWrite ? PdRead : Service < 48 ? PdWrite : PdWriteRead;
      s.PDFormat = format;
      // With no slot there is no image to write, so nothing is written.
      if (IsWrite && slot != NoSlot) ServRecPDToPBSPD(rec, slot, format);
      return 0;
    }
    default:
      if (Service < 0 || Service > 12) return rc::InvalidService;
      {
        // The frame carries FReqId, which DPV1DataTransportCon later compares with the answer.
        const int32_t n = QBX7_RecToArray(Service, FReqId, rec, IsWrite, s.Frame);
        if (n < 0) return n;
        s.ReqType = IsWrite ? Qbx7Write : Qbx7Read;
        s.FrameLen = static_cast<uint8_t>(n);
      }
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Advancing and completing

void tPBS::APDoParam(uint8_t slot) {
  T_SLAVE_RECORD& s = Slot(slot);
  if (!(s.ReqFlags & RqPending)) return;
  // The first call starts the transfer; every later call only polls for the answer or the
  // time-out.
  if (!(s.ReqFlags & RqStarted)) {
    if (slot != NoSlot) {
      uint16_t r = 0;
      switch (s.ReqType) {
        case ParamRead:
        case ParamWrite:
          // Not written while the channel waits; the hold is bounded, and the time-out runs from the
          // write, so the request reaches the slave however long the hold was.
          if (ChannelHeld(slot)) return;
          StartParamReq(slot, s.ReqType == ParamWrite);
          break;
        case Qbx7Read:
        case Qbx7Write: DPV1DataTransportReq(slot, s.Frame, s.FrameLen); break;
        case PdRead: r = GetSlaveInputDataFromDP(slot); break;
        case PdWrite: r = SetSlaveOutputDataToDP(slot); break;
        case PdWriteRead:
          r = SetSlaveOutputDataToDP(slot);
          if (r == 0 || r == ResNotActive) r = GetSlaveInputDataFromDP(slot);
          break;
        default: break;
      }
      // Process-data kinds complete in this first call.
      if (s.ReqType >= PdRead) {
        // A transfer the card refused is no success; a slave not active keeps its last data.
        if (r != 0 && r != ResNotActive) s.ParError = TimeoutError;
        s.ReqFlags |= RqComplete;
      }
    }
    // The start tick is also set for NoSlot, which then reaches only the time-out check below.
    // After a held-channel return above, RqStarted stays unset and the start is tried again on the
    // next call.
    s.StartTick = FTick;
    s.ReqFlags |= RqStarted;
    return;
  }
  if (s.ReqFlags & RqComplete) return;
  // The answer is recognised when the slave's byte 0 shows the toggle this request was written
  // with.
  if (slot != NoSlot && (s.ReqType == ParamRead || s.ReqType == ParamWrite) && GetSlaveInputDataFromDP(slot) == 0 &&
      (FInImage[slot][0] & ChToggle) == s.Toggle) {
    if (FChannelHold[slot].answerDue) {
      // The late answer of the request that timed out, not this one's: now that the slave shows its
      // toggle, this request is written again with the other one, its time-out counted anew.
      FChannelHold[slot].answerDue = false;
      StartParamReq(slot, s.ReqType == ParamWrite);
      s.StartTick = FTick;
      return;
    }
    TakeChannelAnswer(slot);
    s.ReqFlags |= RqComplete;
    return;
  }
  // FTimeOut is in milliseconds and is divided by TickMs to give ticks; with 1000 and 10 a request
  // may wait 100 ticks.
  if (FTick - s.StartTick > FTimeOut / static_cast<int32_t>(TickMs)) {
    s.ParError = TimeoutError;
    s.ReqFlags |= RqComplete;
    if (slot != NoSlot && (s.ReqType == ParamRead || s.ReqType == ParamWrite))
      FChannelHold[slot] = {true, true, s.Toggle, FTick};
  }
}

// Reports whether parameter requests for this slot must still wait after an earlier time-out.
bool tPBS::ChannelHeld(uint8_t slot) {
  ChannelHold& h = FChannelHold[slot];
  if (!h.held) return false;
  // Either the late answer is there (and is passed over) or it is not waited for any longer; it may
  // still come after that.
  const bool answered = GetSlaveInputDataFromDP(slot) == 0 && (FInImage[slot][0] & ChToggle) == h.toggle;
  if (answered) h.answerDue = false;
  // The hold ends when the answer arrives or a second time-out interval passes.
  if (answered || FTick - h.since > FTimeOut / static_cast<int32_t>(TickMs)) h.held = false;
  return h.held;
}

void tPBS::StartParamReq(uint8_t slot, bool write) {
  T_SLAVE_RECORD& s = FSlaves[slot];
  // The input is refreshed first, so the toggle is set against the slave's current one.
  GetSlaveInputDataFromDP(slot);
  // The new toggle is the opposite of the one the slave shows, so its answer is recognisable by
  // the flip.
  s.Toggle = (FInImage[slot][0] & ChToggle) ? 0x00 : ChToggle;
  // A request whose toggle differs from the unanswered one's cannot be matched by its late answer:
  // the slave has shown that toggle, so that answer is there already.
  if (s.Toggle != FChannelHold[slot].toggle) FChannelHold[slot].answerDue = false;
  auto& out = FOutImage[slot];
  // A 2-byte write with toggle 0x40 gives (1 * 16) | 0x40 | 0x02 = 0x52; a read with toggle 0
  // gives 0x01.
  out[0] = write ? static_cast<uint8_t>(((s.ParLen - 1) * 16) & 0xFF) | s.Toggle | ChWrite : s.Toggle | ChRead;
  out[1] = s.ParSubIndex;
  out[2] = static_cast<uint8_t>(s.ParIndex >> 8);
  out[3] = static_cast<uint8_t>(s.ParIndex);
  // A read clears the value bytes 4-7.
  if (!write) std::fill(out.begin() + 4, out.begin() + 8, uint8_t{0});
  else if (s.ParLen == 1 || s.ParLen == 2 || s.ParLen == 4)
    putBigEndian(std::span(out).subspan(4), static_cast<uint32_t>(s.ParValue), s.ParLen);
  SetSlaveOutputDataToDP(slot);
}

// On an error answer, bytes 4 and 5 are class and code and bytes 6-7 the add code. {6, 5, 1}
// counts as success.
void tPBS::TakeChannelAnswer(uint8_t slot) {
  T_SLAVE_RECORD& s = FSlaves[slot];
  const auto& in = FInImage[slot];
  if (in[0] & ChError) {
    const auto add = static_cast<uint16_t>(in[6] << 8 | in[7]);
    if (in[4] == 6 && in[5] == 5 && add == 1) s.ParError = {};
    else s.ParError = {in[4], in[5], add};
    return;
  }
  s.ParError = {};
  if (s.ReqType != ParamRead) return;
  // Bits 4-5 give the length: 0x30 gives 4. A length of 3 leaves ParValue as it was.
  const uint8_t len = static_cast<uint8_t>(((in[0] & 0x30) >> 4) + 1);
  s.ParLen = len;
  if (len != 3) s.ParValue = SwapAndConvertToInt(std::span<const uint8_t>(in).subspan(4), len);
}

uint16_t tPBS::GetSlaveInputDataFromDP(uint8_t slot) {
  if (!CheckIfSlaveActive(slot)) return ResNotActive;
  const T_IO_INFO& io = FIoInfo[slot];
  if (io.InLen == 0) return ResNoOffsets;
  if (io.InLen > 16) return ResTooLong;
  std::array<uint8_t, 16> buf{};
  uint16_t len = io.InLen;
  uint16_t r = ResBusy;
  // Busy results are retried up to BusyRepeats times; len is passed by address, so it is reset
  // before each try.
  for (int i = 0; i < BusyRepeats && r == ResBusy; ++i) {
    len = io.InLen;
    r = low16(FApi.profi_get_data(AreaCyclic, io.InOffset, &len, buf.data()));
  }
  if (r != 0) return r;
  if (len > 16) return ResTooLong;
  auto& image = FInImage[slot];
  // Only the len bytes read are copied; the rest of the image keeps its last data.
  if (!std::equal(buf.begin(), buf.begin() + len, image.begin())) std::copy_n(buf.begin(), len, image.begin());
  return 0;
}

uint16_t tPBS::SetSlaveOutputDataToDP(uint8_t slot) {
  if (!CheckIfSlaveActive(slot)) return ResNotActive;
  const T_IO_INFO& io = FIoInfo[slot];
  if (io.OutLen == 0) return ResNoOffsets;
  // The image holds 16 bytes: a longer output would be sent with bytes from beyond it.
  if (io.OutLen > 16) return ResTooLong;
  uint16_t r = ResBusy;
  for (int i = 0; i < BusyRepeats && r == ResBusy; ++i)
    r = low16(FApi.profi_set_data(AreaCyclic, io.OutOffset, io.OutLen, FOutImage[slot].data()));
  return r;
}

// The transmit buffer has the slave address in byte 0, the frame length in byte 3 and the frame
// from byte 4, and the length is clamped to the frame and the buffer. Slaves whose DPV1 connection
// is not up are refused.
uint16_t tPBS::DPV1DataTransportReq(uint8_t slot, std::span<const uint8_t> frame, uint8_t len) {
  if (!(FSlaves[slot].Dpv1Flags & Dpv1Up)) return ResNotActive;
  const std::size_t n = std::min<std::size_t>({len, frame.size(), FTxData.size() - 4});
  std::fill(FTxData.begin(), FTxData.end(), uint8_t{0});
  FTxData[0] = FSlaveAddr[slot];
  FTxData[3] = static_cast<uint8_t>(n);
  std::copy_n(frame.begin(), n, FTxData.begin() + 4);
  T_REQ_BLOCK block{};
  block.reference = slot;
  block.layer = LayerDp;
  block.service = SrvDpv1DataTransport;
  return SendRepeated(block, FTxData.data());
}

// A matching confirmation completes a QBX7 request; in every other case it leaves the request to
// the time-out in APDoParam.
void tPBS::DPV1DataTransportCon(uint16_t reference, int16_t result) {
  // Only the confirmation of the telegram in flight: a late one of an ended request completes nothing.
  if (!RequestInProgress() || FCurSlot == NoSlot || reference != FCurSlot) return;
  T_SLAVE_RECORD& s = FSlaves[FCurSlot];
  // An answer from another slave address is ignored.
  if (FRxData[2] != FSlaveAddr[FCurSlot]) return;
  if ((s.ReqType != Qbx7Read && s.ReqType != Qbx7Write) || !(s.ReqFlags & RqStarted) || (s.ReqFlags & RqComplete))
    return;
  if (result == 0) {
    const std::size_t n = FRxData[5];
    if (n > MaxAnswerFrame || n == 0) return;
    s.ParError = {};
    // The answer's first byte must carry the request id in its high nibble: id 3 expects 0x30.
    if (FRxData[6] != static_cast<uint8_t>(FReqId * 16)) return;
    std::copy_n(FRxData.begin() + 6, n, s.Frame.begin());
    s.FrameLen = static_cast<uint8_t>(n);
    s.ReqFlags |= RqComplete;
    return;
  }
  // On failure the result is kept. Only when byte 1 of the answer is 1 does the request end with
  // the mapped error; otherwise it waits for the time-out.
  FLastResult = static_cast<uint16_t>(result);
  if (FRxData[1] == 1) {
    s.ParError = DPV1ErrorCode1ToFMSError(FRxData[4]);
    s.ReqFlags |= RqComplete;
  }
}

// Marks the running request as timed out and complete, so the next DoUserParam delivers it with
// rc::Timeout.
void tPBS::EndRunningRequestByTimeout() {
  if (!RequestInProgress()) return;
  T_SLAVE_RECORD& s = Slot(FCurSlot);
  s.ParError = TimeoutError;
  s.ReqFlags = RqPending | RqStarted | RqComplete;
}

// Runs repeatedly and does nothing until the current request is complete. It then turns the slave
// record into the answer telegram and either raises the event or leaves it for the blocking wait.
void tPBS::DoUserParam() {
  if (FReqState != T_USER_PARAM_STATE::UPST_Running) return;
  T_SLAVE_RECORD& s = Slot(FCurSlot);
  if (!(s.ReqFlags & RqComplete)) return;
  FTel.Service = FCurService;
  FTel.InvAdr = FCurInv;
  FTel.IsRequest = false;
  FTel.ReqId = FReqId;
  const bool word = FCurService == -1;
  auto putWord = [&] {
    FTel.ServRec.modify<TSrvParamWord>([&](TSrvParamWord& p) {
      p.Address = static_cast<uint16_t>(s.ParIndex - ParamIndexBase);
      p.Data = static_cast<int16_t>(s.ParValue & 0xFFFF);
    });
  };
  // On an error the ack comes from the table, and a word service still gets its address and data
  // echoed back.
  if (s.ParError.ErrClass != 0) {
    FTel.Ack = ConvertFMSErrorToInt(s.ParError);
    if (word) putWord();
  } else {
    FTel.Ack = ack::Success;
    if (word) {
      putWord();
    } else if (FCurService == 13) {
      FTel.ServRec.modify<TSrvFunc>([&](TSrvFunc& f) {
        f.ObjIndex = s.ParIndex;
        f.SubIndex = s.ParSubIndex;
        f.DLen = s.ParLen;
        // Only lengths 1, 2 and 4 are written into the data; with length 3, DLen is set but the
        // bytes stay as they were.
        if (s.ParLen == 1 || s.ParLen == 2 || s.ParLen == 4)
          putBigEndian(f.DataBytes, static_cast<uint32_t>(s.ParValue), s.ParLen);
      });
    } else if (FCurService >= 16) {
      // A pure process-data write returns its record as sent.
      if (s.ReqType == PdRead || s.ReqType == PdWriteRead) PBSPDToServRecPD(FTel.ServRec, FCurSlot, s.PDFormat);
    } else {
      const bool isRead = s.ReqType == Qbx7Read;
      const int32_t decoded = QBX7_ArrayToRec(FTel, s.FrameLen, std::span<const uint8_t>(s.Frame).first(s.FrameLen));
      // A frame the decoder refuses, or the answer of another service or direction, is no answer.
      if (decoded != 0 || FTel.Service != FCurService || FTel.IsRead != isRead) {
        FTel.Service = FCurService;
        FTel.IsRead = isRead;
        FTel.Ack = rc::InvalidTelegram;
      }
    }
  }
  // The flags are cleared so the slot can take the next request.
  s.ReqFlags = 0;
  FCurService = NoRequest;
  // In wait mode no event is raised: the state becomes Done, waitEvaluate returns it to Idle, and
  // DoWaitRequests copies FTel.
  if (FWaitMode) {
    FReqState = T_USER_PARAM_STATE::UPST_Done;
    return;
  }
  FReqState = T_USER_PARAM_STATE::UPST_Idle;
  // The state is Idle before the event, so a handler can send its next request at once.
  pf::RaiseEvent(FOnRspAvail, this, FTel);
}

// Process data sits in bytes 8-15 of the image, after the 8 parameter-channel bytes: format 1 puts
// two 32-bit values at 8 and 12, format 2 puts four 16-bit values at 8, 10, 12 and 14.
void tPBS::ServRecPDToPBSPD(const TServRec& rec, uint8_t slot, uint8_t format) {
  const std::span<uint8_t> out(FOutImage[imageIndex(slot)]);
  auto put = [&](std::size_t at, uint32_t v, std::size_t n) { putBigEndian(out.subspan(at), v, n); };
  if (format == 1) {
    const auto p = rec.as<TSrvPd32>();
    put(8, static_cast<uint32_t>(p.PD1), 4);
    put(12, static_cast<uint32_t>(p.PD2), 4);
  } else {
    const auto p = rec.as<TSrvPd16>();
    const int16_t v[4] = {p.PD1, p.PD2, p.PD3, p.PD4};
    for (std::size_t i = 0; i < 4; ++i) put(8 + 2 * i, static_cast<uint16_t>(v[i]), 2);
  }
}

// The inverse of ServRecPDToPBSPD, read from the input image with the same offsets.
void tPBS::PBSPDToServRecPD(TServRec& rec, uint8_t slot, uint8_t format) const {
  const auto& in = FInImage[imageIndex(slot)];
  const std::span<const uint8_t> b(in);
  if (format == 1) {
    rec.modify<TSrvPd32>([&](TSrvPd32& p) {
      p.PD1 = SwapAndConvertToInt(b.subspan(8), 4);
      p.PD2 = SwapAndConvertToInt(b.subspan(12), 4);
    });
  } else {
    rec.modify<TSrvPd16>([&](TSrvPd16& p) {
      p.PD1 = static_cast<int16_t>(SwapAndConvertToInt(b.subspan(8), 2));
      p.PD2 = static_cast<int16_t>(SwapAndConvertToInt(b.subspan(10), 2));
      p.PD3 = static_cast<int16_t>(SwapAndConvertToInt(b.subspan(12), 2));
      p.PD4 = static_cast<int16_t>(SwapAndConvertToInt(b.subspan(14), 2));
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Blocking requests

int32_t tPBS::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return DoWaitRequests(false, InvAdr, Service, ServRec, Tel);
}

int32_t tPBS::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return DoWaitRequests(true, InvAdr, Service, ServRec, Tel);
}

int32_t tPBS::DoWaitRequests(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  // Cleared first, so that a refusal left by an earlier wait is not reported again.
  FWaitRefusedWith.reset();
  // The token expires if the driver is destroyed during the wait.
  const auto life = lifeToken();
  const int32_t result = BlockingWait::DoWaitRequests(IsWrite, InvAdr, Service, ServRec, RetryCnt);
  // A driver destroyed inside the wait is not read again: its caller gets the code alone, as for a
  // refused call.
  const std::optional<int32_t> only = life.expired() ? std::optional<int32_t>(DriverDestroyed)
                                                     : std::exchange(FWaitRefusedWith, std::nullopt);
  // A refused or destroyed wait returns an empty telegram whose ack is the code.
  if (only) {
    Tel = TRecTel{};
    Tel.Ack = *only;
  } else {
    Tel = FTel;
  }
  return result;
}

int32_t tPBS::waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  const int32_t id = IsWrite ? SendWrReq(InvAdr, Service, ServRec) : SendRdReq(InvAdr, Service, ServRec);
  // SendReq clears FWaitMode, so it is set only after sending; the answer is delivered by a later
  // DoUserParam, which still sees the flag.
  if (id > 0) FWaitMode = true;
  return id;
}

// Frees the driver for the next request once the waited answer has been taken.
void tPBS::waitEvaluate() {
  if (FReqState == T_USER_PARAM_STATE::UPST_Done) FReqState = T_USER_PARAM_STATE::UPST_Idle;
}

// Remembered so DoWaitRequests can return the code instead of FTel.
void tPBS::waitRefused(int32_t code) { FWaitRefusedWith = code; }

int32_t tPBS::waitSendFailed(int32_t code) {
  waitRefused(code);
  return code;
}

}  // namespace zov
