#include "protocol/qbx7/Qbx7.h"

#include <algorithm>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "protocol/qbx7/Qbx7Coder.h"

namespace zov {
namespace {

// Answers that end a blocking request at once; every other status and the time-out are retried.
bool endsBlockingRequest(int32_t ack) {
  switch (ack) {
    case 0: case 2: case 3: case 4: case 7: case 8: case 11: case 12: case 13: return true;
    default: return false;
  }
}

}  // namespace

tQbx7::tQbx7(platform::TComponent* AOwner)
    : tCustomSerialZovProt(AOwner), FWnd([this](platform::TMessage& m) { WndProc(m); }) {
  RetryCnt = 5;
}

tQbx7::~tQbx7() {
  FReqList.clear();  // no events for requests still pending
  if (FActive) CloseLine();
  FWnd.reset();
}

std::string tQbx7::getVersion() { return "QBX7 Driver\r\nVersion: 1.7\r\nDate: 20.03.2003"; }

void tQbx7::setTimeOut(int32_t ms) {
  if (ms == FTimeOut) return;
  FTimeOut = std::clamp(ms, 10, 10000);
}

void tQbx7::setMaster(bool value) {
  if (value != FMaster && !FActive) FMaster = value;
}

void tQbx7::setNextReqId(int32_t value) {
  if (value != FNextReqId && value >= 1 && value <= 15) FNextReqId = value;
}

void tQbx7::setBaudrate(TBaudRate value) {
  if (value != FBaudrate && !FActive) FBaudrate = value;
}

void tQbx7::setComport(TComPort value) {
  if (value != FComport && !FActive) FComport = value;
}

void tQbx7::setMcontrol(int32_t value) {
  if (!FActive) return;
  if (value & 1) {
    FPort.ComDTROn();
  } else {
    FPort.ComDTROff();
  }
}

int32_t tQbx7::getMcontrol() { return FActive ? static_cast<int32_t>(FPort.GetModemStatus()) : 0; }

// --- opening and closing ---

int32_t tQbx7::OpenLine() {
  if (FActive) return rc::AlreadyOpen;
  return setserialport();
}

int32_t tQbx7::setserialport() {
  const int32_t baud = baudrates[static_cast<std::size_t>(FBaudrate)];
  const int32_t r = FPort.OpenComPort(static_cast<uint8_t>(FComport), baud, 8, 'E');
  if (r != 0) return r;
  // A reopened line starts with nothing received and nothing being sent.
  FRxCount = 0;
  FRxPaused = false;
  {
    std::lock_guard lock(FTxLock);
    FTxLen = 0;
    FTxPos = 0;
    FTxBusy = false;
    FTxQueue.clear();
  }
  FPort.RecBuffClear();
  FPort.ComRTSOn();  // listening until the first telegram goes out
  // Both read by the comm-event thread: set before its handler is registered. A negative delay
  // counts as none; a huge one is cut, so the hold-off always ends.
  FRtsTicks = FPort.GetHtimerDiv(baud, std::clamp(RTSDelay, 0, TSerialCom::MaxRtsDelayMicros));
  FCharMicros = platform::charTimeMicros({static_cast<uint32_t>(baud), 8, platform::Parity::Even, 1});
  FPort.SetComEvent(EventMask, [this](uint32_t event, void*) { MyEvent(event); }, this);
  FActive = true;
  return rc::Ok;
}

int32_t tQbx7::CloseLine() {
  if (!FActive) return rc::NotOpen;
  FPort.ComReset();  // ends the comm-event thread; pending requests and their timers stay
  FActive = false;
  return rc::Ok;
}

// --- requests to the inverter ---

int32_t tQbx7::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(false, InvAdr, Service, ServRec);
}
int32_t tQbx7::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(true, InvAdr, Service, ServRec);
}

bool tQbx7::idPending(int32_t id) const {
  return std::any_of(FReqList.begin(), FReqList.end(), [&](const auto& r) { return r->ReqId == id; });
}

void tQbx7::IncReqID() { FNextReqId = FNextReqId >= 15 ? 1 : FNextReqId + 1; }

int32_t tQbx7::SendReq(bool Write, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  if (!FActive) return rc::ChannelClosed;
  Qbx7SerialCoder::TelBuf tel{};
  const uint8_t len = Qbx7SerialCoder::BuildRequest(Service, Write, FNextReqId, FMaster, ServRec, tel);
  if (len == 0) return rc::InvalidService;
  // Ids stay unique among the pending requests: a reused id would share the earlier one's timer
  // and take its answer. Skip ids still pending; with all fifteen pending, refuse.
  int32_t tries = 0;
  while (idPending(FNextReqId)) {
    if (++tries == 15) return rc::NotReady;
    IncReqID();
  }
  const int32_t id = FNextReqId;
  if (tries > 0) Qbx7SerialCoder::BuildRequest(Service, Write, id, FMaster, ServRec, tel);
  // The time-out is armed first: a request that could never end is refused before it goes out.
  const uintptr_t timer = platform::SetTimer(FWnd.handle(), static_cast<uintptr_t>(id), static_cast<uint32_t>(FTimeOut));
  if (timer == 0) return rc::SystemError;
  FTxTicket = FTxTicket == UINT32_MAX ? 1 : FTxTicket + 1;
  const uint32_t ticket = FTxTicket;
  const int32_t r = transmit(tel, len, ticket);
  if (r != 0) {
    platform::KillTimer(FWnd.handle(), timer);
    return r;
  }
  auto item = std::make_unique<TReqListItem>();
  item->ReqId = id;
  item->TimerId = static_cast<int32_t>(timer);
  item->IsRead = !Write;
  item->Service = Service;
  item->InvAdr = InvAdr;
  item->TxTicket = ticket;
  FReqList.push_back(std::move(item));
  IncReqID();
  return id;
}

// --- answers to the inverter's requests ---

int32_t tQbx7::SendRdRsp(int32_t, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec) {
  return SendRsp(false, ReqId, Service, Status, ServRec);
}
int32_t tQbx7::SendWrRsp(int32_t, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec) {
  return SendRsp(true, ReqId, Service, Status, ServRec);
}

int32_t tQbx7::SendRsp(bool Write, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec) {
  if (!FActive) return rc::ChannelClosed;
  Qbx7SerialCoder::TelBuf tel{};
  const int32_t len = Qbx7SerialCoder::BuildAnswer(Service, Write, ReqId, FMaster, Status, ServRec, tel);
  if (len == 0) return rc::InvalidService;
  if (len < 0) return rc::InvalidTelegram;  // the id does not fit its nibble
  return transmit(tel, static_cast<uint8_t>(len));
}

// --- handing telegrams to the port ---

int32_t tQbx7::transmit(const Qbx7SerialCoder::TelBuf& tel, uint8_t len, uint32_t ticket) {
  std::lock_guard lock(FTxLock);
  // A telegram whose end the port never reported does not hold the line for good. The requests
  // queued behind it are told at once that their telegrams never went out.
  if (FTxBusy && platform::NowMicros() - FTxSince > TxStuckMicros) {
    FTxBusy = false;
    for (const QueuedTel& q : FTxQueue)
      if (q.ticket != 0) platform::PostMessage(FWnd.handle(), WM_TXFAIL, q.ticket, 0);
    FTxQueue.clear();
  }
  if (FTxBusy) {
    // One telegram on the line at a time: the port would replace bytes it has not yet written.
    if (FTxQueue.size() >= TxQueueMax) return rc::OpenOrSendFailed;  // as a port that takes no more
    FTxQueue.push_back({tel, len, ticket});
    return rc::Ok;
  }
  FSendBuf = tel;
  FTxLen = len;
  const int32_t r = startTransmit();
  FTxBusy = r == 0;
  return r;
}

int32_t tQbx7::startTransmit() {
  FTxSince = platform::NowMicros();
  if (FSendSlow) {
    FTxPos = 0;
    return xmit(FSendBuf.data(), 1);
  }
  FTxPos = FTxLen;
  return xmit(FSendBuf.data(), FTxLen);
}

int32_t tQbx7::xmit(const uint8_t* bytes, uint16_t len) {
  if (!FPort.ComIsOpen()) return rc::NotOpen;
  FPort.ComRTSOff();
  return FPort.SerXmit(bytes, len) == len ? rc::Ok : rc::OpenOrSendFailed;
}

// --- window thread: answers, requests and time-outs ---

void tQbx7::WndProc(platform::TMessage& msg) {
  try {
    if (msg.Msg == platform::WM_TIMER) {
      TimeOutProc(msg.WParam);
      return;
    }
    if (msg.Msg == WM_RXTEL) {
      getresponse(msg.Data, static_cast<int32_t>(msg.WParam));
      return;
    }
    if (msg.Msg == WM_TXFAIL) {
      TxFailed(static_cast<uint32_t>(msg.WParam));
      return;
    }
  } catch (...) {
    platform::Application::HandleException(std::current_exception());
    return;
  }
  platform::DefWindowProc(FWnd.handle(), msg);
}

int32_t tQbx7::ArrayToRec(std::span<const uint8_t> rx, int32_t len, TRecTel& tel) const {
  const auto sentAsParamWord = [this](int32_t id) {
    const auto it = std::find_if(FReqList.begin(), FReqList.end(), [&](const auto& r) { return r->ReqId == id; });
    return it != FReqList.end() && (*it)->Service == -1;
  };
  return Qbx7SerialCoder::ArrayToRec(rx, len, FMaster, sentAsParamWord, tel);
}

void tQbx7::getresponse(std::span<const uint8_t> rx, int32_t len) {
  TRecTel tel{};
  if (ArrayToRec(rx, len, tel) != rc::Ok) return;  // dropped: the request ends by its time-out
  if (tel.IsRequest) {
    platform::RaiseEvent(FOnReqAvail, this, tel);
    return;
  }
  const auto item = DelInReqList(tel.ReqId);
  if (!item) return;
  dropQueued(item->TxTicket);
  tel.InvAdr = item->InvAdr;
  deliver(tel);
}

std::unique_ptr<TReqListItem> tQbx7::DelInReqList(int32_t ReqId) {
  const auto it = std::find_if(FReqList.begin(), FReqList.end(), [&](const auto& r) { return r->ReqId == ReqId; });
  if (it == FReqList.end()) return nullptr;
  platform::KillTimer(FWnd.handle(), static_cast<uintptr_t>((*it)->TimerId));
  auto item = std::move(*it);
  FReqList.erase(it);
  return item;
}

void tQbx7::TimeOutProc(uintptr_t timerId) {
  platform::KillTimer(FWnd.handle(), timerId);
  const auto it = std::find_if(FReqList.begin(), FReqList.end(),
                               [&](const auto& r) { return static_cast<uintptr_t>(r->TimerId) == timerId; });
  if (it != FReqList.end()) endWithoutAnswer(it, rc::Timeout);
}

void tQbx7::TxFailed(uint32_t ticket) {
  const auto it = std::find_if(FReqList.begin(), FReqList.end(), [&](const auto& r) { return r->TxTicket == ticket; });
  if (it == FReqList.end()) return;  // ended meanwhile
  platform::KillTimer(FWnd.handle(), static_cast<uintptr_t>((*it)->TimerId));
  endWithoutAnswer(it, rc::OpenOrSendFailed);  // as a send that failed
}

void tQbx7::dropQueued(uint32_t ticket) {
  std::lock_guard lock(FTxLock);
  std::erase_if(FTxQueue, [&](const QueuedTel& q) { return q.ticket == ticket; });
}

void tQbx7::endWithoutAnswer(std::vector<std::unique_ptr<TReqListItem>>::iterator it, int32_t Ack) {
  // A telegram already on the line is finished; one still waiting is never sent.
  dropQueued((*it)->TxTicket);
  // The request's own fields and the code; the record is not filled.
  TRecTel tel{};
  tel.ReqId = (*it)->ReqId;
  tel.InvAdr = (*it)->InvAdr;
  tel.Service = (*it)->Service;
  tel.IsRead = (*it)->IsRead;
  tel.IsRequest = false;
  tel.Ack = Ack;
  FReqList.erase(it);
  deliver(tel);
}

void tQbx7::deliver(const TRecTel& tel) {
  if (FWaitReqId != 0 && FWaitReqId == tel.ReqId) {
    FWaitTel = tel;
    FWaitReqId = 0;
    return;
  }
  platform::RaiseEvent(FOnRspAvail, this, tel);
}

// --- blocking requests ---

int32_t tQbx7::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return WaitReq(false, InvAdr, Service, ServRec, Tel);
}
int32_t tQbx7::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return WaitReq(true, InvAdr, Service, ServRec, Tel);
}

int32_t tQbx7::WaitReq(bool Write, int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  if (!FActive) {
    Tel.Ack = rc::ChannelClosed;
    return rc::ChannelClosed;
  }
  if (FWaitMode) {
    Tel.Ack = rc::NotReady;
    return rc::NotReady;
  }
  const TServRec rec = ServRec;  // the caller's record may change inside the message loop
  const auto life = lifeToken();
  FWaitMode = true;
  int32_t result = rc::Ok;
  for (int32_t attempts = 0;;) {
    const int32_t id = SendReq(Write, InvAdr, Service, ServRec);
    if (id < 1) {
      FWaitTel = TRecTel{};
      FWaitTel.Ack = id;
      result = id;
      break;
    }
    FWaitReqId = id;
    // The request's own timer ends the attempt at the latest: the loop sleeps until something is due.
    while (FWaitReqId != 0) {
      platform::loop::HandleMessage();
      if (life.expired()) {  // a handler destroyed the driver: nothing of it is touched again
        Tel = callerRequest(Write, InvAdr, Service, rec, DriverDestroyed);
        return DriverDestroyed;
      }
    }
    if (FWaitTel.Ack == rc::OpenOrSendFailed) {
      result = rc::OpenOrSendFailed;  // its telegram never went out: as a failed send
      break;
    }
    if (endsBlockingRequest(FWaitTel.Ack)) break;
    if (++attempts >= RetryCnt) break;
  }
  Tel = FWaitTel;
  FWaitMode = false;
  return result;
}

// --- comm-event thread ---

void tQbx7::MyEvent(uint32_t Event) {
  if (Event & platform::EV_TXEMPTY) onTxEmpty();
  if (Event & platform::EV_ERR) {
    // A line error spoils the telegram being received, the bytes of it already queued included
    // (reported together with a CTS change, they would otherwise be read as a good telegram).
    FRxCount = 0;
    (void)FPort.GetComError();
    FPort.RecBuffClear();
  }
  if ((Event & platform::EV_CTS) || FRxPaused) {
    // CTS on: the inverter starts sending (or is still sending); gather its telegrams. CTS off: it
    // has finished; take what is queued without waiting, so that nothing left over spoils the next
    // telegram.
    FRxPaused = false;
    onReceive(FPort.ComStateCTS());
  }
}

void tQbx7::onTxEmpty() {
  {
    std::lock_guard lock(FTxLock);
    if (!FTxBusy) return;
    if (FTxPos < FTxLen) ++FTxPos;
    if (FTxPos < FTxLen) {
      (void)xmit(&FSendBuf[FTxPos], 1);
      return;
    }
  }
  // The telegram has left: hold RTS off a little longer, then listen again. FTxBusy stays set, so a
  // telegram sent meanwhile waits in the queue.
  TSerialCom::RtsHoldOff(FRtsTicks);
  std::lock_guard lock(FTxLock);
  FPort.ComRTSOn();
  FTxBusy = false;
  while (!FTxBusy && !FTxQueue.empty()) {
    FSendBuf = FTxQueue.front().tel;
    FTxLen = FTxQueue.front().len;
    const uint32_t ticket = FTxQueue.front().ticket;
    FTxQueue.pop_front();
    FTxBusy = startTransmit() == rc::Ok;
    if (!FTxBusy && ticket != 0) platform::PostMessage(FWnd.handle(), WM_TXFAIL, ticket, 0);
  }
}

bool tQbx7::txBusy() {
  std::lock_guard lock(FTxLock);
  return FTxBusy;
}

bool tQbx7::readMore() {
  const auto room = static_cast<uint16_t>(FRxBuf.size() - static_cast<std::size_t>(FRxCount));
  uint16_t got = 0;
  if (room > 0) FPort.SerRecv(FRxBuf.data() + FRxCount, room, got);
  FRxCount += got;
  // A line error while gathering spoils the telegram: it is not handed on.
  return FPort.GetComError() == 0;
}

void tQbx7::onReceive(bool wait) {
  // Between two whole telegrams of the inverter: while a telegram of ours is on its way, its
  // transmitter-empty event waits for this thread, so leave and come back at the next event.
  const auto leaveForOwnTelegram = [&] {
    if (!wait || !txBusy()) return false;
    FRxPaused = true;
    return true;
  };
  uint64_t gather = wait ? GatherMicros : 0;
  uint64_t deadline = platform::NowMicros() + gather;
  bool lengthKnown = false;
  bool clean = readMore();
  for (;;) {
    // A peer that never stops sending must not hold the port's stop request up.
    if (FPort.StopRequested()) return;
    if (!clean) {
      FRxCount = 0;  // a line error spoils the telegram being received
      return;
    }
    const int32_t L = Qbx7ExpectedLen(std::span<const uint8_t>(FRxBuf.data(), static_cast<std::size_t>(FRxCount)));
    if (L == 0 || L > static_cast<int32_t>(FRxBuf.size())) {
      FRxCount = 0;  // no such telegram, or one that cannot fit: nothing to gather
      return;
    }
    if (L > 0 && !lengthKnown) {
      // The window covers the bytes still to come at the line's rate, at slow rates too.
      lengthKnown = true;
      const auto toCome = static_cast<uint64_t>(std::max(0, L - FRxCount));
      deadline = platform::NowMicros() + gather + (wait ? toCome * FCharMicros : 0);
    }
    if (L > 0 && FRxCount >= L) {
      // Whole: hand a copy on, keep what followed it, and go on while the inverter keeps sending.
      platform::PostMessageData(FWnd.handle(), WM_RXTEL, static_cast<uintptr_t>(L),
                                std::span<const uint8_t>(FRxBuf.data(), static_cast<std::size_t>(L)));
      std::copy(FRxBuf.begin() + L, FRxBuf.begin() + FRxCount, FRxBuf.begin());
      FRxCount -= L;
      lengthKnown = false;
      deadline = platform::NowMicros() + gather;
      if (leaveForOwnTelegram()) return;
      continue;
    }
    // Not whole yet, or nothing held: take what has arrived since, and look again if anything did.
    const int32_t held = FRxCount;
    clean = readMore();
    if (!clean || FRxCount > held) continue;
    if (FRxCount == 0 && (!wait || !FPort.ComStateCTS())) return;  // nothing held, the inverter has finished
    if (FRxCount == 0 && leaveForOwnTelegram()) return;
    if (!wait && FPort.ComStateCTS()) {
      // CTS went off and on again before this event was served: the bytes held begin the next
      // telegram, which is gathered as for CTS on (its own CTS event then finds it taken).
      wait = true;
      gather = GatherMicros;
      lengthKnown = false;
      deadline = platform::NowMicros() + gather;
      continue;
    }
    if (!wait || platform::NowMicros() >= deadline) {
      FRxCount = 0;  // still incomplete after the wait: dropped, its request ends by its time-out
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace zov
