#pragma once
// The DIN 66019 II serial driver: telegrams to inverters on a direct line (RTS off while sending,
// the echo of a two-wire line removed) or through a dial-up modem driven by AT commands.
//
// One request at a time. The port's comm-event thread runs MyEvent: it sends byte by byte when
// SendSlow asks for it, turns the line around after the hold-off, gathers answer bytes into FRxBuf
// (under FRxLock; the window's thread takes the same lock to evaluate, and releases it before any
// event is raised) and posts WM_USER+100 when an answer may be complete. During a blocking request
// it gathers nothing but still posts WM_USER+100, which the window ignores then: the queued message
// wakes the owner's wait, whose pass reads the port itself.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/MessageLoop.h"
#include "protocol/common/BlockingWait.h"
#include "protocol/common/CustomSerialZovProt.h"
#include "protocol/serial/SerialCom.h"

namespace zov {

class TAnsi : public tCustomSerialZovProt, public BlockingWait {
 public:
  static constexpr uint32_t WM_RXDATA = platform::WM_USER + 100;
  static constexpr uintptr_t TimeoutTimer = 1;
  // Longest dial command: with CR LF it must fit the port's 100-byte transmit buffer.
  static constexpr std::size_t MaxModemCmd = TSerialCom::kTxBufSize - 2;
  // Upper bound of the RTS hold-off, whatever RTSDelay says.
  static constexpr int32_t MaxRtsDelayMicros = TSerialCom::MaxRtsDelayMicros;

  explicit TAnsi(platform::TComponent* AOwner);
  ~TAnsi() override;
  const char* ClassName() const override { return "TAnsi"; }
  const platform::PropertyTable* Properties() const override;

  // --- driver contract ---
  void setTimeOut(int32_t ms) override { FTimeOut = ms; }
  void setOnReqAvail(tOnReq) override {}
  void setOnRspAvail(tOnRsp event) override { FOnRspAvail = std::move(event); }
  int32_t getTimeOut() override { return FTimeOut; }
  std::string getVersion() override;
  TProt getProtType() override { return TProt::prANSI; }
  bool getActiveState() override { return !FClosed; }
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

  // --- serial settings ---
  void setBaudrate(TBaudRate value) override;
  void setComport(TComPort value) override;
  void setSendslow(bool value) override { FSendSlow = value; }
  void setRtsDelay(int32_t micros) override { RTSDelay = micros; }
  void setMcontrol(int32_t value) override;
  TBaudRate getBaudrate() override { return FBaudrate; }
  TComPort getComport() override { return FComport; }
  bool getSendslow() override { return FSendSlow; }
  int32_t getMcontrol() override;

  const std::string& getModemCMD() const { return FModemCMD; }
  // Taken only while the line is closed; leading and trailing blanks and control characters go.
  void setModemCMD(const std::string& value);
  void setVersion(const std::string&) {}

 private:
  int32_t check_user_serv_inv(int32_t maxInv, int32_t InvAdr);
  int32_t Send(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t ser_xmit(const uint8_t* bytes, uint16_t count);
  void MyEvent(uint32_t Event);
  void WndProc(platform::TMessage& msg);
  void GetResponse(TRecTel& Tel);
  int32_t ModemDialogue();
  bool directLine() const { return FModemCMD.empty(); }
  // Waits until the telegram handed to the port before has left it (or gives it up after the time
  // its bytes need), so that its transmitter-empty event is not taken for the next telegram's.
  void waitPreviousTelegram();
  // The request ends: no request pending, timer 1 stopped when asked.
  void finish(bool stopTimer);

  // --- BlockingWait seams ---
  bool waitLineOpen() override { return !FClosed; }
  int32_t waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  void waitEvaluate() override;
  int32_t waitResult() override;
  int32_t Wait(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel);

  // Published settings.
  int32_t FTimeOut = 100;
  TBaudRate FBaudrate = TBaudRate::B_38400;
  TComPort FComport = TComPort::Com1;
  std::atomic<bool> FSendSlow{false};
  std::string FModemCMD;
  tOnRsp FOnRspAvail;

  // Request state (window's thread).
  std::atomic<bool> FTimedOut{false};
  uint8_t FLastInv = 0;
  bool FAddressed = false;
  uint8_t FReqId = 1;
  uint16_t FReqAddr = 0;
  bool FClosed = true;
  bool FOwnResend = false;       // the blocking wait itself is sending again
  bool FClosedInWait = false;    // CloseLine ran while a blocking request was pending
  bool FClosing = false;         // CloseLine is under way

  // Shared with the comm-event thread. FRxLock guards the receive buffer and the transmit state.
  std::mutex FRxLock;
  std::array<uint8_t, ansi::RxBufSize> FRxBuf{};
  uint8_t FRxCount = 0;
  bool FLastWasETX = false;
  std::array<uint8_t, ansi::MaxRequest> FSendBuf{};
  uint8_t FTxLen = 0;
  uint8_t FTxPos = 0;
  std::atomic<bool> FTxDone{false};
  std::condition_variable FTxLeft;        // with FRxLock: FTxDone has been set
  std::atomic<bool> FNoAnswer{false};     // the telegram on its way is a group write
  uint64_t FCharMicros = 0;               // one character on the line
  std::atomic<bool> FGather{true};  // false while a blocking request or the modem dialogue runs
  std::atomic<int64_t> FRtsTicks{0};
  std::atomic<bool> FDirect{true};
  std::atomic<platform::HWND> FWndHandle{0};

  platform::MessageWindow FWnd;
  TSerialCom FPort;  // after the window: destroyed first, so no comm-event thread outlives the rest
};

}  // namespace zov
