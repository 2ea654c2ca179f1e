#pragma once
// CAN driver: CANopen through a CAN interface library loaded at run time ("nican.DLL").
//
// Inverter address a is CANopen node a + 1. Service -1 and service 13 variable access are expedited
// SDO transfers, service 13 also node guarding and NMT, services 16, 17, 48 and 49 the first receive
// and transmit PDO; every other service is a QBX7 telegram carried in chunks on COB-ID 0x7EB (the
// tunnel, CanTunnel.cpp). One request at a time; timer 1 of the hidden window is restarted with
// every frame written. The library's notification callback only posts WM_USER+100 to the window;
// frames are read and evaluated in the window's thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/MessageLoop.h"
#include "protocol/common/BlockingWait.h"
#include "protocol/common/CustomZovProt.h"
#include "protocol/can/NiCanApi.h"

namespace zov {

// One CAN object of the interface, opened for one COB-ID.
struct TCanObject {
  int32_t FKey = 0;      // COB-ID - 0x581: the key by which the evaluation finds a request's object
  int32_t FCobId = 0;
  NcHandle FObjHandle = 0;
};

class TCan : public tCustomZovProt, public BlockingWait {
 public:
  static constexpr uint32_t WM_CANDATA = platform::WM_USER + 100;
  static constexpr const char* LibraryName = "nican.DLL";
  // Node ids 1..127 exist on CANopen: inverter addresses 0..126.
  static constexpr int32_t MaxCanInvAdr = 126;
  static constexpr int32_t TunnelCobId = 0x7EB;
  static constexpr int32_t HeldResult = -1001;  // FCurService while a result waits for the timer

  explicit TCan(platform::TComponent* AOwner);
  ~TCan() override;
  const char* ClassName() const override { return "TCan"; }
  const platform::PropertyTable* Properties() const override;

  void setTimeOut(int32_t ms) override { FTimeOut = ms; }
  void setOnReqAvail(tOnReq) override {}
  void setOnRspAvail(tOnRsp event) override { FOnRspAvail = std::move(event); }
  int32_t getTimeOut() override { return FTimeOut; }
  std::string getVersion() override;
  TProt getProtType() override { return TProt::prCAN; }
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

  // Published settings; BaudRate, CardId and WaitTout are taken only while the line is closed.
  void setBaudRate(TCanBaudRate value);
  TCanBaudRate getBaudRate() const { return FBaudRate; }
  void setCardId(const std::string& value);
  const std::string& getCardId() const { return FCardId; }
  void setWaitTout(bool value);
  bool getWaitTout() const { return FWaitTout; }
  void setVersion(const std::string&) {}

  std::size_t objectCount() const { return FObjects.size(); }

 private:
  // The interface library's entry points.
  struct NcApi {
    NcConfigFn ncConfig = nullptr;
    NcOpenObjectFn ncOpenObject = nullptr;
    NcCloseObjectFn ncCloseObject = nullptr;
    NcReadFn ncRead = nullptr;
    NcWriteFn ncWrite = nullptr;
    NcGetAttributeFn ncGetAttribute = nullptr;
    NcActionFn ncAction = nullptr;
    NcCreateNotificationFn ncCreateNotification = nullptr;
    NcResetFn ncReset = nullptr;
  };
  // What the evaluation made of a frame of a tunnelled request.
  enum class TunnelStep { NotTaken, Ended };

  bool BindEntryPoints();
  bool OpenInterface();
  int32_t SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t PrepareRead(int32_t a, int32_t Service, TServRec& rec, std::size_t& objIndex);
  int32_t PrepareWrite(int32_t a, int32_t Service, TServRec& rec, std::size_t& objIndex, bool& keep);
  std::size_t CreateNewObject(int32_t CobId);
  // Opens the object of the node's SDO answers and aims the request frame at its SDO requests, for
  // the object index and sub-index given.
  std::size_t AimSdo(int32_t a, uint16_t index, uint16_t subIndex);
  // Opens the object of CobId and makes the request a remote frame on it.
  std::size_t AimRemote(int32_t CobId);
  void CloseObject(const TCanObject& obj);
  void ClearRxBuffer(NcHandle handle);
  int32_t SendNextSDOData(bool keep, std::size_t objIndex);
  void WndProc(platform::TMessage& msg);
  void Evaluate(int64_t handle);
  void getResponse(int64_t handle, TRecTel& Tel);
  int32_t getErrorCode() const;
  const TCanObject* RequestObject() const;
  void Complete(TRecTel& Tel);
  void EndPending(TRecTel& Tel);
  void Abandon();
  void CountError();
  static NcState CANCallback(NcHandle ObjHandle, NcState State, NcStatus Status, void* RefData);

  // Tunnel (CanTunnel.cpp).
  int32_t StartTunnel(bool IsWrite, int32_t Service, const TServRec& rec, int32_t node);
  void FillTunnelFrame();
  TunnelStep TakeTunnelFrame(TRecTel& Tel);

  // Blocking wait seams.
  bool waitLineOpen() override { return !FClosed; }
  int32_t waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) override;
  void waitEvaluate() override { getResponse(-1, FTel); }
  void waitRefused(int32_t code) override { FWaitRefusal = code; }
  // The caller's telegram tells which request failed and why, not what an earlier one left.
  int32_t waitSendFailed(int32_t code) override { return failForCaller(code); }
  void waitPass(std::optional<uint64_t> deadlineMicros) override;

  // Settings.
  int32_t FTimeOut = 200;
  TCanBaudRate FBaudRate = TCanBaudRate::B_20K;
  std::string FCardId = "CAN0";
  bool FWaitTout = false;
  tOnRsp FOnRspAvail;

  // Line.
  bool FClosed = true;
  bool FClosing = false;  // CloseLine is under way
  platform::DynamicLibrary FLib;
  NcApi FApi;
  bool FWin95 = false;
  NcHandle FIface = 0;
  platform::MessageWindow FWnd;
  std::atomic<platform::HWND> FWndHandle{0};  // what the library's thread reads
  std::vector<TCanObject> FObjects;
  int32_t FErrCount = 0;

  // Pending request.
  bool FTimedOut = false;
  bool FInEval = false;
  int32_t FHeldAck = 0;
  uint8_t FReqId = 0;
  uint8_t FFuncCode = 0;      // function code of a service 13 request
  uint16_t FIndex = 0;
  uint16_t FSubIndex = 0;
  uint32_t FWrValue = 0;
  std::array<uint8_t, 51> FDataBuf{};
  int32_t FDataLen = 0;
  int32_t FDataPos = 0;
  nican::NcOutFrame FOutFrame{};
  nican::NcInFrame FInFrame{};
  bool FTunnel = false;
  bool FAnsPhase = false;
  std::array<uint8_t, 50> FAnsBuf{};
  int32_t FAnsLen = 0;
};

}  // namespace zov
