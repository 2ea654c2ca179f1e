#pragma once
// A non-blocking TCP client whose events are raised in the message loop of the thread that opens it.
//
// Open starts the connection and returns at once; the outcome always arrives later from the loop,
// through OnConnect or OnError, even when the system connects or fails at once. OnRead is raised
// when bytes have arrived and is not raised again until ReceiveBuf has been called. OnDisconnect is
// raised when the peer closes the connection (after every byte it sent has been read). A failing
// connection raises OnError and is closed; the handler may clear ErrorCode, but either way the
// client is left inactive. Sends never raise SIGPIPE; what the socket does not take at once is kept
// and sent, in order, as soon as it becomes writable. TCP_NODELAY is set: a telegram goes out at once.
//
// Every call must come from the thread that opened the client. Close raises no event. A handler may
// close, reopen or destroy the client.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"

namespace zov::platform {

enum class TErrorEvent : uint8_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeLookup };

class TcpClient {
 public:
  using TSocketNotifyEvent = std::function<void(TcpClient& Socket)>;
  // ErrorCode is the errno value; the client is closed whatever the handler leaves in it.
  using TSocketErrorEvent = std::function<void(TcpClient& Socket, TErrorEvent ErrorEvent, int& ErrorCode)>;

  // Most bytes kept for sending while the peer does not read; beyond that SendBuf fails.
  static constexpr std::size_t MaxPendingOutput = 1u << 20;

  TcpClient();
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Where to connect: Host (a name, resolved by Open) when not empty, else Address (dotted).
  std::string Address;
  std::string Host;
  uint16_t Port = 0;
  // Socket send buffer in bytes for the next Open; 0 keeps the system's size.
  int SendBufferSize = 0;

  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;
  TSocketNotifyEvent OnRead;
  TSocketErrorEvent OnError;

  // Closes a connection that is active and starts a new one.
  void Open();
  void Close();
  // Connecting or connected.
  bool Active() const { return state_ != State::Closed; }
  bool Connected() const { return state_ == State::Connected; }

  // Takes all the bytes for sending and returns their number; -1 when not connected, when the
  // connection failed (OnError follows from the loop) or when more than MaxPendingOutput would wait.
  int SendBuf(std::span<const uint8_t> data);
  // Bytes taken by SendBuf that the socket has not accepted yet.
  std::size_t PendingOutput() const { return out_.size(); }
  // Reads up to data.size() bytes that have arrived; 0 when there are none or not connected.
  // Re-arms OnRead.
  int ReceiveBuf(std::span<uint8_t> data);
  // Bytes that can be read now without waiting.
  int ReceiveLength() const;
  // The socket descriptor, -1 while inactive.
  int Handle() const { return fd_; }

 private:
  enum class State : uint8_t { Closed, Connecting, Connected };
  static constexpr uint32_t WM_SOCKET_CONNECTED = WM_USER + 1;
  static constexpr uint32_t WM_SOCKET_ERROR = WM_USER + 2;

  void WndProc(TMessage& msg);
  void OnSocketReady(short revents);
  void UpdateWatch();
  void Connected_();
  void Fail(TErrorEvent event, int code);
  bool Flush();
  void CloseSocket();

  State state_ = State::Closed;
  int fd_ = -1;
  uint64_t generation_ = 0;  // of the socket: posted results of an earlier Open are ignored
  bool readArmed_ = false;
  bool watched_ = false;
  short watchedEvents_ = 0;
  std::vector<uint8_t> out_;
  MessageWindow wnd_;
  // Shared with the loop's callbacks so that they notice a client destroyed inside its own event.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zov::platform
