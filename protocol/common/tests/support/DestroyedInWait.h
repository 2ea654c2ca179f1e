#pragma once
// A blocking call of a driver during which an event handler destroys the driver: a window timer of
// the calling thread that fires while the call runs the message loop, as another part of the program
// would. What the call gave, and how long after the handler began it returned.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/MessageLoop.h"
#include "protocol/common/RecTel.h"
#include "protocol/common/Types.h"

namespace zov::testsupport {

struct DestroyedInWait {
  bool destroyed = false;  // the handler ran inside the call
  int32_t result = 0;
  TRecTel tel{};
  std::chrono::milliseconds sinceHandler{};  // from the handler's start to the call's return
};

// The caller's own request as the call must give it back: only the request's fields and Ack -4.
inline TRecTel destroyedRequest(bool write, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return TRecTel{.InvAdr = InvAdr, .Service = Service, .Ack = rc::NotOpen, .IsRead = !write, .ServRec = ServRec};
}

// Calls WaitRdReq or WaitWrReq of drv (as request.IsRead says) with the request's fields; a timer
// destroys drv `after` into the call. The caller's telegram starts with other values in it.
template <class Driver>
DestroyedInWait destroyInsideWait(std::unique_ptr<Driver>& drv, const TRecTel& request,
                                  std::chrono::milliseconds after = std::chrono::milliseconds(100)) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point destroying{}, destroyed{};
  platform::MessageWindow other([&](platform::TMessage& m) {
    if (m.Msg != platform::WM_TIMER) return;
    platform::KillTimer(other.handle(), 1);
    destroying = Clock::now();
    drv.reset();
    destroyed = Clock::now();
  });
  platform::SetTimer(other.handle(), 1, static_cast<uint32_t>(after.count()));
  DestroyedInWait call;
  call.tel.ReqId = 9;
  call.tel.Ack = 99;
  Driver* raw = drv.get();
  call.result = request.IsRead ? raw->WaitRdReq(request.InvAdr, request.Service, request.ServRec, call.tel)
                               : raw->WaitWrReq(request.InvAdr, request.Service, request.ServRec, call.tel);
  const auto returned = Clock::now();
  call.destroyed = !drv;
  call.sinceHandler = std::chrono::duration_cast<std::chrono::milliseconds>(returned - destroying);
  // In the XML report: how long the destruction took, and how long the call took after it.
  const auto micros = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  ::testing::Test::RecordProperty("destructionMicros", std::to_string(micros(destroyed - destroying)));
  ::testing::Test::RecordProperty("returnAfterDestructionMicros", std::to_string(micros(returned - destroyed)));
  return call;
}

// The call returned -4, its telegram is the request as destroyedRequest makes it, and it returned
// within `bound` of the handler's start.
inline ::testing::AssertionResult gaveItsRequestBack(const DestroyedInWait& call, const TRecTel& request,
                                                     std::chrono::milliseconds bound) {
  if (!call.destroyed) return ::testing::AssertionFailure() << "the handler did not run inside the call";
  if (call.result != rc::NotOpen) return ::testing::AssertionFailure() << "the call returned " << call.result;
  const TRecTel& t = call.tel;
  if (!sameTelegram(t, request))
    return ::testing::AssertionFailure() << "the caller's telegram: ReqId " << t.ReqId << " InvAdr " << t.InvAdr
                                         << " Service " << t.Service << " IsRead " << t.IsRead << " Ack " << t.Ack
                                         << (t.ServRec == request.ServRec ? "" : ", another record");
  if (call.sinceHandler >= bound)
    return ::testing::AssertionFailure() << "returned " << call.sinceHandler.count()
                                         << " ms after the handler began destroying the driver";
  return ::testing::AssertionSuccess();
}

}  // namespace zov::testsupport
