/*
 * Simulates the inverter end of a QBX7 line. A reception thread reads bytes along with the PC's
 * RTS, cuts them into telegrams using the wire length table and records each one. It then either
 * files the PC's answer to one of the inverter's own requests or builds an answer from the model.
 * Answers pass through the queued faults, the hold and the delay before sendBurst puts them on the
 * line. While chatter is on, a second thread owns the line and sends answers in the gaps between
 * its own requests. mutex_ guards the shared state and changed_ wakes waiters, while sendMutex_
 * keeps one burst at a time on the line.
 */
#include "sim/qbx7/Qbx7Responder.h"

#include <algorithm>

#include "platform/serial/SerialDevice.h"
#include "protocol/common/Types.h"

namespace zov::sim {

using namespace std::chrono_literals;
using qbx7wire::Frame;
using qbx7wire::In;
using qbx7wire::Out;

Qbx7Responder::Qbx7Responder(InverterModel& model, std::unique_ptr<Link> link, bool pcIsMaster)
    : model_(model), link_(std::move(link)), pcIsMaster_(pcIsMaster), thread_([this](std::stop_token s) { run(s); }) {}

// Reception is stopped first, so no new answer is produced while the chatter thread is being wound
// down.
Qbx7Responder::~Qbx7Responder() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  setChatter(false);
}

void Qbx7Responder::queueFault(FaultSpec f) {
  std::lock_guard lock(mutex_);
  faults_.push_back(f);
}

void Qbx7Responder::holdAnswers(int n, bool reverse) {
  std::lock_guard lock(mutex_);
  holdCount_ = n;
  holdReverse_ = reverse;
}

void Qbx7Responder::setAnswerDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  delay_ = d;
}

// The flag is changed under mutex_, but the thread is started and joined outside it, because
// chatter() itself takes mutex_. Joining while holding that lock would deadlock.
void Qbx7Responder::setChatter(bool on) {
  {
    std::lock_guard lock(mutex_);
    if (chattering_ == on) return;
    chattering_ = on;
  }
  if (on) {
    chatter_ = std::jthread([this](std::stop_token s) { chatter(s); });
  } else {
    chatter_.request_stop();
    if (chatter_.joinable()) chatter_.join();
  }
}

void Qbx7Responder::chatter(std::stop_token stop) {
  // sendMutex_ is held for the whole chatter, so no ordinary burst reaches the line meanwhile.
  // sendBurst queues answers into interleaved_ instead.
  std::lock_guard send(sendMutex_);
  link_->setCTS(true);
  for (;;) {
    // Seen before the answers are taken: what was queued before chattering stopped still goes out.
    const bool last = stop.stop_requested();
    std::deque<Interleaved> answers;
    {
      std::lock_guard lock(mutex_);
      answers.swap(interleaved_);
    }
    for (const Interleaved& a : answers) {
      writeTelegram(a.telegram, a.fault);
      waitTxIdle();
    }
    if (last) break;
    // Each pass takes a fresh id from ownRequest and never waits for the PC's answer.
    link_->write(ownRequest(0, false, {0x00, 0x01, 0x01}), 0);
    waitTxIdle();
  }
  std::this_thread::sleep_for(200us);
  link_->setCTS(false);
}

std::vector<Qbx7Responder::Received> Qbx7Responder::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t Qbx7Responder::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::vector<std::string> Qbx7Responder::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

bool Qbx7Responder::waitReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

// --- reception ---

void Qbx7Responder::run(std::stop_token stop) {
  std::vector<uint8_t> rx;
  // rx and rxRts stay the same length, and every erase or clear is applied to both.
  std::vector<bool> rxRts;  // the PC's RTS when each byte of rx arrived
  auto lastByte = std::chrono::steady_clock::now();
  std::array<uint8_t, 64> buf{};
  std::array<bool, 64> bufRts{};
  while (!stop.stop_requested()) {
    const std::size_t n = link_->readWithRts(buf, bufRts, 10ms);
    const auto now = std::chrono::steady_clock::now();
    if (n == 0) {
      // A telegram that stopped half way is forgotten after a pause; a long one, since a PC that
      // sends one byte at a time hands over each byte from a thread that a loaded machine may hold
      // up for well over 100 ms.
      if (!rx.empty() && now - lastByte > 500ms) {
        std::lock_guard lock(mutex_);
        problems_.push_back("incomplete telegram dropped");
        rx.clear();
        rxRts.clear();
      }
      continue;
    }
    lastByte = now;
    rx.insert(rx.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    rxRts.insert(rxRts.end(), bufRts.begin(), bufRts.begin() + static_cast<std::ptrdiff_t>(n));
    for (;;) {
      // Judging by the checks below, -1 means the service byte or length byte has not arrived yet
      // and 0 means an unknown service byte. On 0 the whole buffer is thrown away, since no
      // telegram boundary can be found in it.
      const int len = qbx7wire::telegramLength(rx);
      if (len == 0) {
        std::lock_guard lock(mutex_);
        problems_.push_back("unknown service byte");
        rx.clear();
        rxRts.clear();
        break;
      }
      if (len < 0 || rx.size() < static_cast<std::size_t>(len)) break;
      std::vector<uint8_t> telegram(rx.begin(), rx.begin() + len);
      const bool rtsAtFirst = rxRts.front();
      const bool rtsOnWhile = std::find(rxRts.begin(), rxRts.begin() + len, true) != rxRts.begin() + len;
      rx.erase(rx.begin(), rx.begin() + len);
      rxRts.erase(rxRts.begin(), rxRts.begin() + len);
      {
        std::lock_guard lock(mutex_);
        // The telegram is recorded before it is handled, so waitReceived wakes up even when the
        // answer is delayed or held.
        received_.push_back({telegram, rtsAtFirst, rtsOnWhile});
      }
      changed_.notify_all();
      handle(telegram);
    }
  }
}

void Qbx7Responder::handle(const std::vector<uint8_t>& telegram) {
  Frame f;
  std::string why;
  if (!qbx7wire::open(telegram, f, &why)) {
    std::lock_guard lock(mutex_);
    problems_.push_back(why);
    return;  // an inverter ignores a telegram it cannot read
  }
  if (f.answer()) {
    // The PC's answer to one of our requests: our id in our nibble, 0 in the other.
    const int ours = pcIsMaster_ ? (f.idByte & 0x0F) : (f.idByte >> 4);
    const int other = pcIsMaster_ ? (f.idByte >> 4) : (f.idByte & 0x0F);
    PcAnswer a;
    a.valid = other == 0 && ours != 0 && !f.body.empty();
    if (!a.valid) a.problem = "request id byte or status missing";
    if (!f.body.empty()) {
      a.status = f.body.back();
      a.body.assign(f.body.begin(), f.body.end() - 1);
    }
    {
      std::lock_guard lock(mutex_);
      answers_[ours] = a;
    }
    changed_.notify_all();
    return;
  }
  // The answer is built outside the lock, since the model call does not need mutex_.
  std::vector<uint8_t> answer = answerFor(f);
  std::optional<FaultSpec> fault;
  std::chrono::milliseconds delay{0};
  bool burst = false;
  std::vector<std::vector<uint8_t>> tels;
  std::vector<std::optional<FaultSpec>> faults;
  {
    std::lock_guard lock(mutex_);
    // One queued fault is used up per request, even when the answer is held.
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
    delay = delay_;
    // A silenced answer is neither held nor counted.
    if (fault && fault->kind == Fault::Silence) return;
    if (holdCount_ > 0) {
      held_.push_back(answer);
      heldFaults_.push_back(fault);
      // Answers pile up until holdCount_ is reached. For example, with holdAnswers(3, true) the
      // first two return here and the third sends answers 3, 2, 1 in one burst, after which
      // holding ends.
      if (static_cast<int>(held_.size()) < holdCount_) return;
      tels.swap(held_);
      faults.swap(heldFaults_);
      if (holdReverse_) {
        std::reverse(tels.begin(), tels.end());
        std::reverse(faults.begin(), faults.end());
      }
      holdCount_ = 0;
      burst = true;
    }
  }
  if (!burst) {
    tels.push_back(answer);
    faults.push_back(fault);
  }
  // The delay is slept outside the lock, so the reception thread is the only one that waits.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  {
    std::lock_guard lock(mutex_);
    answered_ += tels.size();
  }
  sendBurst(tels, faults);
}

// --- answers from the model ---

std::vector<uint8_t> Qbx7Responder::answerFor(const Frame& req) { return AnswerFromModel(model_, req, pcIsMaster_); }

std::vector<uint8_t> Qbx7Responder::AnswerFromModel(InverterModel& model, const Frame& req, bool pcIsMaster) {
  In in{req.body};
  Out out;
  int status = 0;
  const int s = req.service();
  const bool w = req.write();
  // Only the first non-zero result is kept as the answer's status.
  auto keep = [&](int r) {
    if (status == 0) status = r;
  };
  // Returns the index of the lowest set bit. For example, mask 0x04 gives 2. Mask 0 gives -1, and
  // a bit beyond the model's sets gives SetCount.
  auto setOf = [](uint32_t mask) {
    for (int i = 0; i < InverterModel::SetCount; ++i)
      if (mask & (1u << i)) return i;
    return mask == 0 ? -1 : InverterModel::SetCount;  // no set the model has
  };
  InverterModel::Parameter p;
  InverterModel::ProcessData pd;
  switch (s) {
    case 0: case 1: {
      const uint32_t address = in.u16();
      const int32_t data = w ? static_cast<int32_t>(in.u32()) : 0;
      const uint32_t sel = in.u8();
      // Service 1 selects the active set with 0 and the first set with anything else.
      const uint8_t mask = s == 0 ? static_cast<uint8_t>(sel) : static_cast<uint8_t>(sel == 0 ? 0 : 1);
      if (w) {
        keep(model.writeValue(static_cast<uint16_t>(address), mask, data));
      } else {
        int32_t v = 0;
        keep(model.readValue(static_cast<uint16_t>(address), setOf(mask), v));
        out.u32(static_cast<uint32_t>(status == 0 ? v : 0));
      }
      break;
    }
    case 2: case 3: case 4: case 5: case 7: case 10: case 6: case 11: {
      const auto address = static_cast<uint16_t>(in.u16());
      if (w) {
        // A write is answered with this status and an empty body.
        keep(ack::ServiceNotAvailable);  // descriptions are read-only here
        break;
      }
      std::string name;
      if (s == 6 || s == 11) {
        keep(model.readName(address, static_cast<uint8_t>(in.u8()), name));
      } else {
        keep(model.readParameter(address, p));
      }
      // After a failed read, the answer carries zeros instead of stale fields.
      if (status != 0) p = InverterModel::Parameter{};
      switch (s) {
        case 2: out.u32(static_cast<uint32_t>(status ? 0 : p.LowLimit)).u32(static_cast<uint32_t>(status ? 0 : p.HighLimit)); break;
        case 3: out.u32(static_cast<uint32_t>(p.DefaultValue)); break;
        case 4: out.u32(p.Property1).u32(p.Property2); break;
        case 5: out.u16(static_cast<uint16_t>(p.Divisor)).u16(static_cast<uint16_t>(p.Multiplier)).u16(static_cast<uint16_t>(p.Offset)).u16(p.Flags); break;
        case 7: out.u16(p.IndexDis).u16(p.CntDis).u16(p.IndexCV).u16(p.CntCV); break;
        case 10: out.u8(p.InfoIndex).chars(p.InfoTxt, 3).u16(p.PropWord).u8(p.HPara).u8(static_cast<uint8_t>(p.Cnt)); break;
        default: out.counted(status == 0 ? name : std::string()); break;
      }
      break;
    }
    case 8: case 9: case 12: {
      if (w) {
        keep(ack::ServiceNotAvailable);
        break;
      }
      const auto textIndex = static_cast<uint16_t>(in.u16());
      InverterModel::TextEntry entry;
      std::string text;
      if (s == 8) {
        // The sub index is read as two bytes and cut to one.
        const auto sub = static_cast<uint8_t>(in.u16());
        keep(model.readTextEntry(textIndex, sub, static_cast<uint8_t>(in.u8()), entry, text));
        out.u32(static_cast<uint32_t>(entry.Data)).u8(entry.DataType).chars(status ? std::string() : entry.SegCode, 5);
      } else if (s == 9) {
        in.u8();  // definition index
        const auto sub = static_cast<uint8_t>(in.u8());
        keep(model.readTextEntry(textIndex, sub, static_cast<uint8_t>(in.u8()), entry, text));
        out.u32(static_cast<uint32_t>(entry.Data)).u8(entry.DataType).counted(status ? std::string() : text);
      } else {
        in.u8();
        int32_t data = 0;
        uint8_t cntSub = 0;
        keep(model.readTextTitle(textIndex, static_cast<uint8_t>(in.u8()), data, cntSub, text));
        out.u32(static_cast<uint32_t>(data)).u8(cntSub).counted(status ? std::string() : text);
      }
      break;
    }
    case 16: case 17: case 18: case 48: case 49: case 50: {
      std::array<int32_t, 4> v{};
      int count = 0;
      uint32_t address = 0;
      int32_t data = 0;
      // Process data arrives with writes and with every service from 48 up. Services 17 and 49
      // sign-extend their 16-bit values.
      const bool carries = w || s >= 48;
      if (carries) {
        if (s == 18) in.u16();  // the master's time stamp
        if (s == 16 || s == 48) { v[0] = static_cast<int32_t>(in.u32()); v[1] = static_cast<int32_t>(in.u32()); count = 2; }
        if (s == 17 || s == 49) { for (auto& x : v) x = static_cast<int16_t>(in.u16()); count = 4; }
        if (s == 18) { v[0] = static_cast<int32_t>(in.u32()); v[1] = static_cast<int32_t>(in.u32()); v[2] = static_cast<int16_t>(in.u16()); v[3] = static_cast<int16_t>(in.u16()); count = 4; }
        if (s == 50) {
          v[0] = static_cast<int32_t>(in.u32()); v[1] = static_cast<int16_t>(in.u16()); v[2] = static_cast<int16_t>(in.u16());
          count = 3;
          address = in.u16();
          data = static_cast<int32_t>(in.u32());
        }
        keep(model.writePd(v, count));
      }
      // Writes of services below 48 are answered with status alone.
      if (w && s < 48) break;  // status only
      keep(model.readPd(pd));
      const auto& o = pd.Values;
      if (s == 16 || s == 48) out.u32(static_cast<uint32_t>(o[0])).u32(static_cast<uint32_t>(o[1]));
      if (s == 17 || s == 49) for (int32_t x : o) out.u16(static_cast<uint16_t>(x));
      if (s == 18) out.u16(pd.TimeStamp).u32(static_cast<uint32_t>(o[0])).u32(static_cast<uint32_t>(o[1])).u16(static_cast<uint16_t>(o[2])).u16(static_cast<uint16_t>(o[3]));
      if (s == 50) {
        // Set selector 0 here, and -1 when reading, are what setOf gives for an empty mask.
        if (w) keep(model.writeValue(static_cast<uint16_t>(address), 0, data));
        int32_t value = 0;
        keep(model.readValue(static_cast<uint16_t>(address), -1, value));
        out.u32(static_cast<uint32_t>(o[0])).u16(static_cast<uint16_t>(o[1])).u16(static_cast<uint16_t>(o[2])).u32(static_cast<uint32_t>(value));
      }
      break;
    }
    case 32: case 33: {
      const auto address = static_cast<uint16_t>(in.u16());
      const uint32_t sel = in.u8();
      keep(model.selectSet(address, static_cast<uint8_t>(s == 32 ? sel : (sel == 0 ? 0 : 1))));
      break;
    }
    default:
      keep(ack::ServiceNotAvailable);
      break;
  }
  // The answer carries the requester's id in the same nibble, 0 in the other.
  const uint8_t pcId = pcIsMaster ? (req.idByte & 0xF0) : (req.idByte & 0x0F);
  // The service byte is echoed with the answer bit added. The status goes last, right before the
  // check byte that seal appends.
  Frame a{pcId, static_cast<uint8_t>(req.serviceByte | qbx7wire::kAnswer), out.bytes};
  a.body.push_back(static_cast<uint8_t>(status));
  return qbx7wire::seal(a);
}

// --- sending ---

void Qbx7Responder::waitTxIdle() {
  // Returns after at most 2 s even if the line never reports idle, so a stuck line delays but does
  // not block.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!link_->txIdle() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50us);
}

void Qbx7Responder::writeTelegram(const std::vector<uint8_t>& original, const std::optional<FaultSpec>& f) {
  std::vector<uint8_t> t = original;
  const std::span<const uint8_t> all(t);
  if (!f) {
    link_->write(all, 0);
    return;
  }
  switch (f->kind) {
    case Fault::Status:
      // Only the status byte is changed, and the check byte is recomputed so that the telegram
      // stays well formed.
      t[t.size() - 2] = f->status;
      t.back() = qbx7wire::xorOf(std::span<const uint8_t>(t).first(t.size() - 1));
      break;
    case Fault::BadCheck: t.back() = static_cast<uint8_t>(~t.back()); break;
    case Fault::LongerByOne: t.insert(t.end() - 1, 0); break;
    case Fault::ShorterByOne: t.pop_back(); break;
    case Fault::Split: {
      // at is used only when it is non-zero and inside the telegram. For example, an 8-byte
      // telegram with at 0 goes out as 4 + 4 bytes.
      const std::size_t half = f->at != 0 && f->at < t.size() ? f->at : t.size() / 2;
      link_->write(std::span<const uint8_t>(t).first(half), 0);
      waitTxIdle();
      std::this_thread::sleep_for(f->pause);
      link_->write(std::span<const uint8_t>(t).subspan(half), 0);
      return;
    }
    case Fault::LineError: {
      const std::size_t mid = t.size() / 2;
      link_->write(std::span<const uint8_t>(t).first(mid), 0);
      link_->write(std::span<const uint8_t>(t).subspan(mid, 1), platform::CE_RXPARITY);
      link_->write(std::span<const uint8_t>(t).subspan(mid + 1), 0);
      return;
    }
    case Fault::Silence: return;
  }
  link_->write(t, 0);
}

void Qbx7Responder::sendBurst(const std::vector<std::vector<uint8_t>>& telegrams,
                              const std::vector<std::optional<FaultSpec>>& faults) {
  {
    std::lock_guard lock(mutex_);
    if (chattering_) {
      for (std::size_t i = 0; i < telegrams.size(); ++i) interleaved_.push_back({telegrams[i], faults[i]});
      return;
    }
  }
  std::lock_guard send(sendMutex_);
  // Half duplex: wait until the PC has switched back to listening.
  const auto until = std::chrono::steady_clock::now() + 50ms;
  while (!link_->rts() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50us);
  link_->setCTS(true);
  for (std::size_t i = 0; i < telegrams.size(); ++i) writeTelegram(telegrams[i], faults[i]);
  waitTxIdle();
  std::this_thread::sleep_for(200us);  // CTS stays up a moment after the last byte
  link_->setCTS(false);
}

// --- the inverter's own requests ---

std::vector<uint8_t> Qbx7Responder::ownRequest(int service, bool write, const std::vector<uint8_t>& body) {
  int id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextOwnId_;
    // Ids run 1 to 15 and then wrap to 1. 0 is never used, because 0 marks the other side's
    // nibble. An answer left over from an earlier use of the id is dropped.
    nextOwnId_ = nextOwnId_ >= 15 ? 1 : nextOwnId_ + 1;
    answers_.erase(id);
  }
  const auto idByte = static_cast<uint8_t>(pcIsMaster_ ? id : id << 4);
  return qbx7wire::seal(Frame{idByte, static_cast<uint8_t>((service & 0x3F) | (write ? qbx7wire::kWrite : 0)), body});
}

int Qbx7Responder::sendRequest(int service, bool write, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> t = ownRequest(service, write, body);
  // The id is read back from the nibble that ownRequest wrote.
  const int id = pcIsMaster_ ? (t[0] & 0x0F) : (t[0] >> 4);
  sendBurst({std::move(t)}, {std::nullopt});
  return id;
}

std::optional<Qbx7Responder::PcAnswer> Qbx7Responder::waitAnswer(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return answers_.count(id) != 0; })) return std::nullopt;
  // The answer is taken out, so a second wait for the same id times out.
  PcAnswer a = answers_[id];
  answers_.erase(id);
  return a;
}

}  // namespace zov::sim
