#pragma once
// InterBus driver: an InterBus G4 controller board reached through its driver interface library
// ("IBDDIWNT.DLL" on the NT family, "IBDDIW95.DLL" otherwise), loaded when the line is first opened.
//
// Opening the line starts the bus when it is not running, reads the bus configuration into 256
// device slots (configuration entry E serves inverter address E + 1), opens a PCP connection to every
// device that identifies itself as one of ours, maps the process data and finds the devices served
// through a parameter loop in their process data. One request at a time: PCP Read, Write and
// Identify, the process images, bus information and bus control answered by the driver itself, and
// every other service as a QBX7 telegram in a PCP message. A mailbox check runs on a 55 ms window
// timer and once after each request; it takes confirmations and indications out of the mailbox and
// ends a request that had no answer for 19 checks.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/MessageLoop.h"
#include "protocol/common/BlockingWait.h"
#include "protocol/common/CustomZovProt.h"
#include "protocol/ibs/IbsBoard.h"
#include "protocol/ibs/IbsMessage.h"

namespace zov {

enum class TPCPConnection : uint8_t { ConNotEst = 0, ConEst = 1, ConUnavail = 2, ConAborted = 3, ConLoop = 4 };

// One device slot, by inverter address.
struct TIbsDevice {
  int16_t DevNo = 0;
  uint8_t PDLen = 0;
  uint8_t IdCode = 0;
  uint8_t CommRef = 0;
  TPCPConnection Conn = TPCPConnection::ConNotEst;
  int16_t InOffset = 0;
  int16_t OutOffset = 0;

  // The state of a slot after the table is reset by an opening.
  static TIbsDevice Empty() {
    return TIbsDevice{-1, 0, 0, 0, TPCPConnection::ConUnavail, -1, -1};
  }
};
static_assert(sizeof(TIbsDevice) == 10);

class tIbs : public tCustomZovProt, public BlockingWait {
 public:
  static constexpr uint32_t WM_IBSCHECK = platform::WM_USER + 109;
  static constexpr int32_t IbsTimeOut = 55;     // period of the mailbox timer, ms
  static constexpr int32_t TimeoutTicks = 19;   // checks without an answer before a request ends
  // Vendor prefix of the inverters served over PCP, and the value a parameter-loop device shows in
  // its inputs while its outputs are zero.
  static constexpr const char* VendorPrefix = "ZOV";
  static constexpr uint32_t LoopIdent = 0x5A4F564C;
  static constexpr int SlotCount = 256;

  explicit tIbs(platform::TComponent* AOwner);
  ~tIbs() override;
  const char* ClassName() const override { return "tIbs"; }
  const platform::PropertyTable* Properties() const override;

  void setTimeOut(int32_t) override {}
  void setOnReqAvail(tOnReq) override {}
  void setOnRspAvail(tOnRsp event) override { FOnRspAvail = std::move(event); }
  int32_t getTimeOut() override { return FTimeOut; }
  std::string getVersion() override;
  TProt getProtType() override { return TProt::prIBS; }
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

  void setCardNo(int32_t value);
  int32_t getCardNo() const { return FCardNo; }
  void setVersion(const std::string&) {}

  // What the opening found, for tests and bus information.
  const TIbsDevice& device(int32_t slot) const { return FDevTab[static_cast<uint8_t>(slot)]; }
  uint16_t devCount() const { return FDevCount; }
  uint16_t cfgWord() const { return FCfgWord; }
  bool busStopped() const { return FBusStopped; }

 private:
  // How the pending request is answered, so that only a message of its own kind can end it.
  enum class Pending : uint8_t { None, Local, Unavail, Pcp, Loop, Frame };

  int32_t SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t StartBusRequest(bool IsWrite, TIbsDevice& slot, int32_t Service, const TServRec& ServRec);
  bool IsLocal(bool IsWrite, int32_t Service, const TServRec& ServRec) const;
  int32_t DoInitiateReq(uint8_t CommRef);
  int32_t DoSend(uint8_t CommRef);
  bool Exchange(uint16_t code, std::initializer_list<uint16_t> params, uint16_t seconds, int resultWord);
  bool ReadConfiguration();
  void SetUpPcpDevice(TIbsDevice& slot, uint8_t& c);
  bool ReadMap();
  void CheckLoops();
  void WndProc(platform::TMessage& msg);
  // The mailbox check with its exceptions handed to the application's handler.
  void Tick();
  void CheckMessages();
  // Acts on one received message; true when it was the answer and ended the pending request.
  bool TakeMessage(std::span<const uint8_t, ibs::MailboxBytes> raw);
  // Evaluates and, when it is the answer, ends the pending request; false when not taken.
  bool getresponse(int32_t kind);
  // Decodes what arrived into a copy of FTel; true when it answers the pending request.
  bool ArrayToRec(int32_t kind, TRecTel& tel);
  void DecodeLocal(TRecTel& tel);
  void BusInfo(TRecTel& tel);
  void ControlBus(TRecTel& tel);
  void ProcessData(TRecTel& tel);
  bool LoopPoll(TRecTel& tel);
  TIbsDevice& slotOf(int32_t InvAdr) { return FDevTab[static_cast<uint8_t>(InvAdr)]; }

  // Blocking wait seams.
  bool waitLineOpen() override { return FActive; }
  int32_t waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  void waitEvaluate() override {}
  bool waitAttemptRunning() override { return FCurService != NoRequest; }
  void waitBeforeSeries() override;
  void waitRefused(int32_t code) override { FWaitRefusal = code; }
  int32_t waitSendFailed(int32_t code) override { return failForCaller(code); }

  tOnRsp FOnRspAvail;
  int32_t FTimeOut = IbsTimeOut;
  int32_t FTicks = 0;
  uint64_t FLastTick = 0;  // when the timer last ran the mailbox check (platform clock, µs)
  uint8_t FCurCommRef = 0;
  int32_t FReqId = 1;
  bool FBusy = false;
  bool FResetInd = false;
  bool FBusStopped = false;
  int32_t FCardNo = 1;
  platform::MessageWindow FWnd;
  uint8_t FFuncCode = 0;       // function code of the pending service 13 request
  uint16_t FExpectedConf = 0;  // confirmation code the pending PCP request awaits
  uint16_t FRxCode = 0;        // code of the confirmation in FRxBuf
  Pending FPending = Pending::None;
  int32_t FFrameLen = 0;
  std::array<uint8_t, 41> FFrame{};
  std::array<uint8_t, 100> FRxBuf{};
  std::size_t FRxLen = 0;      // bytes of FRxBuf that the message filled
  std::array<uint16_t, 512> FOutImage{};
  uint16_t FDevCount = 0;
  uint16_t FCfgWord = 0;
  bool FActive = false;
  TIbsBoard FBoard;
  TMbxMsg FTxMsg;
  TMbxMsg FRxMsg;
  std::array<TIbsDevice, SlotCount> FDevTab{};
};

}  // namespace zov
