#include "protocol/common/BlockingWait.h"

#include <utility>

#include "platform/MessageLoop.h"

namespace zov {

bool BlockingWait::isPassingFault(int32_t ack) {
  switch (ack) {
    case rc::InvalidTelegram:
    case ack::DeviceNotReady:
    case rc::ParityError:
    case rc::FramingError:
    case rc::OverrunError:
    case rc::Timeout:
    case rc::BlockCheckError:
      return true;
    default:
      return false;
  }
}

int32_t BlockingWait::WaitForCaller(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec,
                                    int32_t retryCnt, TRecTel& Tel) {
  const TServRec rec = ServRec;
  FWaitRefusal = 0;
  const std::optional<int32_t> result = WaitIntoTel(IsWrite, InvAdr, Service, rec, retryCnt, Tel);
  if (!result) return DriverDestroyed;
  if (FWaitRefusal != 0) Tel = callerRequest(IsWrite, InvAdr, Service, rec, std::exchange(FWaitRefusal, 0));
  return *result;
}

std::optional<int32_t> BlockingWait::WaitIntoTel(bool IsWrite, int32_t InvAdr, int32_t Service,
                                                 const TServRec& ServRec, int32_t retryCnt, TRecTel& Tel) {
  const TServRec rec = ServRec;  // the caller's record may change inside the message loop
  const auto life = lifeToken();
  const int32_t result = DoWaitRequests(IsWrite, InvAdr, Service, rec, retryCnt);
  if (life.expired()) {  // then nothing of the driver is read
    Tel = callerRequest(IsWrite, InvAdr, Service, rec, DriverDestroyed);
    return std::nullopt;
  }
  Tel = FTel;
  return result;
}

void BlockingWait::recordRequest(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  FWaitReq = callerRequest(IsWrite, InvAdr, Service, ServRec, 0);
}

int32_t BlockingWait::failForCaller(int32_t code) {
  FTel = FWaitReq;
  FTel.Ack = code;
  return code;
}

void BlockingWait::waitPass(std::optional<uint64_t> deadlineMicros) { platform::loop::HandleMessage(deadlineMicros); }

int32_t BlockingWait::DoWaitRequests(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec,
                                     int32_t retryCnt) {
  // Every seam that may run the message loop or an event handler is followed by a look at it.
  const auto life = lifeToken();
  waitBeforeSeries();
  if (life.expired()) return DriverDestroyed;
  if (!waitLineOpen()) {
    waitRefused(rc::ChannelClosed);
    return rc::ChannelClosed;
  }
  const bool guards = waitGuardsPending();
  if (guards && FCurService != NoRequest && FWaitMode) {
    waitRefused(rc::NotReady);
    return rc::NotReady;
  }
  const TServRec rec = ServRec;  // the caller's record may change inside the message loop
  // A call whose send is refused (a call made inside another one's wait) leaves the wait mode as
  // that outer call needs it.
  const bool outerWaitMode = FWaitMode;
  for (int series = 0; series < MaxBusySeries; ++series) {
    // An asynchronous request still pending ends first, by its answer or its time-out.
    FWaitMode = false;
    while (guards && FCurService != NoRequest) {
      waitPass();
      if (life.expired()) return DriverDestroyed;
    }
    FWaitMode = true;
    for (int attempts = 0; attempts < retryCnt;) {
      const int32_t sent = waitSend(IsWrite, InvAdr, Service, rec);
      if (life.expired()) return DriverDestroyed;
      if (sent < 0) {
        FWaitMode = outerWaitMode;
        return waitSendFailed(sent);
      }
      waitEvaluate();
      while (waitAttemptRunning()) {
        waitPass();
        if (life.expired()) return DriverDestroyed;
        waitEvaluate();
      }
      if (!isPassingFault(FTel.Ack)) break;
      ++attempts;
    }
    if (FTel.Ack != ack::Busy) break;
  }
  FWaitMode = false;
  return waitResult();
}

}  // namespace zov
