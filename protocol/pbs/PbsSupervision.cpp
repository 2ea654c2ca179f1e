// tPBS: supervision of the slaves: diagnosis, the active rule, the configuration check and the DPV1
// connections.
#include "protocol/pbs/Pbs.h"

#include <algorithm>

namespace zov {

namespace pf = platform;
using namespace papi;

namespace {
constexpr uint8_t CfgFaultBit = 0x04;
constexpr uint8_t PrmFaultBit = 0x40;
constexpr uint8_t StationErrorBits = 0x7F;
constexpr int FaultTicks = 3;  // consecutive checks a fault may persist before it counts
}  // namespace

bool tPBS::CheckIfSlaveActive(uint8_t slot) const {
  if (slot >= MaxSlaves) return false;
  const T_SLAVE_RECORD& s = FSlaves[slot];
  return s.DiagValid != 0 && s.DiagData[3] == FMasteraddr && (s.DiagData[0] & StationErrorBits) == 0;
}

uint16_t tPBS::DPGetSlaveDiagReq() {
  T_REQ_BLOCK block{};
  block.layer = LayerDp;
  block.service = SrvSlaveDiag;
  return SendRepeated(block, &block);
}

void tPBS::DPGetSlaveDiagIndCon() {
  const uint8_t slot = FindSlaveIndex(FRxData[2]);
  if (slot == NoSlot || slot >= SlotCount()) return;
  T_SLAVE_RECORD& s = FSlaves[slot];
  std::copy_n(FRxData.begin() + 8, s.DiagData.size(), s.DiagData.begin());
  s.DiagValid = 0xFF;
}

void tPBS::DiagRetryAtOperate() {
  if (!FDiagFailed || FDiagPending) return;
  if (DPGetSlaveDiagReq() == 0) {
    FDiagPending = true;
    FDiagFailed = false;
  }
}

T_DiagResult tPBS::DPAnalyzeSlaveDiagData(uint8_t slot) {
  T_SLAVE_RECORD& s = FSlaves[slot];
  T_DiagResult result = T_DiagResult::DiagRes_No;
  if (s.DiagData[0] & CfgFaultBit) {
    if (++s.CfgFaultCnt > FaultTicks) result = T_DiagResult::DiagRes_CfgFault;
  } else {
    s.CfgFaultCnt = 0;
  }
  const auto ident = static_cast<uint16_t>(s.DiagData[4] << 8 | s.DiagData[5]);
  if (isAcceptedIdent(ident)) {
    if (s.DiagData[0] & PrmFaultBit) {
      FParaSets[slot][SlaveParaIdentAt] = s.DiagData[4];
      FParaSets[slot][SlaveParaIdentAt + 1] = s.DiagData[5];
      if (++s.PrmFaultCnt > FaultTicks) result = T_DiagResult::DiagRes_PrmFault;
    } else {
      s.PrmFaultCnt = 0;
    }
  }
  return result;
}

uint16_t tPBS::CheckSlaveDiagnostics() {
  bool fault = false;
  for (std::size_t i = 0; i < SlotCount() && i < MaxSlaves; ++i) {
    const auto slot = static_cast<uint8_t>(i);
    if (FSlaves[slot].DiagValid == 0) return 0;
    if (DPAnalyzeSlaveDiagData(slot) != T_DiagResult::DiagRes_No) {
      FParaSets[slot][SlaveParaIdentAt] = FSlaves[slot].DiagData[4];
      FParaSets[slot][SlaveParaIdentAt + 1] = FSlaves[slot].DiagData[5];
      fault = true;
    }
  }
  if (fault && !FCfgPending) {
    FCfgIndex = 0;
    FDpState = T_DP_STATE::DPST_CHECKING_SLAVES;
    DpGetConfigReq(0);
  }
  return 0;
}

uint16_t tPBS::DpGetConfigReq(uint8_t slot) {
  std::array<uint8_t, 1> d{FSlaveAddr[slot]};
  T_REQ_BLOCK block{};
  block.layer = LayerDp;
  block.service = SrvGetConfig;
  const uint16_t r = SendRepeated(block, d.data());
  FCfgIndex = slot;
  FCfgPending = true;
  FCfgTick = FTick;
  return r;
}

void tPBS::DpGetConfigConPos() {
  // A confirmation whose request has already timed out would be taken for the next slot's.
  if (!FCfgPending) return;
  FCfgPending = false;
  const std::span<const uint8_t> d(FRxData);
  const bool valid = (d[0] | d[1] << 8) == 0;
  const bool standardShape = d[4] == 0x00 && d[5] == 0x05 && d[6] == 0xB7 && (d[7] & 0xF0) == 0xA0 &&
                             (d[8] & 0xF0) == 0x90;
  if (valid && standardShape && FCfgIndex < SlotCount()) {
    std::copy_n(d.begin() + 4, 2, FIdent.CfgLen);
    std::copy_n(d.begin() + 6, 3, FIdent.Cfg);
    FIdent.IdentNumber[0] = FSlaves[FCfgIndex].DiagData[4];
    FIdent.IdentNumber[1] = FSlaves[FCfgIndex].DiagData[5];
    DPGenerateSlaveParaSet(FIdent, FParaSets[FCfgIndex]);
  }
  if (FDpState == T_DP_STATE::DPST_CHECKING_SLAVES) ConfigCheckNext();
}

void tPBS::ConfigCheckNext() {
  if (FCfgIndex + 1u >= SlotCount()) {
    FRestartReq = true;
    return;
  }
  ++FCfgIndex;
  DpGetConfigReq(FCfgIndex);
}

namespace {
bool wantsConnection(const T_SLAVE_RECORD& s) {
  const auto ident = static_cast<uint16_t>(s.DiagData[4] << 8 | s.DiagData[5]);
  return ident == PbsDefaultIdent && !(s.Dpv1Flags & tPBS::Dpv1Up);
}
}  // namespace

uint16_t tPBS::DPV1CheckConnections() {
  if (FInitPending) return 0;
  const uint8_t slot = NextInitiateSlot();
  return slot == NoSlot ? 0 : DPV1InitiateReq(slot);
}

// The first active slave of the default ident without its connection, searched from the slot after
// the last Initiate: a slave that keeps refusing its Initiate leaves the others their turn.
uint8_t tPBS::NextInitiateSlot() const {
  const std::size_t n = std::min(SlotCount(), MaxSlaves);
  for (std::size_t k = 0; k < n; ++k) {
    const auto slot = static_cast<uint8_t>((FInitNext + k) % n);
    if (CheckIfSlaveActive(slot) && wantsConnection(FSlaves[slot])) return slot;
  }
  return NoSlot;
}

// While the line opens: a slave's first Initiate is outstanding (for at most InitWaitTicks), or an
// active slave of the default ident has had no Initiate yet, whichever slot's Initiate is
// outstanding meanwhile. A slave that refuses does not hold the opening.
bool tPBS::Dpv1ConnectionsComing() const {
  if (FDpState != T_DP_STATE::DPST_CYCLE) return false;  // no connections are made below Operate
  if (FInitPending) {
    if (FTick - FInitTick > InitWaitTicks) return false;  // it holds every further Initiate
    if (FInitTries[FInitSlot] == 1) return true;
  }
  for (std::size_t i = 0; i < SlotCount() && i < MaxSlaves; ++i)
    if (FInitTries[i] == 0 && CheckIfSlaveActive(static_cast<uint8_t>(i)) && wantsConnection(FSlaves[i])) return true;
  return false;
}

uint16_t tPBS::DPV1InitiateReq(uint8_t slot) {
  std::fill(FTxData.begin(), FTxData.end(), uint8_t{0});
  FTxData[0] = FSlaveAddr[slot];
  FTxData[4] = static_cast<uint8_t>(FInitTimeout);
  FTxData[5] = static_cast<uint8_t>(FInitTimeout >> 8);
  FTxData[6] = 1;
  FTxData[13] = 2;
  FTxData[15] = 2;
  T_REQ_BLOCK block{};
  block.reference = slot;
  block.layer = LayerDp;
  block.service = SrvDpv1Initiate;
  const uint16_t r = SendRepeated(block, FTxData.data());
  if (FInitTries[slot] < 2) ++FInitTries[slot];
  FInitNext = static_cast<uint8_t>(slot + 1);
  if (r == 0) {
    FInitPending = true;
    FInitSlot = slot;
    FInitTick = FTick;
  }
  return r;
}

uint16_t tPBS::DPV1GetInitiateCon(int16_t result, uint16_t reference) {
  const bool listed = reference < SlotCount() && reference < MaxSlaves;
  // A positive confirmation for a slot of the table: the card holds that connection, also when an
  // abort indication of another slave has already ended the wait for it.
  if (result == 0 && listed) FSlaves[reference].Dpv1Flags |= Dpv1Up;
  // Only the answer to the Initiate outstanding ends the wait for it.
  if (FInitPending && reference == FInitSlot) FInitPending = false;
  return 0;
}

uint16_t tPBS::DPV1AbortReq(uint8_t slot) {
  std::fill(FTxData.begin(), FTxData.end(), uint8_t{0});
  FTxData[1] = 0x80;
  T_REQ_BLOCK block{};
  block.reference = slot;
  block.layer = LayerDp;
  block.service = SrvDpv1Abort;
  return SendRepeated(block, FTxData.data());
}

void tPBS::DPV1GetAbortInd(uint16_t reference) {
  if (reference < SlotCount() && reference < MaxSlaves) FSlaves[reference].Dpv1Flags &= static_cast<uint8_t>(~Dpv1Up);
  FInitPending = false;
}

uint16_t tPBS::AbortAllConnections() {
  bool aborted = false;
  for (std::size_t i = 0; i < SlotCount() && i < MaxSlaves; ++i) {
    if (!(FSlaves[i].Dpv1Flags & Dpv1Up)) continue;
    DPV1AbortReq(static_cast<uint8_t>(i));
    FSlaves[i].Dpv1Flags = 0;
    aborted = true;
  }
  if (aborted) Wait(10);
  return 0;
}

void tPBS::Wait(int32_t ticks) {
  const auto life = lifeToken();
  FWaitTicks = 0;
  while (FWaitTicks < ticks && lineOpen()) {
    pf::loop::HandleMessage();
    if (life.expired()) return;
  }
}

}  // namespace zov
