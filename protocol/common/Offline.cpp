/*
 * Send records each non-blocking request in FReqList and starts a timer on the message window,
 * using the request id as the timer id. When the timer fires, WndProc passes it to TimeOutProc,
 * which finds the item by timer id, removes it and raises OnRspAvail with Ack 16. Blocking waits
 * never touch the list; they fill the telegram at once. OpenLine and CloseLine only flip FActive,
 * which gates sending and blocking answers but not answers already pending.
 */
#include "protocol/common/Offline.h"

#include <algorithm>

#include "platform/Event.h"

namespace zov {

// The window's handler forwards every message to WndProc, so timers set on FWnd.handle() come back
// to this object.
tOffline::tOffline(platform::TComponent* AOwner)
    : tCustomZovProt(AOwner), FWnd([this](platform::TMessage& m) { WndProc(m); }) {}

tOffline::~tOffline() {
  FWnd.reset();  // ends its timers: pending requests are dropped without answer
  FReqList.clear();
}

std::string tOffline::getVersion() { return "Offline Driver\r\nVersion: 1.10\r\nDate: 01.01.2000"; }

int32_t tOffline::OpenLine() {
  // A second open without a close is refused with -3 and changes nothing.
  if (FActive) return rc::AlreadyOpen;
  FActive = true;
  return rc::Ok;
}

int32_t tOffline::CloseLine() {
  if (!FActive) return rc::NotOpen;
  FActive = false;  // pending requests are kept and still answered
  return rc::Ok;
}

int32_t tOffline::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec&) { return Send(true, InvAdr, Service); }
int32_t tOffline::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec&) { return Send(false, InvAdr, Service); }

int32_t tOffline::Send(bool IsRead, int32_t InvAdr, int32_t Service) {
  // While closed, nothing is recorded and the id does not advance.
  if (!FActive) return rc::ChannelClosed;
  // A request is known by its id and its timer: with the id still pending, a second one would replace
  // the first one's timer and leave it unanswered for ever.
  const bool idPending = std::any_of(FReqList.begin(), FReqList.end(), [&](const auto& r) { return r->ReqId == FReqId; });
  if (idPending) return rc::NotReady;
  // The requested timer id is the request id, 1..15. A negative time-out is clamped to 0 ms so the
  // unsigned cast cannot turn it into a huge delay.
  const uintptr_t timer = platform::SetTimer(FWnd.handle(), static_cast<uintptr_t>(FReqId),
                                             static_cast<uint32_t>(std::max(FTimeOut, 0)));
  // A zero return means no timer was made; the request is refused without being recorded.
  if (timer == 0) return rc::SystemError;
  auto item = std::make_unique<TRequestListItem>();
  item->TimerId = static_cast<int32_t>(timer);
  item->ReqId = FReqId;
  item->IsRead = IsRead;
  item->Service = Service;
  item->InvAdr = InvAdr;
  FReqList.push_back(std::move(item));
  // The id is taken before IncReqID advances it, so the caller gets the id that its answer will
  // carry.
  const int32_t id = FReqId;
  IncReqID();
  return id;
}

// Ids cycle 1..15: after 15 comes 1. So 0 is never issued, and a successful Send always returns a
// value above zero.
void tOffline::IncReqID() { FReqId = FReqId >= 15 ? 1 : FReqId + 1; }

int32_t tOffline::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec&, TRecTel& Tel) {
  return Wait(true, InvAdr, Service, Tel);
}
int32_t tOffline::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec&, TRecTel& Tel) {
  return Wait(false, InvAdr, Service, Tel);
}

// Answers a blocking call on the spot. ReqId -1 sets it apart from answers to Send. A closed line
// gives -100 both as result and as Ack; an open one gives result 0 with Ack 16.
int32_t tOffline::Wait(bool IsRead, int32_t InvAdr, int32_t Service, TRecTel& Tel) const {
  Tel.ReqId = -1;
  Tel.InvAdr = InvAdr;
  Tel.Service = Service;
  Tel.IsRead = IsRead;
  Tel.IsRequest = false;
  Tel.Ack = FActive ? ack::Offline : rc::ChannelClosed;  // ServRec stays as the caller passed it
  return FActive ? rc::Ok : rc::ChannelClosed;
}

void tOffline::WndProc(platform::TMessage& msg) {
  if (msg.Msg == platform::WM_TIMER) {
    // Exceptions from the OnRspAvail handler go to the application's handler instead of leaving
    // the message procedure.
    try {
      TimeOutProc(msg.WParam);
    } catch (...) {
      platform::Application::HandleException(std::current_exception());
    }
    return;
  }
  platform::DefWindowProc(FWnd.handle(), msg);
}

void tOffline::TimeOutProc(uintptr_t timerId) {
  // The timer is killed first so that each request is answered once. A firing whose item is
  // already gone is simply dropped.
  platform::KillTimer(FWnd.handle(), timerId);
  auto it = std::find_if(FReqList.begin(), FReqList.end(),
                         [&](const auto& r) { return static_cast<uintptr_t>(r->TimerId) == timerId; });
  if (it == FReqList.end()) return;
  TRecTel tel{};  // ServRec is not assembled: cleared
  tel.ReqId = (*it)->ReqId;
  tel.InvAdr = (*it)->InvAdr;
  tel.Service = (*it)->Service;
  tel.IsRead = (*it)->IsRead;
  tel.IsRequest = false;
  tel.Ack = ack::Offline;
  // The item is erased before the event is raised, so a handler that sends again finds this id
  // free.
  FReqList.erase(it);
  platform::RaiseEvent(FOnRspAvail, this, tel);
}

}  // namespace zov
