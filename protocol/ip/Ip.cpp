#include "protocol/ip/Ip.h"

#include "platform/Event.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace zov {

namespace pf = platform;

TIp::TIp(pf::TComponent* AOwner) : tCustomZovProt(AOwner) {
  try {
    FUdpServer = std::make_unique<pf::UdpEndpoint>();
#if ZOV_UDP_COUNTED_READ
    FUdpServer->OnDataReceived = [this](pf::UdpEndpoint& s, int n, const std::string&, uint16_t) { myUDPReadEvent(s, n); };
    FUdpServer->OnError = [this](bool& handled) { UDPError(handled); };
#else
    FUdpServer->OnUDPRead = [this](pf::UdpEndpoint& s, std::span<const uint8_t> data, const pf::TUdpBinding&) {
      myUDPReadEvent(s, data);
    };
#endif
    FClientSocket = std::make_unique<pf::TcpClient>();
    FClientSocket->OnConnect = [this](pf::TcpClient& s) { IpConnect(s); };
    FClientSocket->OnDisconnect = [this](pf::TcpClient& s) { IpDisconnect(s); };
    FClientSocket->OnError = [this](pf::TcpClient& s, pf::TErrorEvent e, int& code) { IpError(s, e, code); };
    FClientSocket->OnRead = [this](pf::TcpClient& s) { IpReadData(s); };
  } catch (...) {
    FCreateFailed = true;
  }
  FConnected = false;
  FSocketError = false;
  FClosing = false;
}

TIp::~TIp() {
  FOnRspAvail = nullptr;
  dropDestroyedWait();
  CloseLine();
  FreeWindow();  // before the listener stops: a hand-over waiting on the window is released
  FClientSocket.reset();
  FUdpServer.reset();
}

std::string TIp::getVersion() { return "IP Driver\r\nVersion: 1.3\r\nDate: 12.11.2002"; }

void TIp::setTimeOut(int32_t ms) { FTimeOut = std::max(ms, MinTimeOut); }

void TIp::setIpAddress(const std::string& value) {
  if (!FClosed) return;
  FIpAddress = value;
  FSocketError = false;
}

void TIp::setIpPort(int32_t value) {
  if (!FClosed) return;
  FIpPort = value;
  FSocketError = false;
}

void TIp::setUDP(bool value) {
  if (!FClosed) return;
  FUDP = value;
  FSocketError = false;
}

void TIp::FreeWindow() {
  FWndHandle = 0;
  FWnd.reset();
}

// --- opening and closing ---

int32_t TIp::OpenLine() {
  if (FClosing) return rc::NotOpen;  // called from an event while CloseLine waits: nothing changes
  if (!FClosed) return rc::AlreadyOpen;
  if (FCreateFailed) return rc::OpenOrSendFailed;
  // A port the sockets cannot carry would be cut to 16 bits and reach some other port.
  if (FIpPort < 0 || FIpPort > 65535) return rc::OpenOrSendFailed;
  if (FClientSocket->Active()) FClientSocket->Close();
  FConnected = false;
  FTimedOut = false;
  FWnd = pf::MessageWindow([this](pf::TMessage& m) { WndProc(m); });
  FWndHandle = FWnd.handle();
  const int32_t result = FUDP ? OpenUdp() : OpenTcp();
  if (result != rc::Ok) {
    FreeWindow();
    return result;
  }
  FCurService = NoRequest;
  FRxCount = 0;
  FAddressed = false;
  FReqId = 1;
  FClosed = false;
  return rc::Ok;
}

int32_t TIp::OpenUdp() {
  // A listener already active from an earlier opening keeps the port it has.
  if (!FUdpServer->getActive()) {
    FUdpServer->DefaultPort = static_cast<uint16_t>(FIpPort);
    if (!FUdpServer->setActive(true)) return rc::OpenOrSendFailed;
  }
  FUdpPrefix.clear();
  const std::size_t dot = FIpAddress.rfind('.');
  if (dot != std::string::npos) {
    // The text after the last point as an integer; a text that does not convert counts as 0.
    const char* first = FIpAddress.data() + dot + 1;
    const char* last = FIpAddress.data() + FIpAddress.size();
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || end != last) value = 0;
    if (value == 255) FUdpPrefix = FIpAddress.substr(0, dot + 1);
  }
  return rc::Ok;
}

int32_t TIp::OpenTcp() {
  FClientSocket->Port = static_cast<uint16_t>(FIpPort);
  FClientSocket->Address = FIpAddress;
  FClientSocket->Host.clear();
  // Anything but digits and points is a host name for the client to resolve.
  if (std::any_of(FIpAddress.begin(), FIpAddress.end(), [](char c) { return static_cast<unsigned char>(c) > '9'; }))
    FClientSocket->Host = FIpAddress;
  const uint32_t wait = static_cast<uint32_t>(std::min<int64_t>(int64_t{10} * FTimeOut, pf::USER_TIMER_MAXIMUM));
  if (pf::SetTimer(FWnd.handle(), 1, wait) != 1) FTimedOut = true;
  int32_t result;
  try {
    if (!FSocketError) FClientSocket->Open();
    while (!FConnected && !FSocketError && !FTimedOut) pf::loop::HandleMessage();
    result = FSocketError || FTimedOut ? rc::OpenOrSendFailed : rc::Ok;
  } catch (...) {
    result = rc::OpenOrSendFailed;
  }
  // A connection that did not come in time must not complete later behind a closed line.
  if (result != rc::Ok) FClientSocket->Close();
  pf::KillTimer(FWnd.handle(), 1);
  return result;
}

int32_t TIp::CloseLine() {
  if (FClosed) return rc::NotOpen;
  FClosing = true;
  while (FCurService != NoRequest) {
    // Called from an event inside a blocking wait of this driver: the wait, further down the stack,
    // cannot evaluate until this returns, so evaluate here, or the loop would never end.
    if (FWaitMode) {
      TRecTel answer;
      GetResponse(answer);
      if (FCurService == NoRequest) break;
    }
    pf::loop::HandleMessage();
  }
  if (!FUDP) FClientSocket->Close();
  FreeWindow();
  FClosed = true;
  FClosing = false;
  return rc::Ok;
}

// --- requests ---

int32_t TIp::SendRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(false, InvAdr, Service, ServRec);
}

int32_t TIp::SendWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  return SendReq(true, InvAdr, Service, ServRec);
}

int32_t TIp::SendReq(bool IsWrite, int32_t InvAdr, int32_t Service, const TServRec& ServRec) {
  if (FClosing) return rc::NotOpen;
  if (FSocketError || (!FUDP && !FClosed && !FClientSocket->Active())) CloseLine();
  if (FClosed) return rc::ChannelClosed;
  // Even a blocking request whose attempt has timed out stays the pending one until the wait has
  // evaluated it: a request from an event handler meanwhile would take over its answer.
  if (FCurService != NoRequest) return rc::NotReady;
  const int32_t maxAddress = IsWrite ? 255 : MaxInverterAddress;
  if (InvAdr < 0 || InvAdr > maxAddress) return rc::InvalidAddress;
  if (InvAdr != FLastInv) {
    FLastInv = static_cast<uint8_t>(InvAdr);
    FAddressed = false;
  }
  FTel.InvAdr = InvAdr;
  FTel.Service = Service;
  FTel.IsRead = !IsWrite;
  FTel.IsRequest = false;
  if (!IsWrite) FReqAddr = ServRec.as<TSrvParamWord>().Address;
  FReqId = FReqId + 1 > 15 ? 1 : FReqId + 1;
  FTel.ReqId = FReqId;
  const int32_t len = ANSI_RecToArray(Service, FReqId, FAddressed ? -1 : InvAdr, ServRec, IsWrite, FSendBuf);
  if (len < 0) return len;
  const auto telegram = std::span<const uint8_t>(FSendBuf).first(static_cast<std::size_t>(len));
  // The timer first: a telegram that went out must never be reported as not sent (-105).
  if (pf::SetTimer(FWnd.handle(), 1, static_cast<uint32_t>(FTimeOut)) != 1) return rc::SystemError;
  bool sent;
  if (FUDP) {
    const std::string host = FUdpPrefix.empty() ? FIpAddress : FUdpPrefix + std::to_string(InvAdr);
    sent = FUdpServer->SendBuffer(host, static_cast<uint16_t>(FIpPort), telegram);
  } else {
    // The client keeps what the socket does not take at once; a shorter result is a failed connection.
    sent = FClientSocket->SendBuf(telegram) == len;
  }
  if (!sent) {
    pf::KillTimer(FWnd.handle(), 1);
    return rc::OpenOrSendFailed;
  }
  FRxCount = 0;  // bytes left over from earlier exchanges are dropped
  FCurService = Service;
  FTimedOut = false;
  return FReqId;
}

int32_t TIp::WaitRdReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return WaitIntoTel(false, InvAdr, Service, ServRec, RetryCnt, Tel).value_or(DriverDestroyed);
}

int32_t TIp::WaitWrReq(int32_t InvAdr, int32_t Service, const TServRec& ServRec, TRecTel& Tel) {
  return WaitIntoTel(true, InvAdr, Service, ServRec, RetryCnt, Tel).value_or(DriverDestroyed);
}

// --- transport events ---

void TIp::IpConnect(pf::TcpClient&) { FConnected = true; }

void TIp::IpDisconnect(pf::TcpClient&) { FConnected = false; }

void TIp::IpError(pf::TcpClient&, pf::TErrorEvent, int& ErrorCode) {
  FSocketError = true;
  ErrorCode = 0;
}

void TIp::IpReadData(pf::TcpClient& Socket) {
  const int n = Socket.ReceiveBuf(std::span<uint8_t>(FRxBuf).subspan(FRxCount));
  if (n > 0) FRxCount = static_cast<uint8_t>(FRxCount + n);
  if (FRxCount == FRxBuf.size()) {
    // Bytes beyond the buffer are not taken. Drop a bounded amount of them per event: what is left
    // raises the read event again at the next pass, so a peer that never stops sending cannot hold
    // this thread, and the loop comes round to everything else in between.
    std::array<uint8_t, DropPerRead> scrap;
    (void)Socket.ReceiveBuf(scrap);
  }
  CheckRecFrame();
}

#if ZOV_UDP_COUNTED_READ
void TIp::myUDPReadEvent(pf::UdpEndpoint& Sender, int NumberBytes) {
  std::array<uint8_t, ansi::RxBufSize> datagram;
  const int n = Sender.ReadBuffer(std::span(datagram).first(std::min<std::size_t>(NumberBytes, datagram.size())));
  const pf::HWND wnd = FWndHandle.load();
  if (wnd != 0) pf::SendMessageData(wnd, WM_UDPDATA, 0, std::span<const uint8_t>(datagram).first(static_cast<std::size_t>(n)));
}

void TIp::UDPError(bool& Handled) {
  FSocketError = true;
  Handled = false;
  CloseLine();
}
#else
void TIp::myUDPReadEvent(pf::UdpEndpoint&, std::span<const uint8_t> AData) {
  // Runs in the listener's thread: only the window handle is read here.
  const pf::HWND wnd = FWndHandle.load();
  if (wnd != 0) pf::SendMessageData(wnd, WM_UDPDATA, 0, AData.first(std::min(AData.size(), ansi::RxBufSize)));
}
#endif

void TIp::AppendRx(std::span<const uint8_t> data) {
  const std::size_t n = std::min<std::size_t>(data.size(), FRxBuf.size() - FRxCount);
  std::copy_n(data.begin(), n, FRxBuf.begin() + FRxCount);
  FRxCount = static_cast<uint8_t>(FRxCount + n);
  CheckRecFrame();
}

void TIp::CheckRecFrame() {
  if (FWaitMode) return;  // the wait evaluates after every pass
  for (std::size_t i = 0; i < FRxCount; ++i) {
    const uint8_t b = FRxBuf[i];
    if (b == ansi::ACK || b == ansi::EOT || b == ansi::NAK || (i > 0 && FRxBuf[i - 1] == ansi::ETX)) {
      pf::PostMessage(FWnd.handle(), WM_RXDATA, 0, 0);
      return;
    }
  }
}

void TIp::WndProc(pf::TMessage& msg) {
  switch (msg.Msg) {
    case WM_RXDATA: {
      TRecTel answer;
      GetResponse(answer);
      return;
    }
    case WM_UDPDATA:
      AppendRx(msg.Data);
      return;
    case pf::WM_TIMER:
      try {
        pf::KillTimer(FWnd.handle(), 1);
        FTimedOut = true;
        if (!FWaitMode) {
          TRecTel answer;
          GetResponse(answer);
        }
      } catch (...) {
        pf::Application::HandleException(std::current_exception());
      }
      return;
    default:
      pf::DefWindowProc(FWnd.handle(), msg);
  }
}

// --- evaluation ---

void TIp::Complete(TRecTel& Tel, int32_t ackValue, bool addressed) {
  FTel.Ack = ackValue;
  FAddressed = addressed;
  pf::KillTimer(FWnd.handle(), 1);
  FCurService = NoRequest;  // before the event: its handler may send the next request
  Tel = FTel;
  if (!FWaitMode) platform::RaiseEvent(FOnRspAvail, this, FTel);
}

std::optional<int32_t> TIp::ExamineRx() {
  if (FRxCount == 0) return std::nullopt;
  // Requests below service 0 carry no id digit; their acknowledges and refusals carry none either.
  const uint8_t plainId = FCurService < 0 ? 0 : FReqId;
  if (!FTel.IsRead || FCurService == 32 || FCurService == 33 || FCurService == -2) {
    const int32_t r = ANSI_CheckRspACK(FRxBuf, FRxCount, plainId);
    if (r == 1) return ack::Success;
    if (r == 2) return std::nullopt;
  }
  switch (ANSI_CheckRspSTX(FRxBuf, FRxCount, FReqId, FTel.ServRec, FCurService)) {
    case 1:
      // The answer to a read by address must name the parameter that was asked for.
      if (FTel.IsRead && FCurService == -1 && FTel.ServRec.as<TSrvParamWord>().Address != FReqAddr)
        return std::nullopt;
      return ack::Success;
    case 2:
      return std::nullopt;
    case -1:
      return rc::BlockCheckError;
    case -2:
      return rc::InvalidTelegram;
    default:
      break;
  }
  int32_t code = 0;
  switch (ANSI_CheckRspEOTNAK(FRxBuf, FRxCount, plainId, code)) {
    case 1:
      return code;
    case -2:
      return rc::InvalidTelegram;
    default:
      return std::nullopt;
  }
}

void TIp::GetResponse(TRecTel& Tel) {
  if (FClosed) {
    Tel = FTel;
    return;
  }
  if (FCurService == NoRequest) {
    if (FWaitMode) {
      FTel.Ack = rc::InvalidService;
      Tel = FTel;
    }
    return;
  }
  if (FTel.InvAdr > MaxInverterAddress) {
    // A group write expects no answer.
    Complete(Tel, ack::Success, false);
    return;
  }
  // Answers to other requests are removed and the bytes behind them examined at once: a complete
  // answer must not sit in the buffer until the time-out.
  for (;;) {
    const uint8_t before = FRxCount;
    if (const auto acked = ExamineRx()) {
      Complete(Tel, *acked, *acked == ack::Success);  // only a success leaves the station selected
      return;
    }
    if (FRxCount == 0 || FRxCount == before) break;
  }
  if (FTimedOut) {
    Complete(Tel, rc::Timeout, false);
  } else if (FWaitMode) {
    FTel.Ack = rc::NoDataYet;
    Tel = FTel;
  }
}

}  // namespace zov
