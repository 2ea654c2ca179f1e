#pragma once
// A UDP endpoint bound to one local port: a listener thread receives the datagrams, and sends go out
// from the same socket. Broadcast is allowed, for group addresses.
//
// The read event runs in the listener thread. A handler that needs the datagram in another thread
// hands it over synchronously (SendMessageData to a window of that thread): the listener waits until
// it has been taken. Deactivating or destroying the endpoint stops the listener promptly, but a
// listener blocked in such a hand-over is released only when that window is destroyed, so the owner
// destroys its window first and then the endpoint. The read event may itself deactivate or destroy
// the endpoint: the listener then ends as soon as the handler returns.
//
// Two forms of the events, chosen when the platform is built (ZOV_UDP_COUNTED_READ):
//  - default: OnUDPRead gets the datagram and the sender's binding;
//  - counted: OnDataReceived gets the datagram's byte count and the handler reads it with
//    ReadBuffer; OnError is raised, in the thread that activated the endpoint, when a datagram
//    cannot be sent or received.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageLoop.h"

namespace zov::platform {

struct TUdpBinding {
  std::string PeerIP;
  uint16_t PeerPort = 0;
};

class UdpEndpoint {
 public:
#if ZOV_UDP_COUNTED_READ
  using TDataReceivedEvent =
      std::function<void(UdpEndpoint& Sender, int NumberBytes, const std::string& FromIP, uint16_t Port)>;
  using THandlerEvent = std::function<void(bool& Handled)>;
#else
  using TUDPReadEvent = std::function<void(UdpEndpoint& Sender, std::span<const uint8_t> AData, const TUdpBinding& ABinding)>;
#endif
  static constexpr std::size_t MaxDatagram = 65535;

  UdpEndpoint();
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Local port, taken by the next activation; 0 lets the system choose (see BoundPort).
  uint16_t DefaultPort = 0;
  // Local address to bind; empty for every interface. Taken by the next activation.
  std::string BindAddress;

#if ZOV_UDP_COUNTED_READ
  TDataReceivedEvent OnDataReceived;
  THandlerEvent OnError;
  // Inside OnDataReceived: copies up to data.size() bytes of the datagram, from where the previous
  // call stopped; returns the number copied.
  int ReadBuffer(std::span<uint8_t> data);
#else
  TUDPReadEvent OnUDPRead;
#endif

  // Binds and starts the listener, or stops it and closes the socket. The events must be set before
  // activation. Returns false when the socket cannot be bound (the endpoint stays inactive).
  bool setActive(bool active);
  bool getActive() const { return fd_ >= 0; }
  uint16_t BoundPort() const { return boundPort_; }

  // One datagram to host (dotted address or host name) and port, from the bound socket. False when
  // the endpoint is not active, the host does not resolve or the system refuses the datagram.
  bool SendBuffer(const std::string& AHost, uint16_t APort, std::span<const uint8_t> data);

 private:
  void Listen(std::stop_token stop);
  void Stop();
#if ZOV_UDP_COUNTED_READ
  void ReportError();
  MessageWindow errorWnd_;  // in the activating thread, where OnError runs
  std::shared_ptr<std::atomic<bool>> errorWndAlive_;
  std::span<const uint8_t> current_;
  std::size_t readPos_ = 0;
#endif

  int fd_ = -1;
  int stopFd_ = -1;
  uint16_t boundPort_ = 0;
  std::jthread listener_;
};

}  // namespace zov::platform
