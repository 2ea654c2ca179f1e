#pragma once
// A simulated inverter that speaks QBX7 on a serial line: it answers the PC's requests from the
// shared inverter model, sends requests of its own to the PC and checks the answers, and can be
// told to misbehave (status codes, a bad check byte, a wrong length, answers held back and sent out
// of order or back to back, an answer split over more than 200 ms, silence, line errors, CTS held on
// while it sends without pause).
//
// Line discipline, as the inverter side of the line sees it: the PC's RTS is its send direction
// (off while the PC sends); the inverter raises the PC's CTS while it sends a telegram of its own.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/model/InverterModel.h"
#include "sim/qbx7/Qbx7Wire.h"

namespace zov::platform {
class VirtualLine;
}

namespace zov::sim {

class Qbx7Responder {
 public:
  // The inverter's end of a line.
  class Link {
   public:
    virtual ~Link() = default;
    // Waits up to the time-out for bytes, takes what has arrived.
    virtual std::size_t read(std::span<uint8_t> out, std::chrono::milliseconds timeout) = 0;
    // The same, with the PC's RTS as it was when each byte arrived (by default: as it is now).
    virtual std::size_t readWithRts(std::span<uint8_t> out, std::span<bool> rtsOf, std::chrono::milliseconds timeout) {
      const std::size_t n = read(out.first(std::min(out.size(), rtsOf.size())), timeout);
      std::fill_n(rtsOf.begin(), n, rts());
      return n;
    }
    // Sends bytes; `errors` (CE_ bits) makes them arrive with a line error.
    virtual void write(std::span<const uint8_t> bytes, uint32_t errors) = 0;
    virtual bool txIdle() = 0;
    virtual void setCTS(bool on) = 0;  // the PC's CTS
    virtual bool rts() = 0;            // the PC's RTS
  };

  enum class Fault : uint8_t {
    Status,        // answer with `status` instead of the model's result
    BadCheck,      // check byte inverted
    LongerByOne,   // a byte too many before the check byte
    ShorterByOne,  // the check byte left out
    Split,         // a pause (250 ms) after `at` bytes (0: the middle) of the telegram
    Silence,       // no answer
    LineError,     // a byte in the middle arrives with a parity error
  };
  struct FaultSpec {
    Fault kind;
    uint8_t status = 0;
    std::size_t at = 0;
    std::chrono::milliseconds pause{250};
  };

  // What the PC answered to one of the inverter's own requests.
  struct PcAnswer {
    bool valid = false;    // right length, check byte, nibbles, service byte
    std::string problem;   // why not, when not valid
    uint8_t status = 0;
    std::vector<uint8_t> body;  // bytes between the service byte and the status byte
  };

  // A telegram received from the PC, with the PC's RTS as it was when its first byte arrived, and
  // whether RTS was on when any of its bytes arrived.
  struct Received {
    std::vector<uint8_t> telegram;
    bool rtsAtFirstByte = true;
    bool rtsOnWhileArriving = true;
  };

  // pcIsMaster: the PC's requests carry their id in the high nibble, the inverter's in the low one.
  Qbx7Responder(InverterModel& model, std::unique_ptr<Link> link, bool pcIsMaster = true);
  ~Qbx7Responder();
  Qbx7Responder(const Qbx7Responder&) = delete;
  Qbx7Responder& operator=(const Qbx7Responder&) = delete;

  // The answer of the model to one request (the CANopen node's tunnel answers with it too).
  static std::vector<uint8_t> AnswerFromModel(InverterModel& model, const qbx7wire::Frame& req, bool pcIsMaster = true);

  // --- faults ---
  void queueFault(FaultSpec f);  // for the next answer, one each, in order
  // The next n answers are held and then sent in one burst with CTS raised once, in reverse order
  // (out of order) or in order (back to back).
  void holdAnswers(int n, bool reverse);
  void setAnswerDelay(std::chrono::milliseconds d);
  // While on, CTS stays on and the inverter sends read requests of its own back to back, without
  // waiting for the PC's answers; its answers to the PC go out between them.
  void setChatter(bool on);

  // --- the inverter's own requests ---
  // Sends a request (body: the bytes behind the service byte); returns its id 1..15.
  int sendRequest(int service, bool write, const std::vector<uint8_t>& body);
  std::optional<PcAnswer> waitAnswer(int id, std::chrono::milliseconds timeout);

  // --- what the inverter saw ---
  std::vector<Received> received() const;
  std::size_t answered() const;      // answers sent (silence and held ones not counted)
  std::vector<std::string> problems() const;  // PC telegrams that failed the checks, and why
  // Waits until `count` telegrams have been received from the PC.
  bool waitReceived(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void run(std::stop_token stop);
  void handle(const std::vector<uint8_t>& telegram);
  std::vector<uint8_t> answerFor(const qbx7wire::Frame& req);
  void sendBurst(const std::vector<std::vector<uint8_t>>& telegrams, const std::vector<std::optional<FaultSpec>>& faults);
  void writeTelegram(const std::vector<uint8_t>& t, const std::optional<FaultSpec>& f);
  void waitTxIdle();
  void chatter(std::stop_token stop);
  std::vector<uint8_t> ownRequest(int service, bool write, const std::vector<uint8_t>& body);

  InverterModel& model_;
  std::unique_ptr<Link> link_;
  const bool pcIsMaster_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<FaultSpec> faults_;
  int holdCount_ = 0;
  bool holdReverse_ = false;
  std::vector<std::vector<uint8_t>> held_;
  std::vector<std::optional<FaultSpec>> heldFaults_;
  std::chrono::milliseconds delay_{0};
  int nextOwnId_ = 1;
  std::map<int, PcAnswer> answers_;
  std::vector<Received> received_;
  std::vector<std::string> problems_;
  std::size_t answered_ = 0;
  bool chattering_ = false;
  struct Interleaved {
    std::vector<uint8_t> telegram;
    std::optional<FaultSpec> fault;
  };
  std::deque<Interleaved> interleaved_;  // answers waiting for a gap in the chatter

  std::mutex sendMutex_;  // one telegram burst on the line at a time
  std::jthread chatter_;
  std::jthread thread_;   // last: stopped and joined first
};

// The inverter's end of a virtual serial line, set to 8 data bits, even parity, one stop bit at baud.
std::unique_ptr<Qbx7Responder::Link> VirtualLineLink(platform::VirtualLine& line, uint32_t baud);

}  // namespace zov::sim
