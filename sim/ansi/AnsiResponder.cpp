/*
 * Parses request telegrams byte by byte and answers them from InverterModels. feed runs a state
 * machine over station selection, read frames (ending at ENQ) and write frames (STX to ETX); then
 * finishFrame checks the BCC, splits letter, id and data, and records a Seen entry. Next it picks
 * the model by the selected station and takes one queued fault. serveRequest reads the request's
 * fields with Fields, calls the model and builds the answer with Out; finishFrame then applies the
 * fault to the bytes. Every public call holds mutex_, so feeding and scripting from different
 * threads do not interleave.
 */
#include "sim/ansi/AnsiResponder.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "protocol/common/Types.h"

namespace zov::sim {

namespace {

constexpr uint8_t kSTX = 0x02, kETX = 0x03, kEOT = 0x04, kENQ = 0x05, kACK = 0x06, kNAK = 0x15;
// A read or write frame that grows past this is dropped without an answer or a Seen entry.
constexpr std::size_t kMaxFrame = 64;  // longer than any request: a longer run is noise

// Refusal codes of the telegram layer itself.
constexpr int kBadBcc = 5;
constexpr int kNoSuchService = 7;
constexpr int kBadFrame = 9;
constexpr int kBadCharacter = 10;

// Only upper-case digits count, so 'a' in a field refuses the request with kBadCharacter.
std::optional<uint8_t> hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Only the low nibble is used, so hexChar(0x1C) gives 'C'.
uint8_t hexChar(uint32_t v) { return static_cast<uint8_t>("0123456789ABCDEF"[v & 0xF]); }

// Exclusive-or of a block (letter or first data byte through the terminator), $20 added below $20.
uint8_t blockCheck(std::span<const uint8_t> block) {
  // For example 'A', 'A', ETX folds to 0x03, which is lifted to 0x23; 'G', '1', ETX gives 0x75
  // unchanged.
  uint8_t x = 0;
  for (uint8_t b : block) x ^= b;
  return x < 0x20 ? static_cast<uint8_t>(x + 0x20) : x;
}

// Request data, read field by field; the first fault (short data, no hex digit) sticks.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> data) : data_(data) {}
  // Once error_ is set, every later read returns 0, so a request can read all its fields before
  // checking once. A field that runs past the data sets kBadFrame without consuming anything.
  uint32_t hex(std::size_t digits) {
    if (error_) return 0;
    if (data_.size() - pos_ < digits) {
      error_ = kBadFrame;
      return 0;
    }
    uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      auto d = hexValue(data_[pos_ + i]);
      if (!d) {
        error_ = kBadCharacter;
        return 0;
      }
      v = (v << 4) | *d;
    }
    pos_ += digits;
    return v;
  }
  uint16_t word() { return static_cast<uint16_t>(hex(4)); }
  // Eight digits as two's complement: "FFFFFFFF" reads as -1.
  int32_t longword() { return static_cast<int32_t>(hex(8)); }
  uint8_t byte() { return static_cast<uint8_t>(hex(2)); }
  uint8_t nibble() { return static_cast<uint8_t>(hex(1)); }
  int error() const { return error_; }

 private:
  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
  int error_ = 0;
};

// The fields of a data answer.
class Out {
 public:
  void hex(uint32_t v, std::size_t digits) {
    // Most significant digit first: hex(0x1A, 2) appends '1', 'A'.
    for (std::size_t i = digits; i-- > 0;) bytes.push_back(hexChar(v >> (4 * i)));
  }
  // Keeps the low 16 bits, so -1 is sent as "FFFF".
  void word(int32_t v) { hex(static_cast<uint32_t>(v) & 0xFFFF, 4); }
  void longword(int32_t v) { hex(static_cast<uint32_t>(v), 8); }
  void byte(uint32_t v) { hex(v & 0xFF, 2); }
  void nibble(uint32_t v) { hex(v & 0xF, 1); }
  void chars(std::string_view s, std::size_t n) {
    // Pads with spaces or cuts to exactly n characters.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : ' ');
  }
  void counted(std::string_view s) {
    // A two-digit length, then the text; texts longer than 255 characters are cut to 255.
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    byte(static_cast<uint32_t>(n));
    chars(s, n);
  }
  std::vector<uint8_t> bytes;
};

// Set selector byte of services 1 and 33: 0 the active set, n set n-1.
int setOfSelector(uint8_t selector) { return selector == 0 ? -1 : selector - 1; }

// A refusal: the request's id digit (when it had one), the code digit, NAK.
std::vector<uint8_t> refusalBytes(uint8_t id, int code) {
  std::vector<uint8_t> b;
  // The id goes first only when the request had one.
  if (id) b.push_back(id);
  b.push_back(hexChar(static_cast<uint32_t>(code)));
  b.push_back(kNAK);
  return b;
}

// Maps a set mask to its lowest set: mask 0x06 gives set 1, mask 0 gives -1.
int lowestSet(uint8_t mask) {
  for (int s = 0; s < InverterModel::SetCount; ++s)
    if (mask & (1u << s)) return s;
  return -1;
}

}  // namespace

void AnsiResponder::serve(uint8_t station, InverterModel& model) {
  std::lock_guard lock(mutex_);
  // Only the address is kept; a second call for the same station replaces the model.
  models_[station] = &model;
}

void AnsiResponder::queueFault(Fault fault, int count, uint32_t param) {
  std::lock_guard lock(mutex_);
  // Queues count copies; a count of zero or less queues nothing.
  for (int i = 0; i < count; ++i) faults_.push_back({fault, param});
}

void AnsiResponder::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<AnsiResponder::Seen> AnsiResponder::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t AnsiResponder::requestCount() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

void AnsiResponder::hangUp() {
  std::lock_guard lock(mutex_);
  // Drops any half-read telegram and the selection, so a later telegram without its own selection
  // gets no answer.
  resetFrame();
  selected_ = -1;
}

std::vector<Reply> AnsiResponder::receive(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  std::vector<Reply> out;
  // A chunk may end mid-telegram; the state carries over to the next call.
  for (uint8_t b : bytes) feed(b, out);
  return out;
}

// selected_ is kept, so later telegrams without a selection go to the same station.
void AnsiResponder::resetFrame() {
  state_ = State::Idle;
  frame_.clear();
  raw_.clear();
  selectionInTelegram_ = false;
}

void AnsiResponder::feed(uint8_t b, std::vector<Reply>& out) {
  // A station selection or an STX starts a new telegram wherever it stands.
  if (b == kEOT && state_ != State::Bcc) {
    // raw_ restarts with the EOT, so Seen::raw holds the selection too.
    resetFrame();
    raw_.push_back(b);
    state_ = State::Station1;
    return;
  }
  raw_.push_back(b);
  switch (state_) {
    case State::Station1:
      if (auto d = hexValue(b)) {
        stationHigh_ = *d;
        state_ = State::Station2;
      } else {
        // A non-hex digit cancels the selection as well as the telegram.
        selected_ = -1;
        resetFrame();
      }
      return;
    case State::Station2:
      if (auto d = hexValue(b)) {
        // EOT '1' 'A' selects station 0x1A, that is 26.
        selected_ = stationHigh_ * 16 + *d;
        selectionInTelegram_ = true;
        state_ = State::Idle;
      } else {
        selected_ = -1;
        resetFrame();
      }
      return;
    case State::Idle:
      frame_.clear();
      if (b == kSTX) {
        frameIsWrite_ = true;
        state_ = State::Write;
      } else if (b == kENQ) {
        frameIsWrite_ = false;
        terminator_ = b;
        // A bare ENQ is an empty read, which finishFrame turns into service -2.
        finishFrame(false, out, std::nullopt);
      } else if (b >= 0x20) {
        frameIsWrite_ = false;
        frame_.push_back(b);
        state_ = State::Read;
      } else {
        // The stray byte is not kept in raw_.
        raw_.pop_back();  // stray control character between telegrams
      }
      return;
    case State::Read:
      if (b == kENQ) {
        terminator_ = b;
        // frame_ holds at least the byte that entered Read. A frame starting above 'F' carries a
        // letter and a BCC after the ENQ; a frame of hex digits ends at the ENQ without a BCC.
        if (frame_[0] > 'F') {
          state_ = State::Bcc;
        } else {
          finishFrame(false, out, std::nullopt);
        }
      } else if (b == kSTX) {
        // An STX inside a read restarts as a write and discards the read text.
        frame_.clear();
        raw_.assign(1, b);
        frameIsWrite_ = true;
        state_ = State::Write;
      } else if (frame_.size() < kMaxFrame) {
        frame_.push_back(b);
      } else {
        resetFrame();
      }
      return;
    case State::Write:
      if (b == kETX) {
        terminator_ = b;
        // Write frames always end with a BCC after the ETX.
        state_ = State::Bcc;
      } else if (b == kSTX) {
        frame_.clear();
        raw_.assign(1, b);
      } else if (frame_.size() < kMaxFrame) {
        frame_.push_back(b);
      } else {
        resetFrame();
      }
      return;
    case State::Bcc:
      // The byte after the terminator is the BCC, whatever its value.
      finishFrame(frameIsWrite_, out, b);
      return;
  }
}

void AnsiResponder::finishFrame(bool isWrite, std::vector<Reply>& out, std::optional<uint8_t> bcc) {
  Request rq;
  rq.write = isWrite;
  bool bccOk = true;
  if (bcc) {
    // The BCC covers letter, id and data plus the terminator, but not the STX.
    std::vector<uint8_t> block = frame_;
    block.push_back(terminator_);
    bccOk = blockCheck(block) == *bcc;
  }
  bool frameOk = true;
  if (!frame_.empty() && frame_[0] > 'F') {
    rq.hasLetter = true;
    // The letter gives the service: 'G' is 0, 'H' is 1, 'W' is 16.
    rq.service = frame_[0] - 'G';
    if (frame_.size() >= 2) {
      rq.id = frame_[1];
      rq.data.assign(frame_.begin() + 2, frame_.end());
    } else {
      // A letter without an id is refused with kBadFrame.
      frameOk = false;
    }
  } else {
    // No letter: -2 for a bare ENQ, -1 for a letterless data telegram.
    rq.service = (frame_.empty() && !isWrite) ? -2 : -1;
    rq.data = frame_;
  }
  // Recorded before any check, so telegrams that get no answer are counted too.
  seen_.push_back({selected_, selectionInTelegram_, rq.service, isWrite, raw_});
  const int station = selected_;
  resetFrame();

  if (station < 0) return;
  // A group address never answers and takes no fault; its write reaches the models only when BCC
  // and frame are good.
  if (station > MaxInverterAddress) {
    if (isWrite && bccOk && frameOk) applyWriteToGroup(rq);
    return;
  }
  auto it = models_.find(static_cast<uint8_t>(station));
  // A station without a model answers nothing, and its queued faults stay queued.
  if (it == models_.end()) return;

  // One fault per answered request, taken even when the request is refused for its BCC.
  std::optional<QueuedFault> fault;
  if (!faults_.empty()) {
    fault = faults_.front();
    faults_.pop_front();
  }
  // A refusal's id, when present, is its first byte, so WrongId rewrites byte 0.
  auto refusal = [&](int code) { return Answer{refusalBytes(rq.id, code), false, rq.id ? 0 : SIZE_MAX}; };
  Answer answer;
  // Precedence: bad BCC, then bad frame, then the Busy and Refuse faults, which skip the model;
  // only then is the request served.
  if (!bccOk)
    answer = refusal(kBadBcc);
  else if (!frameOk)
    answer = refusal(kBadFrame);
  else if (fault && fault->fault == Fault::Busy)
    answer = refusal(ack::Busy);
  else if (fault && fault->fault == Fault::Refuse)
    answer = refusal(static_cast<int>(fault->param));
  else
    answer = serveRequest(*it->second, rq);

  Reply reply;
  reply.bytes = std::move(answer.bytes);
  if (fault) {
    switch (fault->fault) {
      // The request has already been served here, so a write reaches the model even though no
      // answer is sent.
      case Fault::Silence:
        return;
      case Fault::BadBcc:
        // Flipping the lowest bit of the BCC changes it without adding a control byte.
        if (answer.isData) reply.bytes.back() ^= 0x01;
        break;
      case Fault::Garbage: {
        static constexpr std::string_view noise = "#?~garbage~?#";
        reply.bytes.assign(noise.begin(), noise.end());
        break;
      }
      case Fault::Invalid:
        // The request has already been served; only the answer is replaced.
        reply.bytes = refusal(0).bytes;
        break;
      case Fault::WrongId:
        if (answer.idPos < reply.bytes.size()) {
          const uint8_t id = hexValue(reply.bytes[answer.idPos]).value_or(0);
          // The id digit d becomes d % 15 + 1: '3' becomes '4', 'F' becomes '1'.
          reply.bytes[answer.idPos] = hexChar(id % 15 + 1);
          if (answer.isData) {
            const std::size_t etx = reply.bytes.size() - 2;
            // For N bytes, indices 1 to N-2 run from the letter through the ETX, so the BCC still
            // matches and only the id is wrong.
            reply.bytes.back() = blockCheck(std::span<const uint8_t>(reply.bytes).subspan(1, etx));
          }
        }
        break;
      case Fault::Slow:
        reply.delayMs = fault->param;
        break;
      case Fault::LineError:
        reply.lineErrors = fault->param;
        break;
      case Fault::Busy:
      case Fault::Refuse:
        break;
    }
  }
  out.push_back(std::move(reply));
}

void AnsiResponder::applyWriteToGroup(const Request& rq) {
  // Every served model gets the write in station order; the answers are dropped.
  for (auto& [station, model] : models_) (void)serveRequest(*model, rq);
}

AnsiResponder::Answer AnsiResponder::serveRequest(InverterModel& model, const Request& rq) {
  Fields in(rq.data);
  Out o;
  Answer a;
  // Same shape as the refusal in finishFrame, for the model's and the field codes.
  auto refuse = [&](int code) { return Answer{refusalBytes(rq.id, code), false, rq.id ? 0 : SIZE_MAX}; };
  // A field fault still refuses here; otherwise the answer is the id digit, when present, followed
  // by ACK.
  auto acknowledge = [&] {
    if (in.error()) return refuse(in.error());
    if (rq.id) {
      a.idPos = 0;
      a.bytes.push_back(rq.id);
    }
    a.bytes.push_back(kACK);
    return a;
  };
  auto data = [&] {
    a.isData = true;
    a.bytes.push_back(kSTX);
    // The answer repeats the request's letter and id, so WrongId can find the id at idPos.
    if (rq.hasLetter) {
      a.bytes.push_back(static_cast<uint8_t>('G' + rq.service));
      a.idPos = a.bytes.size();
      a.bytes.push_back(rq.id);
    }
    a.bytes.insert(a.bytes.end(), o.bytes.begin(), o.bytes.end());
    a.bytes.push_back(kETX);
    // The BCC is over everything after the STX, through the ETX.
    a.bytes.push_back(blockCheck(std::span<const uint8_t>(a.bytes).subspan(1)));
    return a;
  };
  // Runs a model call once the request's fields have been read: a field fault refuses first.
  auto result = [&](int code) { return in.error() ? in.error() : code; };

  InverterModel::Parameter p;
  std::string text;
  InverterModel::ProcessData pd;
  switch (rq.service) {
    case -2:
      // A bare ENQ is acknowledged; a write cannot produce -2.
      return rq.write ? refuse(kNoSuchService) : acknowledge();
    case -1: {
      const uint16_t address = in.word();
      if (rq.write) {
        // Letterless values are 16-bit: "FFFF" writes -1, with set mask 0.
        const auto value = static_cast<int16_t>(in.word());
        if (int r = result(model.writeValue(address, 0, value))) return refuse(r);
        return acknowledge();
      }
      int32_t value = 0;
      // Read from set -1, answered as the address and value in four digits each.
      if (int r = result(model.readValue(address, -1, value))) return refuse(r);
      o.word(address);
      o.word(value);
      return data();
    }
    case 0:
    case 1: {
      const uint16_t address = in.word();
      const int32_t value = rq.write ? in.longword() : 0;
      const uint8_t sel = in.byte();
      // All fields are read before the check, so a short write refuses with 9 before any selector
      // check.
      if (in.error()) return refuse(in.error());
      if (rq.service == 1 && sel > InverterModel::SetCount) return refuse(ack::InvalidSetSelector);
      if (rq.write) {
        // Service 0 takes sel as a mask of sets; service 1 takes a set number, so sel 2 becomes
        // mask 0x02 and sel 0 becomes mask 0.
        const uint8_t mask = rq.service == 0 ? sel : (sel == 0 ? 0 : static_cast<uint8_t>(1u << (sel - 1)));
        if (int r = model.writeValue(address, mask, value)) return refuse(r);
        return acknowledge();
      }
      int32_t v = 0;
      // For the same reads, service 0 reads the lowest set in the mask, and service 1 reads sel -
      // 1, with 0 meaning the active set (-1).
      const int set = rq.service == 0 ? lowestSet(sel) : setOfSelector(sel);
      if (int r = model.readValue(address, set, v)) return refuse(r);
      o.longword(v);
      return data();
    }
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 10: {
      // Parameter services are read-only.
      if (rq.write) return refuse(kNoSuchService);
      const uint16_t address = in.word();
      if (int r = result(model.readParameter(address, p))) return refuse(r);
      if (rq.service == 2) {
        o.longword(p.LowLimit);
        o.longword(p.HighLimit);
      } else if (rq.service == 3) {
        o.longword(p.DefaultValue);
      } else if (rq.service == 4) {
        o.longword(static_cast<int32_t>(p.Property1));
        o.longword(static_cast<int32_t>(p.Property2));
      } else if (rq.service == 5) {
        o.word(p.Divisor);
        o.word(p.Multiplier);
        o.word(p.Offset);
        o.word(p.Flags);
      } else if (rq.service == 7) {
        o.word(p.IndexDis);
        o.word(p.CntDis);
        o.word(p.IndexCV);
        o.word(p.CntCV);
      } else {
        o.byte(p.InfoIndex);
        // Exactly three characters, space padded.
        o.chars(p.InfoTxt, 3);
        o.word(p.PropWord);
        o.byte(p.HPara);
        o.byte(static_cast<uint8_t>(p.Cnt));
      }
      return data();
    }
    case 6:
    case 11: {
      if (rq.write) return refuse(kNoSuchService);
      const uint16_t address = in.word();
      // The language is a single digit.
      const uint8_t language = in.nibble();
      if (int r = result(model.readName(address, language, text))) return refuse(r);
      o.counted(text);
      return data();
    }
    case 8:
    case 9: {
      if (rq.write) return refuse(kNoSuchService);
      const uint16_t index = in.word();
      if (rq.service == 9) (void)in.byte();  // definition index: the model keys texts by index alone
      // Service 8 reads sub as four digits and keeps the low byte; service 9 reads it as two
      // digits.
      const uint8_t sub = rq.service == 8 ? static_cast<uint8_t>(in.word()) : in.byte();
      const uint8_t language = in.nibble();
      InverterModel::TextEntry entry;
      if (int r = result(model.readTextEntry(index, sub, language, entry, text))) return refuse(r);
      o.longword(entry.Data);
      o.byte(entry.DataType);
      if (rq.service == 8)
        o.chars(entry.SegCode, 5);
      else
        o.counted(text);
      return data();
    }
    case 12: {
      if (rq.write) return refuse(kNoSuchService);
      const uint16_t index = in.word();
      (void)in.byte();  // definition index
      const uint8_t language = in.nibble();
      int32_t value = 0;
      uint8_t cntSub = 0;
      if (int r = result(model.readTextTitle(index, language, value, cntSub, text))) return refuse(r);
      o.longword(value);
      o.byte(cntSub);
      o.counted(text);
      return data();
    }
    case 16:
    case 48:
    case 17:
    case 49: {
      // Services 16 and 48 carry two eight-digit values, 17 and 49 four four-digit ones; 48 and 49
      // are write-only and answer with the values read back.
      const bool wide = rq.service == 16 || rq.service == 48;
      const bool echoes = rq.service >= 48;
      if (echoes && !rq.write) return refuse(kNoSuchService);
      if (rq.write) {
        std::array<int32_t, 4> v{};
        const int count = wide ? 2 : 4;
        for (int i = 0; i < count; ++i)
          v[static_cast<std::size_t>(i)] = wide ? in.longword() : static_cast<int16_t>(in.word());
        if (int r = result(model.writePd(v, count))) return refuse(r);
        // 16 and 17 acknowledge a write; a read of them falls through to the data answer below.
        if (!echoes) return acknowledge();
      }
      if (int r = result(model.readPd(pd))) return refuse(r);
      for (int i = 0; i < (wide ? 2 : 4); ++i) {
        if (wide)
          o.longword(pd.Values[static_cast<std::size_t>(i)]);
        else
          o.word(pd.Values[static_cast<std::size_t>(i)]);
      }
      // Every process-data answer ends with the status as one digit.
      o.nibble(pd.Status);
      return data();
    }
    case 18:
      if (rq.write) return refuse(kNoSuchService);
      if (int r = result(model.readPd(pd))) return refuse(r);
      // Mixed widths: a four-digit timestamp, two eight-digit values, then two four-digit values.
      o.word(pd.TimeStamp);
      o.longword(pd.Values[0]);
      o.longword(pd.Values[1]);
      o.word(pd.Values[2]);
      o.word(pd.Values[3]);
      return data();
    case 50: {
      if (!rq.write) return refuse(kNoSuchService);
      std::array<int32_t, 4> v{};
      v[0] = in.longword();
      v[1] = static_cast<int16_t>(in.word());
      v[2] = static_cast<int16_t>(in.word());
      const uint16_t address = in.word();
      const int32_t value = in.longword();
      if (in.error()) return refuse(in.error());
      // The model steps run in order and stop at the first refusal; earlier writes are not undone.
      if (int r = model.writePd(v, 3)) return refuse(r);
      if (int r = model.writeValue(address, 0, value)) return refuse(r);
      int32_t readBack = 0;
      // Read back from set -1, as a letterless read does.
      if (int r = model.readValue(address, -1, readBack)) return refuse(r);
      if (int r = model.readPd(pd)) return refuse(r);
      o.longword(pd.Values[0]);
      o.word(pd.Values[1]);
      o.word(pd.Values[2]);
      o.longword(readBack);
      o.nibble(pd.Status);
      return data();
    }
    case 32:
    case 33: {
      const uint16_t address = in.word();
      const uint8_t sel = in.byte();
      if (in.error()) return refuse(in.error());
      uint8_t mask = sel;
      if (rq.service == 33) {
        if (sel > InverterModel::SetCount) return refuse(ack::InvalidSetSelector);
        // Service 33 converts a set number to a mask, as service 1 does; service 32 passes sel on
        // as a mask.
        mask = sel == 0 ? 0 : static_cast<uint8_t>(1u << (sel - 1));
      }
      if (int r = model.selectSet(address, mask)) return refuse(r);
      return acknowledge();
    }
    default:
      // Unknown letters and unused service numbers are refused with 7.
      return refuse(kNoSuchService);
  }
}

}  // namespace zov::sim
