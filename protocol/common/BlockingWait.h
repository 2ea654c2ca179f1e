#pragma once
// The blocking wait loop shared by the drivers that keep one request pending at a time.
//
// A driver derives from BlockingWait, keeps its pending request in FCurService, FWaitMode and FTel,
// and implements the seams: how to send, how to evaluate what has arrived, and where its copy of the
// loop differs from the common one.
#include <cstdint>
#include <optional>

#include "protocol/common/DriverLife.h"
#include "protocol/common/RecTel.h"
#include "protocol/common/ServRec.h"
#include "protocol/common/Types.h"

namespace zov {

class BlockingWait : public DriverLife {
 public:
  static constexpr int32_t NoRequest = -1000;  // FCurService while nothing is pending
  // Series of attempts a blocking request makes while the inverter keeps answering busy (6); after
  // the last one the wait ends with Ack 6 and result 0.
  static constexpr int MaxBusySeries = 10;
  virtual ~BlockingWait() = default;

  // Runs the wait: send, pass the message loop until the attempt ends, retry passing faults up to
  // retryCnt attempts, start a new series on busy. The answer is left in FTel. A driver destroyed by
  // a handler inside the wait ends it at once with DriverDestroyed, without being touched again.
  int32_t DoWaitRequests(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec, int32_t retryCnt);

  // Ack values that count as a passing fault and are retried.
  static bool isPassingFault(int32_t ack);

 protected:
  int32_t FCurService = NoRequest;
  bool FWaitMode = false;
  TRecTel FTel{};

  // --- seams ---
  virtual bool waitLineOpen() = 0;
  // The driver's own SendRdReq or SendWrReq.
  virtual int32_t waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) = 0;
  // Looks at what has arrived and completes the pending attempt in FTel when it can.
  virtual void waitEvaluate() = 0;
  // True while the attempt has not ended: by default while the Ack of FTel is -400.
  virtual bool waitAttemptRunning() { return FTel.Ack == rc::NoDataYet; }
  // Runs before the first series (a driver may close its line here).
  virtual void waitBeforeSeries() {}
  // False for a driver whose send itself refuses a second request (no re-entry check, no waiting for
  // a pending asynchronous request).
  virtual bool waitGuardsPending() { return true; }
  // Called when the wait ends early with -100 or -101, before returning it.
  virtual void waitRefused(int32_t /*code*/) {}
  // Called when a send failed with code, before returning it.
  virtual int32_t waitSendFailed(int32_t code) { return code; }
  // The result once the attempts are done: 0 by default.
  virtual int32_t waitResult() { return 0; }
  // One pass of the message loop; sleeps when there is nothing to do. Until the deadline, if any.
  virtual void waitPass(std::optional<uint64_t> deadlineMicros = std::nullopt);

  // For drivers whose blocking caller always gets a telegram of its own request. WaitForCaller runs
  // DoWaitRequests and copies FTel into Tel; a call refused before anything was sent (the driver's
  // waitRefused stores the code in FWaitRefusal) gets its request back with the code as Ack, and
  // leaves FTel to a wait that may run further out. recordRequest, called from waitSend, keeps the
  // request; failForCaller, called from waitSendFailed, makes it the answer with the code. A driver
  // destroyed inside the wait gives the caller its request back with DriverDestroyed as Ack.
  int32_t WaitForCaller(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec, int32_t retryCnt,
                        TRecTel& Tel);
  // Runs DoWaitRequests for a blocking caller and copies FTel into Tel. When a handler inside the
  // wait destroyed the driver, Tel is the caller's own request with DriverDestroyed as Ack instead,
  // and the result is empty: the caller returns DriverDestroyed without touching the driver again.
  std::optional<int32_t> WaitIntoTel(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec,
                                     int32_t retryCnt, TRecTel& Tel);
  void recordRequest(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t failForCaller(int32_t code);
  TRecTel FWaitReq{};
  int32_t FWaitRefusal = 0;  // -100 or -101 when the last blocking call was refused

  // For the driver's destructor, before it closes the line. A handler that destroys the driver inside
  // the driver's own blocking wait ends that wait with DriverDestroyed: the wait's attempt under way
  // is dropped, so that closing the line does not wait for an answer or a time-out that nobody takes.
  // An asynchronous request that the wait lets end first is not the wait's and is left to CloseLine.
  void dropDestroyedWait() {
    if (FWaitMode) FCurService = NoRequest;
  }
};

}  // namespace zov
