#include "protocol/selector/ProtSel.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/PropertyTable.h"
#include "protocol/ansi/Ansi.h"
#include "protocol/can/Can.h"
#include "protocol/common/Offline.h"
#include "protocol/ibs/Ibs.h"
#include "protocol/ip/Ip.h"
#include "protocol/pbs/Pbs.h"
#include "protocol/qbx7/Qbx7.h"

namespace zov {

namespace {

bool validAddress(int32_t InvAdr) { return InvAdr >= 0 && InvAdr <= MaxInverterAddress; }

}  // namespace

template <class T>
T* TProtSel::CreateDriver(const char* name) {
  T* drv = CreateComponent<T>();
  // The binding knows its driver: the answer's protocol needs no look-up of the sender's class.
  drv->setOnRspAvail([this, drv](platform::TComponent*, TRecTel Tel) { RspReceived(*drv, Tel); });
  drv->setOnReqAvail([this](platform::TComponent* Sender, TRecTel Tel) { ReqReceived(Sender, Tel); });
  drv->setName(name);
  return drv;
}

TProtSel::TProtSel(platform::TComponent* AOwner) : TComponent(AOwner) {
  FSlotsOf[static_cast<std::size_t>(KeyOf({}))] = ~uint64_t{0};  // every slot holds (prOffline, 0)
  fQbx7 = CreateDriver<tQbx7>("fQbx7");
  fAnsi = CreateDriver<TAnsi>("fAnsi");
  fIbs = CreateDriver<tIbs>("fIbs");
  fIp = CreateDriver<TIp>("fIp");
  fCan = CreateDriver<TCan>("fCan");
  fPbs = CreateDriver<tPBS>("fPbs");
  fOffline = CreateDriver<tOffline>("fOffline");
  fOffline->setTimeOut(10);

  // Each property object starts from its driver's settings, written through its own writers.
  FQbx7 = std::make_unique<TSerialProp>(fQbx7);
  FQbx7->setBaudrate(fQbx7->getBaudrate());
  FQbx7->setComport(fQbx7->getComport());
  FQbx7->setTimeOut(fQbx7->getTimeOut());
  FQbx7->setSendSlow(fQbx7->getSendslow());
  FAnsi = std::make_unique<TAnsiProp>(fAnsi);
  FAnsi->setBaudrate(fAnsi->getBaudrate());
  FAnsi->setComport(fAnsi->getComport());
  FAnsi->setTimeOut(fAnsi->getTimeOut());
  FAnsi->setSendSlow(fAnsi->getSendslow());
  FAnsi->setModemCMD(fAnsi->getModemCMD());
  FIBS = std::make_unique<TIBSProp>(fIbs);
  FIBS->setTimeOut(fIbs->getTimeOut());
  FIBS->setCardNo(fIbs->getCardNo());
  FIp = std::make_unique<TIPProp>(fIp);
  FIp->setTimeOut(fIp->getTimeOut());
  FIp->setIpAddress(fIp->getIpAddress());
  FIp->setIpPort(fIp->getIpPort());
  FIp->setUDP(fIp->getUDP());
  FCan = std::make_unique<TCanProp>(fCan);
  FCan->setTimeOut(fCan->getTimeOut());
  FCan->setBaudRate(fCan->getBaudRate());
  FCan->setCardId(fCan->getCardId());
  FCan->setWaitTout(fCan->getWaitTout());
  FPBS = std::make_unique<TPbsProp>(fPbs);
  FPBS->setTimeOut(fPbs->getTimeOut());
  FPBS->setBaudRate(fPbs->getBaudRate());
  FPBS->setMasterAddr(fPbs->getMasterAddr());

  fOffline->OpenLine();
  OnRspAvail = nullptr;
  OnReqAvail = nullptr;
  FInvProt.fill(TProt::prOffline);
  FReqPos = 0;
}

TProtSel::~TProtSel() {
  // Closing a line may run the message loop; what other drivers deliver meanwhile is dropped.
  FDestroying = true;
  const auto release = [this](auto*& drv) {
    FreeComponent(drv);
    drv = nullptr;
  };
  release(fQbx7);
  release(fAnsi);
  release(fIbs);
  release(fIp);
  release(fCan);
  release(fPbs);
  release(fOffline);
  FQbx7.reset();
  FAnsi.reset();
  FIBS.reset();
  FIp.reset();
  FCan.reset();
  FPBS.reset();
}

const platform::PropertyTable* TProtSel::Properties() const {
  using T = TProtSel;
  static const platform::PropertyTable table =
      platform::PropertyTableBuilder<T>("TProtSel", nullptr)
          .Object("Ansi", "TAnsiProp", [](T& s) { return &s.Ansi(); })
          .Object("Qbx7", "TSerialProp", [](T& s) { return &s.Qbx7(); })
          .Object("IBS", "TIBSProp", [](T& s) { return &s.IBS(); })
          .Object("Ip", "TIPProp", [](T& s) { return &s.Ip(); })
          .Object("Can", "TCanProp", [](T& s) { return &s.Can(); })
          .Object("PBS", "TPbsProp", [](T& s) { return &s.PBS(); })
          .Integer("RetryCnt", &T::getRetryCnt, &T::setRetryCnt)
          .Event<tOnReq>("OnReqAvail", "tOnReq", &T::OnReqAvail, [](T& s, tOnReq e) { s.OnReqAvail = std::move(e); })
          .Event<tOnRsp>("OnRspAvail", "tOnRsp", &T::OnRspAvail, [](T& s, tOnRsp e) { s.OnRspAvail = std::move(e); })
          .Build();
  return &table;
}

std::string TProtSel::getVersion() const { return "Protocol Selector\r\nVersion: 1.5\r\nDate: 13.12.2002"; }

tCustomZovProt* TProtSel::Driver(TProt Prot) const {
  switch (Prot) {
    case TProt::prOffline: return fOffline;
    case TProt::prANSI: return fAnsi;
    case TProt::prQBX7: return fQbx7;
    case TProt::prIBS: return fIbs;
    case TProt::prIP: return fIp;
    case TProt::prCAN: return fCan;
    case TProt::prPBS: return fPbs;
  }
  return nullptr;  // a value above 6
}

tCustomZovProt& TProtSel::AssignedProt(int32_t InvAdr) {
  if (!validAddress(InvAdr)) return *fOffline;
  tCustomZovProt* drv = Driver(FInvProt[static_cast<std::size_t>(InvAdr)]);
  if (!drv || !drv->getActiveState()) return *fOffline;
  return *drv;
}

TProt TProtSel::getInvProt(int32_t InvAdr) const {
  return validAddress(InvAdr) ? FInvProt[static_cast<std::size_t>(InvAdr)] : TProt::prOffline;
}

TProt TProtSel::getActInvProt(int32_t InvAdr) {
  if (&AssignedProt(InvAdr) == fOffline) return TProt::prOffline;
  return FInvProt[static_cast<std::size_t>(InvAdr)];
}

void TProtSel::setInvProt(int32_t InvAdr, TProt Prot) {
  if (!validAddress(InvAdr)) return;
  TProt& stored = FInvProt[static_cast<std::size_t>(InvAdr)];
  if (Prot == stored && Prot == getActInvProt(InvAdr)) return;
  // Inside a running line update (a handler run while a line opens or closes), the same assignment
  // again changes nothing that update does not already act on; asking it for another pass, with
  // another wait for the line, would let a handler that re-asserts keep it from ever ending.
  if (FUpdating && Prot == stored) return;
  stored = Prot;
  UpdateProtCfg();
}

void TProtSel::UpdateProtCfg() {
  // Opening and closing may run the message loop, where a handler may assign protocols again. Such
  // a nested call only marks the configuration for another pass of the one running, so that no
  // driver is opened or closed inside its own OpenLine or CloseLine.
  if (FUpdating) {
    FUpdateAgain = true;
    return;
  }
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(FUpdating);
  do {
    FUpdateAgain = false;
    ConfigureLines();
  } while (FUpdateAgain && !FDestroying);
}

void TProtSel::ConfigureLines() {
  // Each step looks at the assignments as they stand when it is taken.
  const auto used = [this](TProt p) {
    for (TProt q : FInvProt)
      if (q == p) return true;
    return false;
  };
  static constexpr std::array kCloseOrder{TProt::prANSI, TProt::prQBX7, TProt::prIBS,
                                          TProt::prIP,   TProt::prCAN,  TProt::prPBS};
  for (TProt p : kCloseOrder) {
    tCustomZovProt* drv = Driver(p);
    if (drv && !used(p)) drv->CloseLine();
  }
  static constexpr std::array kOpenOrder{TProt::prANSI, TProt::prQBX7, TProt::prIBS, TProt::prIP, TProt::prCAN};
  for (TProt p : kOpenOrder) {
    tCustomZovProt* drv = Driver(p);
    if (drv && used(p) && !drv->getActiveState()) drv->OpenLine();
  }
  if (used(TProt::prPBS)) UpdatePbsCfg();
}

// The Profibus line opens with the list of its slaves: it stays open while its list names exactly the
// addresses that hold prPBS, and is otherwise closed, given the new list and opened again.
void TProtSel::UpdatePbsCfg() {
  const auto holdsPbs = [this](int32_t a) { return FInvProt[static_cast<std::size_t>(a)] == TProt::prPBS; };
  std::vector<std::string> list;
  if (fPbs->getActiveState()) {
    list = fPbs->getSlaveList();
    const auto n = std::count_if(FInvProt.begin(), FInvProt.end(), [](TProt p) { return p == TProt::prPBS; });
    const bool matches = static_cast<std::size_t>(n) == list.size() &&
                         std::none_of(list.begin(), list.end(), [&](const std::string& entry) {
                           int32_t a = 0;
                           const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), a);
                           const bool names = ec == std::errc{} && end == entry.data() + entry.size() && validAddress(a);
                           return names && !holdsPbs(a);
                         });
    if (matches) return;
  }
  fPbs->CloseLine();
  // Built after the close, which runs the message loop: the list holds the addresses as they are now.
  list.clear();
  for (int32_t a = 0; a <= MaxInverterAddress; ++a)
    if (holdsPbs(a)) list.push_back(std::to_string(a));
  if (list.empty()) return;  // a handler run by the close withdrew the last one
  fPbs->SetSlaveList(list);
  fPbs->OpenLine();
}

int TProtSel::KeyOf(TReqSlot slot) {
  const auto p = static_cast<int>(slot.Prot);
  if (p > static_cast<int>(TProt::prPBS) || slot.ReqId < 0 || slot.ReqId >= IndexedIds) return -1;
  return p * IndexedIds + slot.ReqId;
}

void TProtSel::SetSlot(std::size_t index, TReqSlot value) {
  const uint64_t bit = uint64_t{1} << index;
  const int oldKey = KeyOf(FReqSlots[index]);
  (oldKey < 0 ? FOtherSlots : FSlotsOf[static_cast<std::size_t>(oldKey)]) &= ~bit;
  FReqSlots[index] = value;
  const int newKey = KeyOf(value);
  (newKey < 0 ? FOtherSlots : FSlotsOf[static_cast<std::size_t>(newKey)]) |= bit;
}

int TProtSel::FindSlot(TProt Prot, int32_t ReqId) const {
  const int key = KeyOf({Prot, ReqId});
  if (key >= 0) {
    const uint64_t holders = FSlotsOf[static_cast<std::size_t>(key)];
    return holders ? std::countr_zero(holders) : -1;  // the lowest index is the first in order
  }
  for (uint64_t rest = FOtherSlots; rest; rest &= rest - 1) {
    const int i = std::countr_zero(rest);
    if (FReqSlots[static_cast<std::size_t>(i)].Prot == Prot && FReqSlots[static_cast<std::size_t>(i)].ReqId == ReqId)
      return i;
  }
  return -1;
}

int32_t TProtSel::TakeSlot(int32_t InvAdr, int32_t DriverResult) {
  if (DriverResult < 0) return DriverResult;
  SetSlot(static_cast<std::size_t>(FReqPos), {getActInvProt(InvAdr), DriverResult});
  ++FReqPos;
  const int32_t slot = FReqPos;
  if (FReqPos > SlotCount - 1) FReqPos = 0;
  return slot;
}

int32_t TProtSel::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  const TServRec rec = ServRec;
  return TakeSlot(InvAdr, AssignedProt(InvAdr).SendRdReq(InvAdr, Service, rec));
}

int32_t TProtSel::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  const TServRec rec = ServRec;
  return TakeSlot(InvAdr, AssignedProt(InvAdr).SendWrReq(InvAdr, Service, rec));
}

// The record is copied: the caller's may live in memory that a handler run by the wait frees.
int32_t TProtSel::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  const TServRec rec = ServRec;
  return AssignedProt(InvAdr).WaitRdReq(InvAdr, Service, rec, Tel);
}

int32_t TProtSel::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  const TServRec rec = ServRec;
  return AssignedProt(InvAdr).WaitWrReq(InvAdr, Service, rec, Tel);
}

int32_t TProtSel::SendRdRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec) {
  const TServRec rec = ServRec;
  return AssignedProt(InvAdr).SendRdRsp(InvAdr, ReqId, Service, Status, rec);
}

int32_t TProtSel::SendWrRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec) {
  const TServRec rec = ServRec;
  return AssignedProt(InvAdr).SendWrRsp(InvAdr, ReqId, Service, Status, rec);
}

void TProtSel::setRetryCnt(int32_t value) {
  if (value < 0 || value > 49) return;
  RetryCnt = value;
  for (tCustomZovProt* drv : {Driver(TProt::prANSI), Driver(TProt::prQBX7), Driver(TProt::prIBS),
                              Driver(TProt::prIP), Driver(TProt::prCAN), Driver(TProt::prPBS)})
    if (drv) drv->setRetryCnt(value);
}

void TProtSel::RspReceived(tCustomZovProt& Sender, TRecTel& Tel) {
  if (FDestroying) return;
  const int i = FindSlot(Sender.getProtType(), Tel.ReqId);
  if (i >= 0) {
    SetSlot(static_cast<std::size_t>(i), {TProt::prOffline, -1});
    Tel.ReqId = i + 1;
  }
  platform::RaiseEvent(OnRspAvail, this, Tel);
}

void TProtSel::ReqReceived(platform::TComponent*, TRecTel Tel) {
  if (FDestroying) return;
  platform::RaiseEvent(OnReqAvail, this, Tel);
}

}  // namespace zov
