#pragma once
// The IP driver: DIN 66019 II telegrams over one TCP connection or as UDP datagrams.
//
// One request at a time, a hidden window with timer 1 while the line is open, and the common
// blocking wait. Answers arrive in pieces through the transport's read events; the UDP listener's
// thread hands each datagram to the window synchronously. A transport error is latched and only
// cleared by writing IpAddress, IpPort or UDP.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/MessageLoop.h"
#include "platform/net/TcpClient.h"
#include "platform/net/UdpEndpoint.h"
#include "protocol/common/BlockingWait.h"
#include "protocol/common/CustomZovProt.h"

namespace zov {

class TIp : public tCustomZovProt, public BlockingWait {
 public:
  static constexpr uint32_t WM_RXDATA = platform::WM_USER + 100;
  // Hands a UDP datagram from the listener's thread to the window.
  static constexpr uint32_t WM_UDPDATA = platform::WM_USER + 101;
  static constexpr int32_t MinTimeOut = 50;

  explicit TIp(platform::TComponent* AOwner);
  ~TIp() override;
  const char* ClassName() const override { return "TIp"; }
  const platform::PropertyTable* Properties() const override;

  void setTimeOut(int32_t ms) override;
  void setOnReqAvail(tOnReq) override {}
  void setOnRspAvail(tOnRsp event) override { FOnRspAvail = std::move(event); }
  int32_t getTimeOut() override { return FTimeOut; }
  std::string getVersion() override;
  TProt getProtType() override { return TProt::prIP; }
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

  // Taken only while the line is closed; each write also clears the error latch.
  void setIpAddress(const std::string& value);
  void setIpPort(int32_t value);
  void setUDP(bool value);
  void setVersion(const std::string&) {}
  const std::string& getIpAddress() const { return FIpAddress; }
  int32_t getIpPort() const { return FIpPort; }
  bool getUDP() const { return FUDP; }

 private:
  // Most surplus bytes dropped per read event once the receive buffer is full.
  static constexpr std::size_t DropPerRead = 4096;
  int32_t SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec);
  int32_t OpenTcp();
  int32_t OpenUdp();
  void IpConnect(platform::TcpClient& Socket);
  void IpDisconnect(platform::TcpClient& Socket);
  void IpError(platform::TcpClient& Socket, platform::TErrorEvent ErrorEvent, int& ErrorCode);
  void IpReadData(platform::TcpClient& Socket);
#if ZOV_UDP_COUNTED_READ
  void myUDPReadEvent(platform::UdpEndpoint& Sender, int NumberBytes);
  void UDPError(bool& Handled);
#else
  void myUDPReadEvent(platform::UdpEndpoint& Sender, std::span<const uint8_t> AData);
#endif
  void AppendRx(std::span<const uint8_t> data);
  void CheckRecFrame();
  void WndProc(platform::TMessage& msg);
  void GetResponse(TRecTel& Tel);
  // Examines one element of the received bytes: the Ack that completes the request, or nothing.
  std::optional<int32_t> ExamineRx();
  void Complete(TRecTel& Tel, int32_t ackValue, bool addressed);
  void FreeWindow();

  // The blocking wait's seams.
  bool waitLineOpen() override { return !FClosed; }
  int32_t waitSend(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) override {
    return IsWrite ? SendWrReq(InvAdr, Service, ServRec) : SendRdReq(InvAdr, Service, ServRec);
  }
  void waitEvaluate() override {
    TRecTel answer;
    GetResponse(answer);
  }

  int32_t FTimeOut = 1000;
  std::string FIpAddress = "000.000.000.000";
  int32_t FIpPort = 8000;
  bool FUDP = false;
  tOnRsp FOnRspAvail;

  bool FClosed = true;
  bool FClosing = false;
  bool FCreateFailed = false;
  bool FConnected = false;
  bool FSocketError = false;
  std::string FUdpPrefix;
  bool FTimedOut = false;
  uint8_t FReqId = 1;
  uint8_t FLastInv = 0;
  bool FAddressed = false;
  uint16_t FReqAddr = 0;
  std::array<uint8_t, ansi::MaxRequest> FSendBuf{};
  std::array<uint8_t, ansi::RxBufSize> FRxBuf{};
  uint8_t FRxCount = 0;

  std::unique_ptr<platform::UdpEndpoint> FUdpServer;
  std::unique_ptr<platform::TcpClient> FClientSocket;
  platform::MessageWindow FWnd;
  // The window as the UDP listener's thread reads it; 0 while the line is closed.
  std::atomic<platform::HWND> FWndHandle{0};
};

}  // namespace zov
