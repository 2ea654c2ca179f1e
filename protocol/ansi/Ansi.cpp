#include "protocol/ansi/Ansi.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/Clock.h"
#include "platform/Event.h"

namespace zov {

namespace pf = zov::platform;

namespace {

bool isEndMarker(uint8_t b) { return b == ansi::ACK || b == ansi::EOT || b == ansi::NAK; }

// Removes the first n bytes of the receive buffer.
void dropFront(std::array<uint8_t, ansi::RxBufSize>& buf, uint8_t& count, std::size_t n) {
  n = std::min<std::size_t>(n, count);
  std::memmove(buf.data(), buf.data() + n, count - n);
  count = static_cast<uint8_t>(count - n);
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

}  // namespace

TAnsi::TAnsi(pf::TComponent* AOwner) : tCustomSerialZovProt(AOwner) {}

TAnsi::~TAnsi() {
  FOnRspAvail = nullptr;
  dropDestroyedWait();
  CloseLine();
}

std::string TAnsi::getVersion() { return "DIN 66019 II Driver\r\nVersion: 2.3\r\nDate: 20.03.2003"; }

void TAnsi::setBaudrate(TBaudRate value) {
  if (FClosed) FBaudrate = value;
}

void TAnsi::setComport(TComPort value) {
  if (FClosed) FComport = value;
}

void TAnsi::setModemCMD(const std::string& value) {
  if (!FClosed) return;
  const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  const auto first = std::find_if(value.begin(), value.end(), keep);
  const auto last = std::find_if(value.rbegin(), value.rend(), keep).base();
  FModemCMD = first < last ? std::string(first, last) : std::string();
}

void TAnsi::setMcontrol(int32_t value) {
  if (!FPort.ComIsOpen()) return;
  if (value & 1)
    FPort.ComDTROn();
  else
    FPort.ComDTROff();
}

int32_t TAnsi::getMcontrol() { return FPort.ComIsOpen() ? static_cast<int32_t>(FPort.GetModemStatus()) : 0; }

// ---------------------------------------------------------------------------------------------
// Line

int32_t TAnsi::OpenLine() {
  if (FClosing) return rc::NotOpen;  // called from an event while CloseLine waits: nothing changes
  if (FPort.ComIsOpen()) {
    FClosed = false;
    return rc::AlreadyOpen;
  }
  const int32_t baud = baudrates[static_cast<std::size_t>(FBaudrate)];
  int32_t result = FPort.OpenComPort(static_cast<uint8_t>(FComport), baud, 7, 'E');
  if (result != 0) {
    CloseLine();
    return result;
  }
  FWnd = pf::MessageWindow([this](pf::TMessage& msg) { WndProc(msg); });
  FWndHandle = FWnd.handle();
  FDirect = directLine();
  // A negative delay counts as none; a huge one is cut, so the hold-off always ends.
  FRtsTicks = TSerialCom::GetHtimerDiv(baud, std::clamp(RTSDelay, 0, MaxRtsDelayMicros));
  FCharMicros = pf::charTimeMicros({static_cast<uint32_t>(baud), 7, pf::Parity::Even, 1});
  FTxDone = true;
  FNoAnswer = false;
  FPort.SetComEvent(EV_RXCHAR | EV_TXEMPTY, [this](uint32_t event, void*) { MyEvent(event); }, this);
  FClosed = false;
  FCurService = NoRequest;
  FPort.RecBuffClear();
  {
    std::lock_guard lock(FRxLock);
    FRxCount = 0;
  }
  FAddressed = false;
  FWaitMode = false;
  FGather = true;
  FReqId = 1;
  if (!directLine()) result = ModemDialogue();
  if (result != 0) CloseLine();
  return result;
}

int32_t TAnsi::ModemDialogue() {
  FWaitMode = true;
  FGather = false;
  struct Restore {
    TAnsi& d;
    ~Restore() {
      d.FWaitMode = false;
      d.FGather = true;
    }
  } restore{*this};
  if (FModemCMD.size() > MaxModemCmd) return rc::OpenOrSendFailed;  // would not fit the port's buffer
  FPort.ComRTSOn();
  FPort.ComDTROn();
  FPort.RecBuffClear();
  auto sendLine = [this](const std::string& line) {
    const std::string framed = line + "\r\n";
    {
      std::lock_guard lock(FRxLock);
      FRxCount = 0;
      FTxLen = FTxPos = static_cast<uint8_t>(std::min<std::size_t>(framed.size(), ansi::MaxRequest));
    }
    ser_xmit(reinterpret_cast<const uint8_t*>(framed.data()), static_cast<uint16_t>(framed.size()));
  };
  bool dialling = false;
  sendLine("AT");
  for (int polls = 0;; ++polls) {
    pf::Sleep(10);
    std::lock_guard lock(FRxLock);
    uint16_t got = 0;
    FPort.SerRecv(FRxBuf.data() + FRxCount, static_cast<uint16_t>(FRxBuf.size() - FRxCount), got);
    FRxCount = static_cast<uint8_t>(FRxCount + got);
    while (FRxCount > 0) {
      const auto end = std::find_if(FRxBuf.begin(), FRxBuf.begin() + FRxCount,
                                    [](uint8_t b) { return b == '\r' || b == '\n'; });
      if (end == FRxBuf.begin() + FRxCount) {
        // No line end: a full buffer without one is noise and goes; otherwise wait for the rest.
        if (FRxCount == FRxBuf.size()) FRxCount = 0;
        break;
      }
      std::string line(FRxBuf.begin(), end);
      std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::toupper(c); });
      if (!dialling && contains(line, "OK")) {
        FPort.RecBuffClear();  // what the modem sent behind "OK" is not the answer to the dial
        FRxCount = 0;
        dialling = true;
        FRxLock.unlock();
        sendLine(FModemCMD);
        FRxLock.lock();
        break;
      }
      if (contains(line, "CONNECT")) return rc::Ok;
      for (const char* failure : {"ERROR", "NO CARRIER", "NO DIALTONE", "BUSY", "NO ANSWER"})
        if (contains(line, failure)) return rc::OpenOrSendFailed;
      dropFront(FRxBuf, FRxCount, static_cast<std::size_t>(end - FRxBuf.begin()) + 1);
    }
    // polls + 1 polls are done: "OK" has 101 of them, the whole dialogue 6002.
    if (polls > 6000 || (!dialling && polls + 1 > 100)) return rc::OpenOrSendFailed;
  }
}

int32_t TAnsi::CloseLine() {
  if (!FPort.ComIsOpen()) {
    FClosed = true;
    return rc::NotOpen;
  }
  if (FClosed) return rc::NotOpen;
  FClosed = true;
  FClosing = true;
  struct EndClosing {
    bool& flag;
    ~EndClosing() { flag = false; }
  } endClosing{FClosing};
  FPort.ComDTROff();
  const bool blockingPending = FWaitMode && FCurService != NoRequest;
  // The pending request ends first, by its answer or its time-out. Under a blocking request nobody
  // else evaluates while we wait here, so the evaluation runs here too.
  while (FCurService != NoRequest) {
    if (FWaitMode) {
      TRecTel ignored;
      GetResponse(ignored);
      if (FCurService == NoRequest || FTimedOut) break;
    } else if (FTimedOut) {
      break;
    }
    BlockingWait::waitPass();
  }
  if (FCurService != NoRequest && FWaitMode) {
    TRecTel ignored;
    GetResponse(ignored);  // timed out: completes with -10 (or -1)
  }
  if (blockingPending) FClosedInWait = true;
  FPort.ComReset();
  FWnd.reset();
  FWndHandle = 0;
  return rc::Ok;
}

// ---------------------------------------------------------------------------------------------
// Requests

int32_t TAnsi::check_user_serv_inv(int32_t maxInv, int32_t InvAdr) {
  // Only the blocking wait's own new attempt may replace its timed-out request; a request from
  // anybody else while one is pending would overwrite that request's telegram.
  if (FCurService != NoRequest && !(FOwnResend && FWaitMode && FTimedOut)) return rc::NotReady;
  if (InvAdr > maxInv || InvAdr < 0) return rc::InvalidAddress;
  if (InvAdr != FLastInv) {
    FLastInv = static_cast<uint8_t>(InvAdr);
    FAddressed = false;
  }
  return rc::Ok;
}

int32_t TAnsi::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return Send(false, InvAdr, Service, ServRec);
}

int32_t TAnsi::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return Send(true, InvAdr, Service, ServRec);
}

int32_t TAnsi::Send(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  if (FClosed) return rc::ChannelClosed;
  if (int32_t r = check_user_serv_inv(IsWrite ? 255 : MaxInverterAddress, InvAdr)) return r;
  const TServRec rec = ServRec;
  FTel.InvAdr = InvAdr;
  FTel.Service = Service;
  FTel.IsRead = !IsWrite;
  FTel.IsRequest = false;
  if (!IsWrite) FReqAddr = rec.as<TSrvParamWord>().Address;
  FReqId = FReqId + 1 > 15 ? 1 : static_cast<uint8_t>(FReqId + 1);
  FTel.ReqId = FReqId;
  std::array<uint8_t, ansi::MaxRequest> telegram{};
  const int32_t len = ANSI_RecToArray(Service, FReqId, FAddressed ? -1 : InvAdr, rec, IsWrite, telegram);
  if (len < 0) return len;

  // The time-out counts from when this telegram can go out, after the one before.
  waitPreviousTelegram();
  // The timer first: a request that cannot be timed is never put on the line. The timer layer
  // clamps intervals to 10 ms .. 2^31 ms, and an interval of 0 or less would become huge as an
  // unsigned value, so such a time-out counts as the minimum.
  const uint32_t interval = FTimeOut > 0 ? static_cast<uint32_t>(FTimeOut) : pf::USER_TIMER_MINIMUM;
  FTimedOut = false;
  if (pf::SetTimer(FWnd.handle(), TimeoutTimer, interval) != TimeoutTimer) return rc::SystemError;

  const bool slow = FSendSlow;
  FTxDone = false;
  FNoAnswer = InvAdr > MaxInverterAddress;
  {
    std::lock_guard lock(FRxLock);
    FSendBuf = telegram;
    FTxLen = static_cast<uint8_t>(len);
    FTxPos = slow ? 0 : static_cast<uint8_t>(len);
    FRxCount = 0;
    FLastWasETX = false;
  }
  FPort.RecBuffClear();
  FCurService = Service;
  if (ser_xmit(telegram.data(), static_cast<uint16_t>(slow ? 1 : len)) <= 0) {
    pf::KillTimer(FWnd.handle(), TimeoutTimer);
    FCurService = NoRequest;
    FTxDone = true;
    return rc::OpenOrSendFailed;
  }
  return FReqId;
}

void TAnsi::waitPreviousTelegram() {
  std::unique_lock lock(FRxLock);
  if (FTxDone) return;
  // Each byte still to go, the hold-off after the last one, and a margin for a loaded machine.
  const uint64_t left = FTxLen > FTxPos ? FTxLen - FTxPos + 1u : 1u;
  const auto bound = std::chrono::microseconds(left * FCharMicros + MaxRtsDelayMicros) + std::chrono::milliseconds(200);
  if (FTxLeft.wait_for(lock, bound, [&] { return FTxDone.load(); })) return;
  // Given up on purpose: the byte-by-byte hand-over of the old telegram stops here.
  FTxPos = FTxLen;
}

int32_t TAnsi::ser_xmit(const uint8_t* bytes, uint16_t count) {
  if (FClosed) return rc::ChannelClosed;
  if (directLine()) FPort.ComRTSOff();
  FTxDone = false;
  return FPort.SerXmit(bytes, count);
}

// ---------------------------------------------------------------------------------------------
// Comm-event thread

void TAnsi::MyEvent(uint32_t Event) {
  bool rx = (Event & EV_RXCHAR) != 0;
  if ((Event & EV_TXEMPTY) && !FTxDone) {
    bool more = false;
    uint8_t next = 0;
    {
      std::lock_guard lock(FRxLock);
      if (FTxPos < FTxLen) ++FTxPos;
      if (FTxPos < FTxLen) {
        more = true;
        next = FSendBuf[FTxPos];
      }
    }
    if (more) {
      FPort.SerXmit(&next, 1);  // byte-by-byte sending goes on; RTS is still off
    } else {
      TSerialCom::RtsHoldOff(FRtsTicks);
      if (FDirect) FPort.ComRTSOn();
      {
        std::lock_guard lock(FRxLock);
        FTxDone = true;
      }
      FTxLeft.notify_all();
      rx = true;
      // A group write has no answer to wait for: its evaluation can complete it now.
      if (FNoAnswer && FGather) pf::PostMessage(FWndHandle, WM_RXDATA, 0, 0);
    }
  }
  if (!rx || !FTxDone) return;
  if (!FGather) {
    // A blocking request or the modem dialogue reads the port itself. The window ignores this
    // message then, but a queued message keeps the wait's next pass from sleeping; a bare wake-up
    // could be used up by a pass that began before the bytes came, between the wait's own read of
    // the port and its sleep.
    pf::PostMessage(FWndHandle, WM_RXDATA, 0, 0);
    return;
  }
  bool end = false;
  {
    std::lock_guard lock(FRxLock);
    if (!FTxDone || !FGather) return;
    // A full buffer stops gathering (the bytes stay in the port) instead of overwriting the oldest.
    uint16_t got = 0;
    if (FRxCount < FRxBuf.size() &&
        FPort.SerRecv(FRxBuf.data() + FRxCount, static_cast<uint16_t>(FRxBuf.size() - FRxCount), got) == 0) {
      for (uint16_t i = 0; i < got; ++i) {
        const uint8_t b = FRxBuf[FRxCount + i];
        if (isEndMarker(b) || FLastWasETX) end = true;
        FLastWasETX = b == ansi::ETX;
      }
      FRxCount = static_cast<uint8_t>(FRxCount + got);
    }
  }
  if (end) pf::PostMessage(FWndHandle, WM_RXDATA, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Window's thread

void TAnsi::WndProc(pf::TMessage& msg) {
  TRecTel ignored;
  switch (msg.Msg) {
    case WM_RXDATA:
      // Under a blocking request its wait evaluates; an evaluation here would complete it behind
      // the wait's back.
      if (!FWaitMode) GetResponse(ignored);
      break;
    case pf::WM_TIMER:
      try {
        pf::KillTimer(FWnd.handle(), TimeoutTimer);
        FTimedOut = true;
        if (!FWaitMode) GetResponse(ignored);
      } catch (...) {
        pf::Application::HandleException(std::current_exception());
      }
      break;
    default:
      pf::DefWindowProc(FWnd.handle(), msg);
  }
}

void TAnsi::finish(bool stopTimer) {
  FCurService = NoRequest;
  if (stopTimer) pf::KillTimer(FWnd.handle(), TimeoutTimer);
}

void TAnsi::GetResponse(TRecTel& Tel) {
  if (!FPort.ComIsOpen()) {
    Tel = FTel;
    return;
  }
  if (FCurService == NoRequest) {
    if (FWaitMode) {
      FTel.Ack = rc::InvalidService;
      Tel = FTel;
    }
    return;
  }
  enum class Outcome { Open, Success, Invalid, Complete } outcome = Outcome::Open;
  if (FTel.InvAdr > MaxInverterAddress) {
    // A group write expects no answer; it is done once its telegram has left the port. A time-out
    // that comes first reports it as not sent in time.
    if (FTxDone) {
      FTel.Ack = rc::Ok;
      FAddressed = false;
      outcome = Outcome::Complete;
    }
  } else {
    std::lock_guard lock(FRxLock);
    if (FTxDone) {
      uint16_t got = 0;
      if (FRxCount < FRxBuf.size() &&
          FPort.SerRecv(FRxBuf.data() + FRxCount, static_cast<uint16_t>(FRxBuf.size() - FRxCount), got) == 0)
        FRxCount = static_cast<uint8_t>(FRxCount + got);
    }
    FPort.GetComState();
    if (const int32_t lineError = FPort.GetComError()) {
      FRxCount = 0;
      if (!FWaitMode) {
        FTel.Ack = lineError;
        FAddressed = false;
        outcome = Outcome::Complete;
      }
    }
    const int32_t svc = FCurService;
    const uint8_t idOrNone = svc < 0 ? 0 : FReqId;
    while (outcome == Outcome::Open && FRxCount > 0) {
      if (FTxLen > 0 && FRxCount >= FTxLen && std::equal(FSendBuf.begin(), FSendBuf.begin() + FTxLen, FRxBuf.begin())) {
        dropFront(FRxBuf, FRxCount, FTxLen);  // our own telegram, echoed by a two-wire line
        continue;
      }
      if (!FTel.IsRead || svc == 32 || svc == 33 || svc == -2) {
        const int32_t r = ANSI_CheckRspACK(FRxBuf, FRxCount, idOrNone);
        if (r == 1) {
          FTel.Ack = rc::Ok;
          outcome = Outcome::Success;
          break;
        }
        if (r == 2) continue;
      }
      const int32_t s = ANSI_CheckRspSTX(FRxBuf, FRxCount, FReqId, FTel.ServRec, svc);
      if (s == 1) {
        if (FTel.IsRead && svc == -1 && FTel.ServRec.as<TSrvParamWord>().Address != FReqAddr) continue;
        FTel.Ack = (svc >= 48 && svc <= 50) ? FTel.ServRec.as<TSrvPd32>().PDStatus : rc::Ok;
        outcome = Outcome::Success;
        break;
      }
      if (s == 2) continue;
      if (s == -2) {
        outcome = Outcome::Invalid;
        break;
      }
      if (s == -1) {
        FTel.Ack = rc::BlockCheckError;
        FAddressed = false;
        outcome = Outcome::Complete;
        break;
      }
      int32_t refusal = FTel.Ack;  // a packed field: no reference to it
      const int32_t e = ANSI_CheckRspEOTNAK(FRxBuf, FRxCount, idOrNone, refusal);
      FTel.Ack = refusal;
      if (e == 1) {
        FAddressed = false;
        outcome = Outcome::Complete;
      } else if (e == -2) {
        outcome = Outcome::Invalid;
      } else if (e == 0) {
        break;
      }
    }
  }
  switch (outcome) {
    case Outcome::Success:
      FAddressed = true;
      break;
    case Outcome::Invalid:
      FTel.Ack = rc::InvalidTelegram;
      FAddressed = false;
      break;
    case Outcome::Complete:
      break;
    case Outcome::Open:
      if (FTimedOut) {
        FAddressed = false;
        // A group write is only open here while its telegram has not left.
        const bool notLeft = FPort.TxNotReady() || FTel.InvAdr > MaxInverterAddress;
        FTel.Ack = notLeft ? rc::TxTimeout : rc::Timeout;
        break;
      }
      if (FWaitMode) {
        FTel.Ack = rc::NoDataYet;
        Tel = FTel;
      }
      return;
  }
  finish(true);
  Tel = FTel;
  if (!FWaitMode) platform::RaiseEvent(FOnRspAvail, this, FTel);
}

// ---------------------------------------------------------------------------------------------
// Blocking requests

int32_t TAnsi::waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  FGather = false;
  FOwnResend = true;
  const int32_t r = Send(IsWrite, InvAdr, Service, ServRec);
  FOwnResend = false;
  return r;
}

void TAnsi::waitEvaluate() {
  TRecTel ignored;
  GetResponse(ignored);
}

int32_t TAnsi::waitResult() { return FClosedInWait && FTel.Ack < 0 ? rc::NotOpen : rc::Ok; }

int32_t TAnsi::Wait(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  const bool outer = !FWaitMode;
  if (outer) FClosedInWait = false;
  const std::optional<int32_t> r = WaitIntoTel(IsWrite, InvAdr, Service, ServRec, RetryCnt, Tel);
  if (!r) return DriverDestroyed;
  if (outer) FGather = true;
  return *r;
}

int32_t TAnsi::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return Wait(false, InvAdr, Service, ServRec, Tel);
}

int32_t TAnsi::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return Wait(true, InvAdr, Service, ServRec, Tel);
}

}  // namespace zov
