/*
 * tOffline keeps its non-blocking requests as TRequestListItem entries until their timers fire.
 * Send and TimeOutProc share FReqList and FWnd, and the order of the members fixes the order of
 * destruction. Responses are refused with -104, and the request event is neither stored nor
 * returned.
 */
#pragma once
// The offline driver: serves every inverter address without a working line and answers every
// request with Ack 16, a non-blocking one when its time-out expires, a blocking one at once.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MessageLoop.h"
#include "protocol/common/CustomZovProt.h"

namespace zov {

// One pending non-blocking request: the values its answer telegram echoes back, plus the timer
// that delivers it.
struct TRequestListItem {
  int32_t ReqId = 0;
  // The value SetTimer returned, compared with WParam of WM_TIMER to find this entry.
  int32_t TimerId = 0;
  bool IsRead = false;
  int32_t Service = 0;
  int32_t InvAdr = 0;
};

class tOffline : public tCustomZovProt {
 public:
  explicit tOffline(platform::TComponent* AOwner);
  ~tOffline() override;
  const char* ClassName() const override { return "tOffline"; }
  const platform::PropertyTable* Properties() const override;

  // Used from the next Send on; requests already pending keep the delay they were started with.
  void setTimeOut(int32_t ms) override { FTimeOut = ms; }
  // The request event is discarded, and getOnReqAvail always returns an empty function.
  void setOnReqAvail(tOnReq) override {}
  void setOnRspAvail(tOnRsp event) override { FOnRspAvail = std::move(event); }
  int32_t getTimeOut() override { return FTimeOut; }
  std::string getVersion() override;
  TProt getProtType() override { return TProt::prOffline; }
  bool getActiveState() override { return FActive; }
  tOnReq getOnReqAvail() override { return {}; }
  tOnRsp getOnRspAvail() override { return FOnRspAvail; }
  int32_t OpenLine() override;
  int32_t CloseLine() override;
  int32_t SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  int32_t SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  int32_t SendRdRsp(int32_t, int32_t, int32_t, int32_t, const TServRec&) override { return rc::InvalidService; }
  int32_t SendWrRsp(int32_t, int32_t, int32_t, int32_t, const TServRec&) override { return rc::InvalidService; }
  int32_t WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) override;
  int32_t WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) override;

  // Requests sent but not yet answered; the count falls by one each time a timer finds its item.
  std::size_t pendingCount() const { return FReqList.size(); }

 private:
  int32_t Send(bool IsRead, int32_t InvAdr, int32_t Service);
  int32_t Wait(bool IsRead, int32_t InvAdr, int32_t Service, TRecTel& Tel) const;
  void WndProc(platform::TMessage& msg);
  void IncReqID();
  void TimeOutProc(uintptr_t timerId);

  bool FActive = false;
  // Milliseconds from Send to the answer.
  int32_t FTimeOut = 50;
  // The next id to hand out, kept in 1..15 by IncReqID.
  int32_t FReqId = 1;
  std::vector<std::unique_ptr<TRequestListItem>> FReqList;
  tOnRsp FOnRspAvail;
  platform::MessageWindow FWnd;  // last member: destroyed first, so no timer outlives the list
};

}  // namespace zov
