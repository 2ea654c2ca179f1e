// tPBS: the line, the tick handler and the master state machine with its start sequence.
#include "protocol/pbs/Pbs.h"

#include <algorithm>
#include <charconv>

#include "platform/Clock.h"
#include "protocol/common/EntryPoint.h"

namespace zov {

namespace pf = platform;
using namespace papi;

namespace {
constexpr uintptr_t TickTimer = 1;

void putHost16(std::span<uint8_t> d, std::size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t getHost16(std::span<const uint8_t> d, std::size_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

// Trimmed as a settings text is: control characters and spaces go at both ends.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

tPBS::tPBS(pf::TComponent* AOwner) : tCustomZovProt(AOwner) { FSlaveAddr.fill(FreeSlot); }

tPBS::~tPBS() {
  FOnRspAvail = {};
  // Destroyed from inside the wait of a close: that close returns without touching the driver again,
  // so this one closes the line in its place.
  FClosing = false;
  closeLine();
}

std::string tPBS::getVersion() { return "Profibus DP Driver\r\nVersion: 1.23\r\nDate: 31.01.2003"; }

// A line that is starting or restarting is open too: its settings stay as they are.
void tPBS::setBaudRate(TPbsBaudRate value) {
  if (!FActive && !lineOpen()) FBaudrate = value;
}
void tPBS::setMasterAddr(uint8_t value) {
  if (!FActive && !lineOpen()) FMasteraddr = value;
}
void tPBS::SetSlaveList(const std::vector<std::string>& lines) {
  if (FActive || lineOpen()) return;
  FSlaveList = lines;
  CheckSlaveList();
}

void tPBS::CheckSlaveList() {
  std::array<bool, MaxSlaves> marks{};
  for (const std::string& line : FSlaveList) {
    std::string_view t = trimmed(line);
    if (t.empty()) continue;
    if (t.front() == '+') t.remove_prefix(1);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc{} || ptr != t.data() + t.size()) continue;
    if (value < 0 || value >= static_cast<int>(MaxSlaves)) continue;
    marks[static_cast<std::size_t>(value)] = true;
  }
  FSlaveList.clear();
  for (std::size_t i = 0; i < MaxSlaves; ++i)
    if (marks[i]) FSlaveList.push_back(std::to_string(i));
  if (FSlaveList.empty()) FSlaveList.emplace_back("1");
}

uint8_t tPBS::FindSlaveIndex(int32_t address) const {
  const auto a = static_cast<uint8_t>(address & 0xFF);
  if (a == FreeSlot) return NoSlot;  // the mark of a free slot names no slave
  for (std::size_t i = 0; i < MaxSlaves; ++i)
    if (FSlaveAddr[i] == a) return static_cast<uint8_t>(i);
  return NoSlot;
}

// ---------------------------------------------------------------------------------------------
// Line

bool tPBS::BindEntryPoints() {
  return bindEntryPoint(FLib, "profi_get_versions", FApi.profi_get_versions) &&
         bindEntryPoint(FLib, "profi_set_default", FApi.profi_set_default) &&
         bindEntryPoint(FLib, "profi_get_serial_device_number", FApi.profi_get_serial_device_number) &&
         bindEntryPoint(FLib, "profi_end", FApi.profi_end) &&
         bindEntryPoint(FLib, "profi_rcv_con_ind", FApi.profi_rcv_con_ind) &&
         bindEntryPoint(FLib, "profi_get_data", FApi.profi_get_data) &&
         bindEntryPoint(FLib, "profi_snd_req_res", FApi.profi_snd_req_res) &&
         bindEntryPoint(FLib, "profi_set_data", FApi.profi_set_data) &&
         bindEntryPoint(FLib, "profi_get_last_error", FApi.profi_get_last_error);
}

void tPBS::ReleaseLine() {
  FWnd.reset();
  FApi = {};
  FLib.Unload();
  FOpening = false;
}

int32_t tPBS::OpenLine() {
  if (FOpening) return rc::SystemError;
  // Also a line that is restarting: its window, timer and card are in use.
  if (FActive || lineOpen()) return rc::AlreadyOpen;
  FOpening = true;
  if (!FLib.Load(LibraryName) || !BindEntryPoints()) {
    ReleaseLine();
    return rc::SystemError;
  }
  FLastResult = low16(FApi.profi_get_versions(FVersion1.data(), FVersion2.data()));
  if (FLastResult != 0) {
    ReleaseLine();
    return rc::SystemError;
  }
  FWnd = pf::MessageWindow([this](pf::TMessage& msg) { WndProc(msg); });
  // Without its timer the line would wait for ever for a start that never comes.
  if (pf::SetTimer(FWnd.handle(), TickTimer, TickMs) == 0) {
    ReleaseLine();
    return rc::SystemError;
  }
  FBaudCode = PbsBdrates[static_cast<std::size_t>(FBaudrate)];
  FInitTimeout = (FBaudCode <= 3 || FBaudCode == 11) ? 400 : FBaudCode == 4 ? 200 : 100;
  FIdent = StandardSlaveIdent();
  CheckSlaveList();
  FSlaveAddr.fill(FreeSlot);
  for (std::size_t i = 0; i < SlotCount() && i < MaxSlaves; ++i) {
    FSlaveAddr[i] = static_cast<uint8_t>(std::stoi(FSlaveList[i]));
    DPGenerateSlaveParaSet(FIdent, FParaSets[i]);
  }
  ClearSlots(SlotCount());
  FReqState = T_USER_PARAM_STATE::UPST_Idle;
  FCurService = NoRequest;
  ClearSupervisionMarks();
  FRestartReq = false;
  FReactivate = false;
  FRestarting = false;
  FDpState = T_DP_STATE::DPST_START;
  ActualizeUsifState(ModeOffline);

  // Start-up wait: the ticks inside it start the card, ramp the mode and take in the diagnoses.
  const auto life = lifeToken();
  FStartTicks = 1;
  while (true) {
    std::size_t active = 0;
    for (std::size_t i = 0; i < SlotCount(); ++i)
      if (CheckIfSlaveActive(static_cast<uint8_t>(i))) ++active;
    // Open once the slaves are active and their DPV1 connections set up: a QBX7 request sent
    // right after the opening would otherwise find its connection still down and time out.
    if (FStartTicks > StartTickLimit || (active == SlotCount() && !Dpv1ConnectionsComing())) break;
    pf::loop::HandleMessage();
    if (life.expired()) return rc::NotOpen;  // destroyed from inside the wait
    if (!lineOpen()) {  // closed from inside the wait
      FStartTicks = 0;
      FOpening = false;
      return rc::NotOpen;
    }
  }
  FStartTicks = 0;
  FActive = true;
  FOpening = false;
  return rc::Ok;
}

int32_t tPBS::closeLine() {
  if (FClosing) return rc::SystemError;
  FClosing = true;
  const auto life = lifeToken();
  WaitWhileRequestRuns();
  if (life.expired()) return rc::Ok;  // destroyed from inside the wait: nothing is left to touch
  int32_t result = rc::NotOpen;
  // Also a line that is starting or restarting: its window, timer and card go with it.
  if (lineOpen()) {
    AbortAllConnections();  // runs the message loop
    if (life.expired()) return rc::Ok;
    StopCard();
    ActualizeUsifState(ModeOffline);
    FDpState = T_DP_STATE::DPST_DEACTIVATED;
    FSlaveAddr.fill(FreeSlot);
    ClearSlots(MaxSlaves);
    pf::KillTimer(FWnd.handle(), TickTimer);
    FWnd.reset();
    FActive = false;
    FReactivate = false;
    result = rc::Ok;
  }
  FClosing = false;
  return result;
}

void tPBS::WaitWhileRequestRuns() {
  const auto life = lifeToken();
  while (RequestInProgress() && lineOpen()) {
    pf::loop::HandleMessage();
    if (life.expired()) return;
  }
}

void tPBS::StopCard() {
  if (!FApi.profi_end) return;
  for (int i = 0; i < BusyRepeats; ++i)
    if (low16(FApi.profi_end()) == 0) return;
}

void tPBS::ClearSlots(std::size_t count) {
  for (std::size_t i = 0; i < count && i < MaxSlaves; ++i) {
    T_SLAVE_RECORD& s = FSlaves[i];
    s.ReqFlags = 0;
    s.Dpv1Flags = 0;
    s.DiagValid = 0;
    s.PrmFaultCnt = 0;
    s.CfgFaultCnt = 0;
    FInitTries[i] = 0;
    // The card starts its data anew: nothing of the slot's earlier output may reach a slave again.
    FInImage[i] = {};
    FOutImage[i] = {};
    FChannelHold[i] = {};
  }
}

void tPBS::ClearSupervisionMarks() {
  FCfgPending = false;
  FDiagPending = false;
  FInitPending = false;
  FInitNext = 0;
}

// ---------------------------------------------------------------------------------------------
// Tick

void tPBS::WndProc(pf::TMessage& msg) {
  if (msg.Msg != pf::WM_TIMER) {
    pf::DefWindowProc(FWnd.handle(), msg);
    return;
  }
  try {
    Tick();
  } catch (...) {
    pf::Application::HandleException(std::current_exception());
  }
}

void tPBS::Tick() {
  const auto life = lifeToken();
  if (FStartTicks != 0) ++FStartTicks;
  ++FTick;
  ++FWaitTicks;
  if (!FRestarting && !FClosing && FRestartReq) {
    DPRestart();  // runs the message loop
    if (life.expired()) return;
    FRestartReq = false;
    if (!lineOpen()) return;
  }
  if (FCfgPending && FTick - FCfgTick > 10) {
    FCfgPending = false;
    if (FDpState == T_DP_STATE::DPST_CHECKING_SLAVES) ConfigCheckNext();
  }
  ApDoDp();
  for (std::size_t i = 0; i < SlotCount() && i < MaxSlaves; ++i) APDoParam(static_cast<uint8_t>(i));
  APDoParam(NoSlot);
  DoUserParam();
  if (life.expired() || !lineOpen()) return;  // an answer handler destroyed the driver or closed the line
  if (FDpState == T_DP_STATE::DPST_CYCLE) {
    // Ticks nested in a close or a restart open no connection that is about to be aborted.
    if (!FClosing && !FRestarting) DPV1CheckConnections();
    CheckSlaveDiagnostics();
  }
}

void tPBS::ApDoDp() {
  switch (FDpState) {
    case T_DP_STATE::DPST_DEACTIVATED: return;
    case T_DP_STATE::DPST_START:
    case T_DP_STATE::DPST_RESTART: StartSequence(); return;
    default: break;
  }
  FRxLen = static_cast<uint16_t>(FRxData.size());
  const uint16_t r = low16(FApi.profi_rcv_con_ind(&FRxBlock, FRxData.data(), &FRxLen));
  FLastResult = r;
  if (r == ResReceived) {
    if (FRxBlock.primitive == PrimConfirmation) FLastResult = GotCon();
    else if (FRxBlock.primitive == PrimIndication) FLastResult = GotInd();
  } else if (r == ResFatal) {
    FErrorLen = static_cast<uint16_t>(FErrorArea.size());
    FLastResult = low16(FApi.profi_get_data(AreaError, 0, &FErrorLen, FErrorArea.data()));
    DPResetDriver();
  }
}

// ---------------------------------------------------------------------------------------------
// Start sequence

void tPBS::StartSequence() {
  const uint16_t r = low16(FApi.profi_set_default(0, 0, 0, 0));
  FLastResult = r;
  if (r == ResStartFatal) {
    FLastResult = low16(FApi.profi_get_last_error());
    DPResetDriver();
    return;
  }
  if (r == 10 || r == 11 || r == 28) {
    DPResetDriver();
    return;
  }
  if (r != 0) return;  // the next tick tries again
  // The bound is on the card's silence: each confirmation that comes moves it on (AwaitConfirmation).
  FStartDeadline = pf::GetTickCount64() + ConfirmWaitMs;
  FApi.profi_get_serial_device_number(FSerial.data());
  FLastResult = FmbSetConfigurationReq();
  FLastResult = DPInitMasterReq();
  FLastResult = DPDownloadBusReq();
  for (std::size_t i = 0; i < MaxSlaves && FSlaveAddr[i] != FreeSlot; ++i)
    FLastResult = DPDownloadSlaveReq(static_cast<uint8_t>(i));
  FLastResult = DPIoOffsets();
  ActualizeUsifState(ModeOffline);
  const uint16_t mode = DPActParamLocReq(ModeStop);
  FLastResult = mode;
  if (FReactivate) {
    FActive = true;
    FReactivate = false;
  }
  if (mode == 0) FDpState = T_DP_STATE::DPST_START_CYCLE;
  else DPResetDriver();
}

uint16_t tPBS::SendOnce(uint8_t layer, uint8_t service, void* data) {
  T_REQ_BLOCK block{};
  block.layer = layer;
  block.service = service;
  block.primitive = PrimRequest;
  const uint16_t r = low16(FApi.profi_snd_req_res(&block, data, 0));
  if (r != 0) return r;
  return AwaitConfirmation(service);
}

// Polls for the confirmation of the service just sent. Blocks of other services are passed over.
// The wait is bounded by time, not by polls: a card may confirm a while after the request. The
// bound runs from the start of the sequence or from the last confirmation it brought, so a card
// that keeps confirming, however slowly, is waited for at every step, while one that has fallen
// silent holds the tick for one bound in all: the steps after it take a confirmation that is there
// already but do not wait for one.
uint16_t tPBS::AwaitConfirmation(uint8_t service) {
  for (;;) {
    FRxLen = static_cast<uint16_t>(FRxData.size());
    const uint16_t r = low16(FApi.profi_rcv_con_ind(&FRxBlock, FRxData.data(), &FRxLen));
    if (r != 0 && r != ResReceived) return r;
    if (r == ResReceived && FRxBlock.primitive == PrimConfirmation && FRxBlock.service == service) {
      FStartDeadline = pf::GetTickCount64() + ConfirmWaitMs;
      return static_cast<uint16_t>(FRxBlock.result);
    }
    if (pf::GetTickCount64() >= FStartDeadline) return ResNoConfirmation;
    if (r == 0) pf::Sleep(PollPauseMs);
  }
}

uint16_t tPBS::SendRepeated(T_REQ_BLOCK& block, void* data) {
  uint16_t r = ResBusy;
  for (int i = 0; i < BusyRepeats && r == ResBusy; ++i) {
    T_REQ_BLOCK b = block;
    r = low16(FApi.profi_snd_req_res(&b, data, 0));
  }
  return r;
}

uint16_t tPBS::FmbSetConfigurationReq() {
  std::array<uint8_t, 40> d{};
  d[1] = 0xFF;
  putHost16(d, 4, 12);
  putHost16(d, 6, 256);
  d[30] = 125;
  d[31] = 16;
  d[32] = 16;
  d[33] = 6;
  putHost16(d, 34, 375);
  putHost16(d, 36, 66);
  putHost16(d, 38, 64);
  return SendOnce(LayerFmb, SrvFmbSetConfiguration, d.data());
}

uint16_t tPBS::DPInitMasterReq() {
  std::array<uint8_t, 39> d{};
  d[0] = FMasteraddr;
  d[34] = FSlaveAddr[0];
  d[37] = 0xE0;
  d[38] = 0xFF;
  return SendOnce(LayerDp, SrvInitMaster, d.data());
}

uint16_t tPBS::DPDownloadBusReq() {
  std::fill(FTxData.begin(), FTxData.end(), uint8_t{0});
  putHost16(FTxData, 0, static_cast<uint16_t>(BusParaSetLen));
  FTxData[3] = BusParaStation;
  std::copy(dp_bus_para_set.begin(), dp_bus_para_set.end(), FTxData.begin() + 6);
  FTxData[6 + 2] = FMasteraddr;
  FTxData[6 + 3] = FBaudCode;
  return SendOnce(LayerDp, SrvDownload, FTxData.data());
}

uint16_t tPBS::DPDownloadSlaveReq(uint8_t slot) {
  const std::size_t len = std::min(slaveParaSetLength(FParaSets[slot]), SlaveParaSetMax);
  std::fill(FTxData.begin(), FTxData.end(), uint8_t{0});
  putHost16(FTxData, 0, static_cast<uint16_t>(len));
  FTxData[3] = FSlaveAddr[slot];
  std::copy_n(FParaSets[slot].begin(), len, FTxData.begin() + 6);
  return SendOnce(LayerDp, SrvDownload, FTxData.data());
}

uint16_t tPBS::DPIoOffsets() {
  // No offsets of an earlier start survive a failed read, also in the slots after it.
  for (std::size_t i = 0; i < MaxSlaves && FSlaveAddr[i] != FreeSlot; ++i) FIoInfo[i] = {};
  uint16_t result = 0;
  for (std::size_t i = 0; i < MaxSlaves && FSlaveAddr[i] != FreeSlot; ++i) {
    std::array<uint8_t, 2> d{6, FSlaveAddr[i]};
    T_REQ_BLOCK block{};
    block.layer = LayerDp;
    block.service = SrvIoOffsets;
    const uint16_t sent = low16(FApi.profi_snd_req_res(&block, d.data(), 0));
    if (sent != 0) {
      result = sent;
      continue;
    }
    const uint16_t con = AwaitConfirmation(SrvIoOffsets);
    if (con != 0) return con;
    const std::span<const uint8_t> rx(FRxData);
    FIoInfo[i].InOffset = getHost16(rx, 6);
    FIoInfo[i].OutOffset = getHost16(rx, 8);
    FIoInfo[i].InLen = FRxData[10];
    FIoInfo[i].OutLen = FRxData[11];
    result = 0;
  }
  return result;
}

uint16_t tPBS::DPActParamLocReq(uint8_t mode) {
  std::array<uint8_t, 3> d{0, 0x80, mode};
  T_REQ_BLOCK block{};
  block.layer = LayerDp;
  block.service = SrvActParamLoc;
  return SendRepeated(block, d.data());
}

// ---------------------------------------------------------------------------------------------
// Received blocks and the mode

uint16_t tPBS::GotCon() {
  const bool positive = FRxBlock.result == 0;
  const bool operate = FUsifState == ModeOperate;
  switch (FRxBlock.service) {
    case SrvActParamLoc:
      if (!positive) return getHost16(std::span<const uint8_t>(FRxData), 0);
      switch (FUsifState) {
        case ModeOffline:
          ActualizeUsifState(ModeStop);
          DPActParamLocReq(ModeClear);
          break;
        case ModeStop:
          ActualizeUsifState(ModeClear);
          DPActParamLocReq(ModeOperate);
          break;
        case ModeClear:
          ActualizeUsifState(ModeOperate);
          DiagRetryAtOperate();
          break;
        default: break;
      }
      return 0;
    case SrvSlaveDiag:
      if (positive) {
        DPGetSlaveDiagIndCon();
        FDiagPending = false;
        if (getHost16(std::span<const uint8_t>(FRxData), 4) != 0) {
          FDiagPending = true;
          DPGetSlaveDiagReq();
        }
      }
      return 0;
    case SrvGetConfig:
      if (positive && operate) DpGetConfigConPos();
      return 0;
    case SrvDpv1Initiate:
      if (operate) DPV1GetInitiateCon(FRxBlock.result, FRxBlock.reference);
      return 0;
    case SrvDpv1DataTransport:
      if (operate) DPV1DataTransportCon(FRxBlock.reference, FRxBlock.result);
      return 0;
    default: return 0;
  }
}

uint16_t tPBS::GotInd() {
  switch (FRxBlock.service) {
    case SrvActParamLoc:
      ActualizeUsifState(FRxData[2]);
      if (FUsifState == ModeStop) DPActParamLocReq(ModeClear);
      else if (FUsifState == ModeClear) DPActParamLocReq(ModeOperate);
      return 0;
    case SrvSlaveDiag:
      DPGetSlaveDiagIndCon();
      if (getHost16(std::span<const uint8_t>(FRxData), 4) != 0 && !FDiagPending) {
        if (DPGetSlaveDiagReq() == 0) FDiagPending = true;
        else FDiagFailed = true;
      }
      return 0;
    case SrvDpv1Abort: DPV1GetAbortInd(FRxBlock.reference); return 0;
    default: return 0;
  }
}

void tPBS::ActualizeUsifState(uint8_t mode) {
  FUsifState = mode;
  if (mode == ModeOperate && FDpState == T_DP_STATE::DPST_START_CYCLE) FDpState = T_DP_STATE::DPST_CYCLE;
  else if (mode != ModeOperate && FDpState == T_DP_STATE::DPST_CYCLE) FDpState = T_DP_STATE::DPST_START_CYCLE;
}

// ---------------------------------------------------------------------------------------------
// Reset and restart

void tPBS::DPResetDriver() {
  ActualizeUsifState(ModeOffline);
  ClearSlots(SlotCount());
  // A request that was running still gets its one answer: the time-out.
  EndRunningRequestByTimeout();
  ClearSupervisionMarks();
  FDpState = T_DP_STATE::DPST_START;
  StopCard();
}

void tPBS::DPRestart() {
  FRestarting = true;
  if (FActive) {
    FActive = false;
    FReactivate = true;
  }
  const auto life = lifeToken();
  WaitWhileRequestRuns();
  if (life.expired()) return;
  if (lineOpen()) AbortAllConnections();
  if (life.expired()) return;
  if (!lineOpen()) {  // closed from inside one of the waits
    FRestarting = false;
    return;
  }
  StopCard();
  ActualizeUsifState(ModeOffline);
  ClearSlots(SlotCount());
  // The answer of a blocking call that its caller has not collected yet stays.
  if (FReqState == T_USER_PARAM_STATE::UPST_Running) FReqState = T_USER_PARAM_STATE::UPST_Idle;
  ClearSupervisionMarks();
  FDpState = T_DP_STATE::DPST_RESTART;
  FRestarting = false;
}

}  // namespace zov
