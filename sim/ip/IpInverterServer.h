#pragma once
// Serves simulated inverters over TCP and UDP on loopback, for the IP driver's tests, benchmark and
// the command-line program.
//
// TCP: one listening socket; every accepted connection gets a session of its own, so the station
// selection is tracked per client. UDP: one socket per inverter at <prefix><address> (127.0.0.N for
// inverter N) and one per group address, all on the same port; a datagram to a group socket reaches
// every inverter and is answered by none.
//
// Each connection or socket has a device of its own (a ByteResponder, normally the DIN 66019 II
// responder serving some of the inverter models): it turns received bytes into replies, with its own
// scripted faults and delays. The server adds the faults of the transport: refusing
// connections, letting them hang, closing them, answers cut into segments, answers longer than the
// driver's receive buffer, and a stray answer to another request ahead of the real one.
//
// One transport per server: startTcp or startUdp, once. The server then runs in a thread of its own;
// every method may be called from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/line/ByteResponder.h"

namespace zov::sim {

class IpInverterServer {
 public:
  // Makes the device of a connection or socket. For TCP, station is -1 (the telegrams select their
  // station); for UDP, the last number of the socket's address: the inverter (or group) it stands
  // for. Called in the server's thread for connections, in the starting thread for sockets.
  using DeviceFactory = std::function<std::unique_ptr<ByteResponder>(int station)>;

  explicit IpInverterServer(DeviceFactory factory);
  ~IpInverterServer();
  IpInverterServer(const IpInverterServer&) = delete;
  IpInverterServer& operator=(const IpInverterServer&) = delete;

  // Listens on address:port (port 0: the system chooses, see tcpPort). False when it cannot bind.
  bool startTcp(const std::string& address, uint16_t port);
  uint16_t tcpPort() const { return tcpPort_; }
  // Binds <prefix><n>:port for every n in stations (inverters and group addresses). Port 0: the
  // system chooses one for the first and the others share it (see udpPort). The driver's own socket
  // answers on 127.0.0.1: keep 1 out of the stations when the prefix is "127.0.0.".
  bool startUdp(const std::string& prefix, uint16_t port, const std::vector<int>& stations);
  uint16_t udpPort() const { return udpPort_; }
  void stop();

  // --- transport faults ---
  // Closes the listening socket: connects are refused (false listens again on the same port).
  // Both return once the listening socket is as asked.
  void setRefuseConnections(bool on);
  // Listens but accepts nothing, with the accept queue full: connects neither succeed nor fail.
  void setStallConnections(bool on);
  // Closes every open connection now; with reset, abortively (the client sees a connection error).
  void closeConnections(bool reset = false);
  // The next request that would be answered closes its connection instead.
  void closeOnNextRequest();
  // Answers go out in pieces of at most `bytes`, `gapMs` apart (0 bytes: whole).
  void setSegments(std::size_t bytes, uint32_t gapMs);
  // Filler bytes (no control characters) before and after every answer: with enough of them an
  // answer is longer than the driver's receive buffer.
  void setFiller(std::size_t before, std::size_t after);
  // Ahead of each data or acknowledge answer goes the same answer with another request id digit and,
  // for data answers, changed data (what the answer to another station's request would look like).
  void setStrayAnswer(bool on);

  std::size_t connectionsAccepted() const { return accepted_.load(); }
  std::size_t openConnections() const;
  uint64_t requestsServed() const { return served_.load(); }

 private:
  struct Impl;
  // Changes the settings of the listening socket and waits until the server thread has applied them.
  template <class F>
  void changeListener(F&& f);
  std::unique_ptr<Impl> impl_;
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<uint64_t> served_{0};
};

// Changes the request id digit of an answer (data answer, acknowledge or refusal) to another one and,
// for a data answer, its first data digit, with the block check worked again. Unchanged when it is
// no such answer.
std::vector<uint8_t> MakeStrayAnswer(std::span<const uint8_t> answer);

}  // namespace zov::sim
