#pragma once
// The inverter side of DIN 66019 II: reads request telegrams from a byte stream, serves them from
// InverterModels by station address, and answers with data answers, acknowledges and refusals.
// It has its own reading of the telegram format and shares no code with the drivers' coder.
//
// Station selection (EOT and two hex digits) chooses the inverter; a telegram without it goes to the
// inverter selected before. A station without a model answers nothing; a group address (240..255)
// carries writes to every served inverter and answers nothing.
//
// Answers: reads of -1..12 and 16..18 and writes of 48..50 get a data answer; other writes and reads
// of -2, 32 and 33 an acknowledge; a refusal carries the model's code, 5 for a request with a wrong
// BCC, 7 for a service without that direction, 9 for data too short and 10 for a character that is
// no hex digit.
//
// Faults (queueFault) change the next answers, one fault per answered request, in the order queued.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/line/ByteResponder.h"
#include "sim/model/InverterModel.h"

namespace zov::sim {

class AnsiResponder : public ByteResponder {
 public:
  enum class Fault {
    Silence,    // no answer
    BadBcc,     // a data answer with its BCC changed (other answers unchanged)
    Garbage,    // noise without any control character instead of the answer
    Invalid,    // a refusal with the digit 0, which no inverter sends
    WrongId,    // the answer carries the next request id
    Slow,       // the answer comes after param ms
    LineError,  // the answer arrives with the CE_ bits in param
    Busy,       // refusal 6 instead of serving the request
    Refuse,     // refusal with the digit param instead of serving the request
  };

  // What the responder saw of each request (for tests).
  struct Seen {
    int station = -1;       // inverter it went to (-1: none selected)
    bool selection = false; // the telegram carried a station selection
    int service = 0;
    bool write = false;
    std::vector<uint8_t> raw;  // the telegram as received, selection included
  };

  AnsiResponder() = default;
  void serve(uint8_t station, InverterModel& model);

  std::vector<Reply> receive(std::span<const uint8_t> bytes) override;
  void hangUp() override;

  void queueFault(Fault fault, int count = 1, uint32_t param = 0);
  void clearFaults();
  std::vector<Seen> seen() const;
  std::size_t requestCount() const;

 private:
  struct Request {
    bool write = false;
    bool hasLetter = false;
    int service = 0;
    uint8_t id = 0;  // the id character, 0 when none
    std::vector<uint8_t> data;
  };
  struct Answer {
    std::vector<uint8_t> bytes;
    bool isData = false;
    std::size_t idPos = SIZE_MAX;  // where the id digit stands
  };
  struct QueuedFault {
    Fault fault;
    uint32_t param;
  };

  void feed(uint8_t b, std::vector<Reply>& out);
  void finishFrame(bool terminatorIsEtx, std::vector<Reply>& out, std::optional<uint8_t> bcc);
  void resetFrame();
  Answer serveRequest(InverterModel& model, const Request& rq);
  void applyWriteToGroup(const Request& rq);
  Reply withFault(Answer answer);

  enum class State { Idle, Station1, Station2, Read, Write, Bcc };

  mutable std::mutex mutex_;
  std::map<uint8_t, InverterModel*> models_;
  State state_ = State::Idle;
  int selected_ = -1;
  bool selectionInTelegram_ = false;
  uint8_t stationHigh_ = 0;
  bool frameIsWrite_ = false;
  std::vector<uint8_t> frame_;  // letter, id and data, without STX and terminator
  std::vector<uint8_t> raw_;
  uint8_t terminator_ = 0;
  std::deque<QueuedFault> faults_;
  std::vector<Seen> seen_;
};

}  // namespace zov::sim
