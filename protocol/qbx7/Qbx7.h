#pragma once
// The QBX7 driver on one serial line: any number of requests pending, each with its own window
// timer, answers matched by request id; requests that the inverter sends are raised through
// OnReqAvail and answered with SendRdRsp / SendWrRsp.
//
// Threads: every operation and the window procedure run in the thread that created the driver. The
// port's comm-event thread runs MyEvent: it sends the bytes of a slow telegram, switches RTS back
// after the last byte, and gathers received telegrams, each handed to the window thread as a copy
// carried by the posted message.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "protocol/common/CustomSerialZovProt.h"
#include "protocol/common/DriverLife.h"
#include "protocol/qbx7/Qbx7SerialCoder.h"
#include "protocol/serial/SerialCom.h"

namespace zov {

struct TReqListItem {
  int32_t ReqId = 0;
  int32_t TimerId = 0;
  bool IsRead = false;
  int32_t Service = 0;  // as requested: -1 stays -1
  int32_t InvAdr = 0;
  uint32_t TxTicket = 0;  // names the request's telegram while it waits behind another
};

class tQbx7 : public tCustomSerialZovProt, private DriverLife {
 public:
  static constexpr uint32_t WM_RXTEL = platform::WM_USER + 100;
  // A queued request telegram was dropped or could not be started; the first parameter is its ticket.
  static constexpr uint32_t WM_TXFAIL = platform::WM_USER + 101;
  static constexpr uint32_t EventMask = 0x8C;  // EV_TXEMPTY | EV_CTS | EV_ERR
  static constexpr uint64_t GatherMicros = 200'000;
  // Longest a telegram may take to leave (38 bytes one at a time at 1200 bit/s, with margin).
  static constexpr uint64_t TxStuckMicros = 2'000'000;
  // Telegrams that may wait behind the one being sent: every request id of both sides once. A
  // request's telegram leaves the queue when the request ends, so only answers can fill it.
  static constexpr std::size_t TxQueueMax = 30;

  explicit tQbx7(platform::TComponent* AOwner);
  ~tQbx7() override;
  tQbx7(const tQbx7&) = delete;
  tQbx7& operator=(const tQbx7&) = delete;
  const char* ClassName() const override { return "tQbx7"; }
  const platform::PropertyTable* Properties() const override;

  void setTimeOut(int32_t ms) override;
  void setOnReqAvail(tOnReq event) override { FOnReqAvail = std::move(event); }
  void setOnRspAvail(tOnRsp event) override { FOnRspAvail = std::move(event); }
  int32_t getTimeOut() override { return FTimeOut; }
  std::string getVersion() override;
  TProt getProtType() override { return TProt::prQBX7; }
  bool getActiveState() override { return FActive; }
  tOnReq getOnReqAvail() override { return FOnReqAvail; }
  tOnRsp getOnRspAvail() override { return FOnRspAvail; }
  int32_t OpenLine() override;
  int32_t CloseLine() override;
  int32_t SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  int32_t SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  int32_t SendRdRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec) override;
  int32_t SendWrRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec) override;
  int32_t WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) override;
  int32_t WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) override;
  void setBaudrate(TBaudRate value) override;
  void setComport(TComPort value) override;
  void setSendslow(bool value) override {
    std::lock_guard lock(FTxLock);  // the comm-event thread reads it when it starts a queued telegram
    FSendSlow = value;
  }
  void setRtsDelay(int32_t micros) override { RTSDelay = micros; }
  void setMcontrol(int32_t value) override;
  TBaudRate getBaudrate() override { return FBaudrate; }
  TComPort getComport() override { return FComport; }
  bool getSendslow() override { return FSendSlow; }
  int32_t getMcontrol() override;

  void setMaster(bool value);
  bool getMaster() const { return FMaster; }
  void setNextReqId(int32_t value);
  int32_t getNextReqId() const { return FNextReqId; }
  void setVersion(const std::string&) {}  // read-only in effect

  std::size_t pendingCount() const { return FReqList.size(); }

  // The serial form of the telegram operations.
  int32_t ArrayToRec(std::span<const uint8_t> rx, int32_t len, TRecTel& tel) const;
  static uint16_t getTelRefLen(uint8_t serviceByte) { return Qbx7SerialCoder::getTelRefLen(serviceByte); }
  static uint8_t bcc(std::span<const uint8_t> bytes, uint8_t n) { return Qbx7SerialCoder::bcc(bytes, n); }

 private:
  int32_t setserialport();
  int32_t SendReq(bool Write, int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t SendRsp(bool Write, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec);
  // Puts a telegram on the line, or queues it behind the one being sent. A request's telegram carries
  // a ticket (0 for answers): when it is queued and then dropped, WM_TXFAIL ends its request.
  int32_t transmit(const Qbx7SerialCoder::TelBuf& tel, uint8_t len, uint32_t ticket = 0);
  void TxFailed(uint32_t ticket);
  // Takes an ended request's telegram out of the queue: it must not reach the inverter any more.
  void dropQueued(uint32_t ticket);
  // Ends a pending request with a code of its own (time-out, telegram never sent) and delivers it.
  void endWithoutAnswer(std::vector<std::unique_ptr<TReqListItem>>::iterator it, int32_t Ack);
  int32_t WaitReq(bool Write, int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel);
  // Hands FSendBuf to the port (whole, or its first byte with SendSlow); the caller holds FTxLock.
  int32_t startTransmit();
  int32_t xmit(const uint8_t* bytes, uint16_t len);
  void IncReqID();
  bool idPending(int32_t id) const;
  // Removes the oldest entry with the id and kills its timer: its entry, or nothing.
  std::unique_ptr<TReqListItem> DelInReqList(int32_t ReqId);
  void TimeOutProc(uintptr_t timerId);
  void getresponse(std::span<const uint8_t> rx, int32_t len);
  void deliver(const TRecTel& tel);
  void WndProc(platform::TMessage& msg);

  // Comm-event thread.
  void MyEvent(uint32_t Event);
  void onTxEmpty();
  void onReceive(bool wait);
  bool txBusy();
  // Reads what is queued behind the bytes held; false when a line error was reported.
  bool readMore();

  bool FMaster = true;
  int32_t FNextReqId = 1;
  int32_t FTimeOut = 100;
  TBaudRate FBaudrate = TBaudRate::B_38400;
  TComPort FComport = TComPort::Com1;
  bool FSendSlow = false;
  bool FActive = false;
  bool FWaitMode = false;
  int32_t FWaitReqId = 0;
  TRecTel FWaitTel{};
  std::vector<std::unique_ptr<TReqListItem>> FReqList;
  tOnRsp FOnRspAvail;
  tOnReq FOnReqAvail;

  // Transmit side, shared with the comm-event thread.
  std::mutex FTxLock;
  Qbx7SerialCoder::TelBuf FSendBuf{};
  uint8_t FTxLen = 0;
  uint8_t FTxPos = 0;
  bool FTxBusy = false;  // a telegram is on its way out (until RTS is back on)
  uint64_t FTxSince = 0;  // when it was handed to the port
  struct QueuedTel {
    Qbx7SerialCoder::TelBuf tel;
    uint8_t len;
    uint32_t ticket;
  };
  std::deque<QueuedTel> FTxQueue;
  int64_t FRtsTicks = 0;
  uint64_t FCharMicros = 0;  // one character on the line
  uint32_t FTxTicket = 0;    // the last ticket given (window thread)

  // Receive side: the comm-event thread's alone (reset only while the line is closed).
  std::array<uint8_t, Qbx7SerialCoder::BufSize> FRxBuf{};
  int32_t FRxCount = 0;
  // The receive loop was left while the inverter was still sending, so that the end of a telegram of
  // ours could be served: the next line event goes on receiving.
  bool FRxPaused = false;

  TSerialCom FPort;
  platform::MessageWindow FWnd;  // last: destroyed first, so no timer or message outlives the list
};

}  // namespace zov
