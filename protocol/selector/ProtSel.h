#pragma once
// The protocol selector: owns one driver per protocol and a property object for each protocol's
// settings, keeps the protocol of each inverter address 0..239, opens the lines some address uses
// and closes the others, routes each request to the driver of its address, and hands out its own
// request handles (slots 1..64) for asynchronous requests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Component.h"
#include "protocol/common/CustomZovProt.h"
#include "protocol/common/Events.h"
#include "protocol/common/Types.h"
#include "protocol/selector/AnsiProp.h"
#include "protocol/selector/CanProp.h"
#include "protocol/selector/IBSProp.h"
#include "protocol/selector/IPProp.h"
#include "protocol/selector/PbsProp.h"
#include "protocol/selector/SerialProp.h"

namespace zov {

class TAnsi;
class tQbx7;
class TIp;
class TCan;
class tOffline;
class tIbs;
class tPBS;

class TProtSel : public platform::TComponent {
 public:
  static constexpr int32_t SlotCount = 64;

  // A pending asynchronous request: the protocol that took it and the driver's id.
  struct TReqSlot {
    TProt Prot = TProt::prOffline;
    int32_t ReqId = 0;
  };

  explicit TProtSel(platform::TComponent* AOwner);
  ~TProtSel() override;
  const char* ClassName() const override { return "TProtSel"; }
  const platform::PropertyTable* Properties() const override;

  void setInvProt(int32_t InvAdr, TProt Prot);
  TProt getInvProt(int32_t InvAdr) const;
  TProt getActInvProt(int32_t InvAdr);

  // Slot number 1..64, or the driver's negative code.
  int32_t SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  // Blocking: the chosen driver's own wait; no slot, no event.
  int32_t WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel);
  int32_t WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel);
  // Answers to requests from an inverter.
  int32_t SendRdRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec);
  int32_t SendWrRsp(int32_t InvAdr, int32_t ReqId, int32_t Service, int32_t Status, const TServRec& ServRec);

  // 0..49 is stored and given to every protocol driver; anything else is ignored.
  void setRetryCnt(int32_t value);
  int32_t getRetryCnt() const { return RetryCnt; }
  std::string getVersion() const;

  // The property objects: created with the selector and never replaced.
  TSerialProp& Qbx7() { return *FQbx7; }
  TAnsiProp& Ansi() { return *FAnsi; }
  TIBSProp& IBS() { return *FIBS; }
  TIPProp& Ip() { return *FIp; }
  TCanProp& Can() { return *FCan; }
  TPbsProp& PBS() { return *FPBS; }
  // Assigning another object changes nothing.
  void setAnsiProp(const TAnsiProp*) {}
  void setSerialProp(const TSerialProp*) {}
  void setIbsProp(const TIBSProp*) {}
  void setIPProp(const TIPProp*) {}
  void setCanProp(const TCanProp*) {}
  void setPbsProp(const TPbsProp*) {}

  // Raised with the selector as sender; an answer carries its slot number in ReqId.
  tOnRsp OnRspAvail;
  tOnReq OnReqAvail;

  // The driver that serves an address now: its protocol's, or the offline driver when the address
  // is outside 0..239, offline, of an unknown protocol, or on a line that is not open.
  tCustomZovProt& AssignedProt(int32_t InvAdr);
  // The owned driver of a protocol (the offline driver for prOffline); nullptr for a value above 6.
  tCustomZovProt* Driver(TProt Prot) const;
  const TReqSlot& Slot(int32_t index) const { return FReqSlots.at(static_cast<std::size_t>(index)); }

 private:
  void UpdateProtCfg();
  void ConfigureLines();
  void UpdatePbsCfg();
  // Tel is the copy that the driver's event was given.
  void RspReceived(tCustomZovProt& Sender, TRecTel& Tel);
  void ReqReceived(platform::TComponent* Sender, TRecTel Tel);
  int32_t TakeSlot(int32_t InvAdr, int32_t DriverResult);
  void SetSlot(std::size_t index, TReqSlot value);
  // Index of the first slot that holds (Prot, ReqId), or -1.
  int FindSlot(TProt Prot, int32_t ReqId) const;
  template <class T>
  T* CreateDriver(const char* name);

  std::unique_ptr<TSerialProp> FQbx7;
  std::unique_ptr<TAnsiProp> FAnsi;
  std::unique_ptr<TIBSProp> FIBS;
  std::unique_ptr<TIPProp> FIp;
  std::unique_ptr<TCanProp> FCan;
  std::unique_ptr<TPbsProp> FPBS;
  int32_t RetryCnt = 0;

  // Owned components (the selector frees them); nulled as they go.
  tQbx7* fQbx7 = nullptr;
  TAnsi* fAnsi = nullptr;
  tIbs* fIbs = nullptr;
  TIp* fIp = nullptr;
  TCan* fCan = nullptr;
  tPBS* fPbs = nullptr;
  tOffline* fOffline = nullptr;

  int32_t FReqPos = 0;
  std::array<TReqSlot, SlotCount> FReqSlots{};
  // An answer finds its slot without a scan: for each (protocol, id) that drivers hand out, the set
  // of slots holding it (bit i: slot index i); slots holding any other pair are in FOtherSlots.
  static constexpr int32_t IndexedIds = 16;  // ids 0..15
  std::array<uint64_t, 7 * IndexedIds> FSlotsOf{};
  uint64_t FOtherSlots = 0;
  static int KeyOf(TReqSlot slot);
  std::array<TProt, InverterCount> FInvProt{};
  // Set while the destructor frees the drivers: answers that arrive then are dropped.
  bool FDestroying = false;
  // UpdateProtCfg is running; a call made meanwhile asks it for another pass.
  bool FUpdating = false;
  bool FUpdateAgain = false;
};

}  // namespace zov
