/*
 * Declares the interface that every driver implements: line opening and closing, time-out, request
 * and response events, read and write requests and answers, and blocking waits. The class combines
 * a TComponent with both telegram coders. It stores only the retry count; every other setting is
 * reached through pure virtual getters and setters.
 */
#pragma once
// The abstract driver: one line, read and write requests, answers through OnRspAvail, and blocking
// variants of the two requests.
#include <cstdint>
#include <string>

#include "platform/Component.h"
#include "protocol/ansi/AnsiCoder.h"
#include "protocol/common/Events.h"
#include "protocol/qbx7/Qbx7Coder.h"
#include "protocol/common/RecTel.h"
#include "protocol/common/ServRec.h"
#include "protocol/common/Types.h"

namespace zov {

class tCustomZovProt : public platform::TComponent, public AnsiCoder, public Qbx7Coder {
 public:
  // AOwner is passed on to TComponent unchanged.
  explicit tCustomZovProt(platform::TComponent* AOwner) : TComponent(AOwner) {}
  const char* ClassName() const override { return "tCustomZovProt"; }
  // Returns the table built in DriverProperties.cpp with TimeOut, RetryCnt, OnReqAvail and
  // OnRspAvail.
  const platform::PropertyTable* Properties() const override;

  // Attempts of a blocking request: 0 or less is stored as 1, above 50 as 50.
  void setRetryCnt(int32_t value);
  int32_t getRetryCnt() const { return RetryCnt; }

  virtual void setTimeOut(int32_t ms) = 0;
  virtual void setOnReqAvail(tOnReq event) = 0;
  virtual void setOnRspAvail(tOnRsp event) = 0;
  virtual int32_t getTimeOut() = 0;
  virtual std::string getVersion() = 0;
  virtual TProt getProtType() = 0;
  virtual bool getActiveState() = 0;
  virtual tOnReq getOnReqAvail() = 0;
  virtual tOnRsp getOnRspAvail() = 0;
  virtual int32_t OpenLine() = 0;
  virtual int32_t CloseLine() = 0;
  virtual int32_t SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) = 0;
  virtual int32_t SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) = 0;
  virtual int32_t SendRdRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status,
                            const TServRec& ServRec) = 0;
  virtual int32_t SendWrRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status,
                            const TServRec& ServRec) = 0;
  // The blocking variants return their answer in Tel instead of through OnRspAvail.
  virtual int32_t WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) = 0;
  virtual int32_t WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) = 0;

 protected:
  // Starts at 5; only setRetryCnt clamps, so this initial value is used as it stands.
  int32_t RetryCnt = 5;
};

}  // namespace zov
