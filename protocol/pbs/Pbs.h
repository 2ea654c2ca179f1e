#pragma once
// Profibus DP driver: the PC is the DP master through a master card whose interface library
// ("PAPI.DLL") is loaded when the line is opened.
//
// Each inverter is a DP slave whose station address is its inverter address (slaves 0..124 listed in
// SlaveList). A 55 ms timer of the hidden window drives everything: the master state machine (start
// sequence, mode ramp Offline -> Stop -> Clear -> Operate, restart), one confirmation or indication
// per tick, the supervision of the slaves (diagnosis, configuration check, DPV1 connections) and one
// request at a time: parameters through the cyclic parameter channel (bytes 0-7 of a slave's data,
// with a toggle handshake), process data in bytes 8-15, every other service as a QBX7 telegram over
// DPV1. Master (Pbs.cpp), supervision (PbsSupervision.cpp) and requests (PbsRequests.cpp) are three
// files of this class. Everything runs in the thread that opened the line.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/common/BlockingWait.h"
#include "protocol/common/CustomZovProt.h"
#include "protocol/pbs/PapiApi.h"
#include "protocol/pbs/PbsParaSet.h"

namespace zov {

enum class T_DP_STATE : uint8_t {
  DPST_START = 0,
  DPST_START_CYCLE = 1,
  DPST_CYCLE = 2,
  DPST_DEACTIVATED = 3,
  DPST_RESTART = 4,
  DPST_CHECKING_SLAVES = 5,
};

enum class T_DiagResult : uint8_t { DiagRes_No = 0, DiagRes_CfgFault = 1, DiagRes_PrmFault = 2 };

enum class T_USER_PARAM_STATE : uint8_t { UPST_Idle = 0, UPST_Running = 1, UPST_Done = 2 };

struct T_AP_PARAM_ERROR {
  uint8_t ErrClass = 0;
  uint8_t ErrCode = 0;
  uint16_t AddCode = 0;
};

struct T_IO_INFO {
  uint8_t InLen = 0;
  uint8_t OutLen = 0;
  uint16_t InOffset = 0;
  uint16_t OutOffset = 0;
};

struct T_SLAVE_RECORD {
  uint8_t ReqFlags = 0;
  uint8_t Dpv1Flags = 0;
  uint8_t DiagValid = 0;
  std::array<uint8_t, 6> DiagData{};
  uint16_t PrmFaultCnt = 0;
  uint16_t CfgFaultCnt = 0;
  uint8_t ReqType = 0;
  uint8_t Toggle = 0;
  uint16_t ParIndex = 0;
  uint8_t ParSubIndex = 0;
  uint8_t ParLen = 0;
  int32_t ParValue = 0;
  T_AP_PARAM_ERROR ParError{};
  int32_t StartTick = 0;
  uint8_t PDFormat = 0;
  uint8_t FrameLen = 0;
  std::array<uint8_t, 66> Frame{};
};

class tPBS : public tCustomZovProt, public BlockingWait {
 public:
  static constexpr const char* LibraryName = "PAPI.DLL";
  static constexpr std::size_t MaxSlaves = 125;
  static constexpr uint8_t NoSlot = 255;
  static constexpr uint8_t FreeSlot = 0xFF;
  static constexpr uint32_t TickMs = 55;
  static constexpr int32_t StartTickLimit = 363;  // start-up wait of OpenLine, about 20 s
  static constexpr int BusyRepeats = 101;
  static constexpr uint32_t ConfirmWaitMs = 1000;  // a start step's wait after the card's last confirmation
  static constexpr uint32_t PollPauseMs = 1;       // between polls that found nothing
  static constexpr int32_t InitWaitTicks = 10;    // an unanswered Initiate holds the opening no longer

  // Request progress bits of T_SLAVE_RECORD::ReqFlags.
  static constexpr uint8_t RqPending = 0x04;
  static constexpr uint8_t RqStarted = 0x08;
  static constexpr uint8_t RqComplete = 0x10;
  static constexpr uint8_t Dpv1Up = 0x02;
  // Transfer results of the driver's own.
  static constexpr uint16_t ResNoOffsets = 0x7FFC;  // the start gave the slave no data in that direction
  static constexpr uint16_t ResNotActive = 0x7FFD;
  static constexpr uint16_t ResNoConfirmation = 0x7FFE;
  static constexpr uint16_t ResTooLong = 0x7FFF;

  explicit tPBS(platform::TComponent* AOwner);
  ~tPBS() override;
  const char* ClassName() const override { return "tPBS"; }
  const platform::PropertyTable* Properties() const override;

  void setTimeOut(int32_t ms) override { setTimeout(ms); }
  void setTimeout(int32_t ms) { FTimeOut = ms; }
  void setOnReqAvail(tOnReq) override {}
  void setOnRspAvail(tOnRsp event) override { FOnRspAvail = std::move(event); }
  int32_t getTimeOut() override { return FTimeOut; }
  std::string getVersion() override;
  TProt getProtType() override { return TProt::prPBS; }
  bool getActiveState() override { return FActive; }
  tOnReq getOnReqAvail() override { return {}; }
  tOnRsp getOnRspAvail() override { return FOnRspAvail; }
  int32_t OpenLine() override;
  int32_t CloseLine() override { return closeLine(); }
  int32_t closeLine();
  int32_t SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  int32_t SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  int32_t SendRdRsp(int32_t, int32_t, int32_t, int32_t, const TServRec&) override { return rc::InvalidService; }
  int32_t SendWrRsp(int32_t, int32_t, int32_t, int32_t, const TServRec&) override { return rc::InvalidService; }
  int32_t WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) override;
  int32_t WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) override;

  // Published settings; taken only while the line is closed.
  void setBaudRate(TPbsBaudRate value);
  TPbsBaudRate getBaudRate() const { return FBaudrate; }
  void setMasterAddr(uint8_t value);
  uint8_t getMasterAddr() const { return FMasteraddr; }
  void SetSlaveList(const std::vector<std::string>& lines);
  const std::vector<std::string>& getSlaveList() const { return FSlaveList; }
  void setVersion(const std::string&) {}

  // Normalises SlaveList: ascending distinct station addresses 0..124, never empty.
  void CheckSlaveList();
  void DPGenerateSlaveParaSet(const T_SLAVE_IDENT& ident, std::span<uint8_t, SlaveParaSetRoom> set) const {
    GenerateSlaveParaSet(ident, set);
  }
  // The first slot whose station address is the address's low 8 bits, or 255.
  uint8_t FindSlaveIndex(int32_t address) const;

  // What tests and the selector may look at.
  T_DP_STATE dpState() const { return FDpState; }
  uint8_t usifState() const { return FUsifState; }
  bool lineOpen() const { return static_cast<bool>(FWnd); }
  bool CheckIfSlaveActive(uint8_t slot) const;
  const T_SLAVE_RECORD& slaveRecord(uint8_t slot) const { return FSlaves[slot == NoSlot ? MaxSlaves : slot]; }
  const TSlaveParaSet& paraSet(uint8_t slot) const { return FParaSets[slot]; }
  const T_IO_INFO& ioInfo(uint8_t slot) const { return FIoInfo[slot]; }
  uint8_t baudCode() const { return FBaudCode; }
  uint16_t initTimeout() const { return FInitTimeout; }
  uint16_t lastResult() const { return FLastResult; }
  int32_t tick() const { return FTick; }

  // Error mapping of the channel and DPV1 errors to Ack values.
  static int16_t ConvertFMSErrorToInt(const T_AP_PARAM_ERROR& e);
  static T_AP_PARAM_ERROR DPV1ErrorCode1ToFMSError(uint8_t code);
  static int32_t SwapAndConvertToInt(std::span<const uint8_t> bytes, uint8_t len);
  static int32_t uSwap32(int32_t v);

 private:
  // The result word of a card call.
  static uint16_t low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
  struct PapiEntryPoints {
    ProfiGetVersionsFn profi_get_versions = nullptr;
    ProfiSetDefaultFn profi_set_default = nullptr;
    ProfiGetSerialDeviceNumberFn profi_get_serial_device_number = nullptr;
    ProfiEndFn profi_end = nullptr;
    ProfiRcvConIndFn profi_rcv_con_ind = nullptr;
    ProfiGetDataFn profi_get_data = nullptr;
    ProfiSndReqResFn profi_snd_req_res = nullptr;
    ProfiSetDataFn profi_set_data = nullptr;
    ProfiGetLastErrorFn profi_get_last_error = nullptr;
  };

  // --- master (Pbs.cpp) ---
  bool BindEntryPoints();
  void ReleaseLine();
  void WndProc(platform::TMessage& msg);
  void Tick();
  void ApDoDp();
  void StartSequence();
  uint16_t GotCon();
  uint16_t GotInd();
  uint16_t SendOnce(uint8_t layer, uint8_t service, void* data);
  uint16_t AwaitConfirmation(uint8_t service);
  uint16_t SendRepeated(T_REQ_BLOCK& block, void* data);
  uint16_t FmbSetConfigurationReq();
  uint16_t DPInitMasterReq();
  uint16_t DPDownloadBusReq();
  uint16_t DPDownloadSlaveReq(uint8_t slot);
  uint16_t DPIoOffsets();
  uint16_t DPActParamLocReq(uint8_t mode);
  void ActualizeUsifState(uint8_t mode);
  void DPResetDriver();
  void DPRestart();
  void StopCard();
  void ClearSlots(std::size_t count);
  void ClearSupervisionMarks();
  std::size_t SlotCount() const { return FSlaveList.size(); }
  bool RequestInProgress() const { return FReqState == T_USER_PARAM_STATE::UPST_Running; }
  void WaitWhileRequestRuns();

  // --- supervision (PbsSupervision.cpp) ---
  uint16_t DPGetSlaveDiagReq();
  void DPGetSlaveDiagIndCon();
  T_DiagResult DPAnalyzeSlaveDiagData(uint8_t slot);
  uint16_t CheckSlaveDiagnostics();
  uint16_t DpGetConfigReq(uint8_t slot);
  void DpGetConfigConPos();
  void ConfigCheckNext();
  uint16_t DPV1CheckConnections();
  bool Dpv1ConnectionsComing() const;
  uint8_t NextInitiateSlot() const;
  uint16_t DPV1InitiateReq(uint8_t slot);
  uint16_t DPV1GetInitiateCon(int16_t result, uint16_t reference);
  uint16_t DPV1AbortReq(uint8_t slot);
  void DPV1GetAbortInd(uint16_t reference);
  uint16_t AbortAllConnections();
  void Wait(int32_t ticks);
  void DiagRetryAtOperate();

  // --- requests (PbsRequests.cpp) ---
  int32_t SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t FillRequest(bool IsWrite, int32_t Service, const TServRec& rec, T_SLAVE_RECORD& s, uint8_t slot);
  void APDoParam(uint8_t slot);
  // Puts a read or write of the parameter channel into the slave's output, the toggle flipped.
  void StartParamReq(uint8_t slot, bool write);
  // True while the slot's channel still waits for the late answer of a request that timed out.
  bool ChannelHeld(uint8_t slot);
  void TakeChannelAnswer(uint8_t slot);
  uint16_t GetSlaveInputDataFromDP(uint8_t slot);
  uint16_t SetSlaveOutputDataToDP(uint8_t slot);
  uint16_t DPV1DataTransportReq(uint8_t slot, std::span<const uint8_t> frame, uint8_t len);
  void DPV1DataTransportCon(uint16_t reference, int16_t result);
  void DoUserParam();
  void ServRecPDToPBSPD(const TServRec& rec, uint8_t slot, uint8_t format);
  void PBSPDToServRecPD(TServRec& rec, uint8_t slot, uint8_t format) const;
  void EndRunningRequestByTimeout();
  int32_t DoWaitRequests(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel);
  T_SLAVE_RECORD& Slot(uint8_t slot) { return FSlaves[slot == NoSlot ? MaxSlaves : slot]; }

  // Blocking wait seams.
  bool waitLineOpen() override { return FActive && !FClosing; }
  int32_t waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  void waitEvaluate() override;
  bool waitAttemptRunning() override { return FReqState == T_USER_PARAM_STATE::UPST_Running; }
  bool waitGuardsPending() override { return false; }
  void waitRefused(int32_t code) override;
  int32_t waitSendFailed(int32_t code) override;
  int32_t waitResult() override { return FTel.Ack <= rc::ChannelClosed ? FTel.Ack : 0; }

  // Settings.
  int32_t FTimeOut = 55;
  TPbsBaudRate FBaudrate = TPbsBaudRate::B_93K75;
  uint8_t FMasteraddr = 0;
  std::vector<std::string> FSlaveList;
  tOnRsp FOnRspAvail;

  // Line.
  platform::DynamicLibrary FLib;
  PapiEntryPoints FApi;
  platform::MessageWindow FWnd;
  bool FActive = false;
  bool FOpening = false;
  bool FClosing = false;
  bool FRestarting = false;
  bool FReactivate = false;
  bool FRestartReq = false;
  int32_t FTick = 0;
  int32_t FStartTicks = 0;
  T_DP_STATE FDpState = T_DP_STATE::DPST_DEACTIVATED;
  uint8_t FUsifState = 0;
  std::array<uint8_t, MaxSlaves> FSlaveAddr{};
  std::array<T_SLAVE_RECORD, MaxSlaves + 1> FSlaves{};
  std::array<TSlaveParaSet, MaxSlaves> FParaSets{};
  std::array<T_IO_INFO, MaxSlaves> FIoInfo{};
  std::array<std::array<uint8_t, 16>, MaxSlaves + 1> FInImage{};
  std::array<std::array<uint8_t, 16>, MaxSlaves + 1> FOutImage{};
  // A channel request that timed out may still be answered: the slot's next channel request waits
  // until the slave shows that request's toggle, or one more time-out period has passed. Written
  // after a hold that ended by time, it carries that same toggle, so the late answer would match it:
  // an answer with that toggle is then passed over and the request written again, toggle flipped.
  struct ChannelHold {
    bool held = false;
    bool answerDue = false;  // the slave has not shown `toggle` since the time-out
    uint8_t toggle = 0;
    int32_t since = 0;  // FTick of the time-out
  };
  std::array<ChannelHold, MaxSlaves> FChannelHold{};
  T_SLAVE_IDENT FIdent{};
  uint8_t FBaudCode = 2;
  uint16_t FInitTimeout = 400;
  uint16_t FLastResult = 0;
  uint64_t FStartDeadline = 0;  // GetTickCount64 after which the start sequence's steps wait no more
  std::array<uint8_t, papi::DataBufferSize> FTxData{};
  T_REQ_BLOCK FRxBlock{};
  std::array<uint8_t, papi::DataBufferSize> FRxData{};
  uint16_t FRxLen = 0;
  std::array<char, papi::VersionTextSize> FVersion1{};
  std::array<char, papi::VersionTextSize> FVersion2{};
  std::array<uint8_t, 4> FSerial{};
  std::array<uint8_t, 6> FErrorArea{};
  uint16_t FErrorLen = 0;

  // Requests.
  T_USER_PARAM_STATE FReqState = T_USER_PARAM_STATE::UPST_Idle;
  uint8_t FReqId = 0;
  uint8_t FCurSlot = NoSlot;
  uint8_t FCurInv = 0;
  std::optional<int32_t> FWaitRefusedWith;  // the blocking call ends with only this Ack

  // Supervision.
  bool FDiagPending = false;
  bool FDiagFailed = false;
  bool FCfgPending = false;
  uint8_t FCfgIndex = 0;
  int32_t FCfgTick = 0;
  bool FInitPending = false;
  // The opening waits for each slot's first Initiate only (Dpv1ConnectionsComing).
  std::array<uint8_t, MaxSlaves> FInitTries{};  // Initiates sent to the slot since its last reset, up to 2
  uint8_t FInitSlot = 0;                        // slot of the Initiate outstanding
  uint8_t FInitNext = 0;                        // where the search for the next Initiate starts
  int32_t FInitTick = 0;                        // FTick when it was sent
  int32_t FWaitTicks = 0;
};

}  // namespace zov
