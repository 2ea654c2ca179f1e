/*
 * Answers PCP requests for one device from the shared inverter model, routed here by the
 * controller's communication reference. onPcp takes the device mutex and handles Initiate and any
 * queued refusal first, then dispatches by code. Read and Write release the mutex before building
 * their confirmations from the model alone. Test hooks set the identity strings, queue Initiate
 * faults and per-code refusals, and record the telegrams of frame messages sent to the frame
 * object. Replies go to the given sink, and a request may yield none.
 */
#include "sim/ibs/IbsPcpDevice.h"

#include <algorithm>

#include "protocol/common/Types.h"
#include "sim/qbx7/Qbx7Responder.h"
#include "sim/qbx7/Qbx7Wire.h"

namespace zov::sim {

using ibssim::makeMessage;
using ibssim::Message;

namespace {
constexpr uint16_t Confirm = 0x8000;
constexpr uint16_t FrameObject = 0x5FFB;

// Parameter i is word 2 + i, after the code and count; words past the end read 0, so a short
// request yields zeros rather than failing.
uint16_t param(const Message& m, std::size_t i) { return 2 + i < m.size() ? m[2 + i] : 0; }

// Bytes two to a word, the first of a pair in the high byte.
void appendBytes(std::vector<uint16_t>& words, const std::vector<uint8_t>& bytes) {
  // An odd count pads the last word's low byte with 0: bytes 1, 2, 3 give 0x0102, 0x0300.
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    words.push_back(static_cast<uint16_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0)));
}
// Unpacks n bytes from the words starting at parameter firstParam, high byte first, the inverse of
// appendBytes; missing words contribute zero bytes.
std::vector<uint8_t> bytesOf(const Message& m, std::size_t firstParam, std::size_t n) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    const uint16_t w = param(m, firstParam + i / 2);
    out.push_back(static_cast<uint8_t>(i % 2 == 0 ? w >> 8 : w));
  }
  return out;
}
}  // namespace

IbsPcpDevice::IbsPcpDevice(std::shared_ptr<InverterModel> model, uint8_t pdBytes)
    : IbsIoDevice(std::move(model), pdBytes, PcpIdCode) {}

void IbsPcpDevice::setVendor(std::string vendor) {
  std::lock_guard lock(m_);
  vendor_ = std::move(vendor);
}

void IbsPcpDevice::setIdentity(std::string vendor, std::string model, std::string revision) {
  std::lock_guard lock(m_);
  vendor_ = std::move(vendor);
  modelName_ = std::move(model);
  revision_ = std::move(revision);
}

// Each call appends n copies, so faults of different kinds are used in call order; n at or below
// zero adds none.
void IbsPcpDevice::failInitiate(int n, InitiateFault fault) {
  std::lock_guard lock(m_);
  for (int i = 0; i < n; ++i) initiateFaults_.push_back(fault);
}

// Refusals queue per request code and are used up one per matching request, oldest first.
void IbsPcpDevice::refuseNext(uint16_t code, PcpError error) {
  std::lock_guard lock(m_);
  refusals_[code].push_back(error);
}

void IbsPcpDevice::setFramesUnanswered(bool unanswered) {
  std::lock_guard lock(m_);
  framesUnanswered_ = unanswered;
}

std::vector<std::vector<uint8_t>> IbsPcpDevice::frames() const {
  std::lock_guard lock(m_);
  return frames_;
}

void IbsPcpDevice::clearFrames() {
  std::lock_guard lock(m_);
  frames_.clear();
}

int IbsPcpDevice::initiates() const {
  std::lock_guard lock(m_);
  return initiates_;
}

// Refusal codes not listed here, including 0 and any others, fall to class 6, code 5.
IbsPcpDevice::PcpError IbsPcpDevice::ErrorOf(int refusal) {
  switch (refusal) {
    case ack::DeviceNotReady: return {6, 2, 0};            // object state conflict
    case ack::InvalidData: return {8, 0, 0x30};            // value out of range
    case ack::ReadOnly: return {6, 3, 0};                  // access denied
    case ack::Busy: return {8, 0, 0x22};                   // device busy
    case ack::InvalidPassword: return {6, 3, 0x30};        // access denied, password
    case ack::InvalidSetSelector: return {8, 0, 0x33};
    case ack::InvalidParamAddress: return {6, 7, 0};       // object non-existent
    case ack::NotPossible: return {8, 0, 0x34};
    default: return {6, 5, 0};                             // other
  }
}

// Object index 0x2000 + a addresses model parameter a; e.g. index 0x2005 with sub-index 2 reads
// address 5 in set 1 and returns 4 bytes, while sub-index 0 reads the active set (-1) and returns
// only the low 16 bits.
Message IbsPcpDevice::readConfirmation(const Message& req) {
  const uint16_t ref = param(req, 0);
  const uint16_t index = param(req, 1);
  const uint8_t sub = static_cast<uint8_t>(param(req, 2) >> 8);
  int refusal = ack::InvalidParamAddress;
  std::vector<uint8_t> data;
  if (index >= 0x2000 && sub <= InverterModel::SetCount) {
    int32_t v = 0;
    refusal = model_->readValue(static_cast<uint16_t>(index - 0x2000), sub == 0 ? -1 : sub - 1, v);
    const auto u = static_cast<uint32_t>(v);
    if (sub == 0) data = {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    else data = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
  }
  // An error confirmation carries ref, then the class in the high byte with the code in the low
  // byte, then the additional code; e.g. {8, 0, 0x30} gives 0x0800, 0x0030.
  if (refusal != 0) {
    const PcpError e = ErrorOf(refusal);
    return makeMessage(0x0081 | Confirm, {ref, static_cast<uint16_t>(e.errClass << 8 | e.errCode), e.addCode});
  }
  // A positive confirmation carries ref, a zero error word, the byte count, then the bytes packed
  // two to a word.
  std::vector<uint16_t> p{ref, 0, static_cast<uint16_t>(data.size())};
  appendBytes(p, data);
  return makeMessage(0x0081 | Confirm, p);
}

Message IbsPcpDevice::writeConfirmation(const Message& req) {
  const uint16_t ref = param(req, 0);
  const uint16_t index = param(req, 1);
  const uint8_t sub = static_cast<uint8_t>(param(req, 2) >> 8);
  const uint8_t n = static_cast<uint8_t>(param(req, 2));
  // The count n is the low byte of the third parameter, so at most 255 bytes are unpacked.
  const std::vector<uint8_t> d = bytesOf(req, 3, n);
  int refusal = ack::InvalidParamAddress;
  // A bad index or sub-index is refused before the length is looked at.
  if (index >= 0x2000 && sub <= InverterModel::SetCount) {
    const auto address = static_cast<uint16_t>(index - 0x2000);
    // Sub-index 0 writes a sign-extended 16-bit value with set mask 0; sub-index k writes 4 bytes
    // with mask 1 << (k - 1), so k = 3 gives mask 0x04.
    if (sub == 0 && n == 2) {
      refusal = model_->writeValue(address, 0, static_cast<int16_t>(d[0] << 8 | d[1]));
    } else if (sub > 0 && n == 4) {
      const auto v = static_cast<int32_t>(uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3]);
      refusal = model_->writeValue(address, static_cast<uint8_t>(1 << (sub - 1)), v);
    } else {
      refusal = ack::InvalidData;  // a length the object does not have
    }
  }
  if (refusal != 0) {
    const PcpError e = ErrorOf(refusal);
    return makeMessage(0x0082 | Confirm, {ref, static_cast<uint16_t>(e.errClass << 8 | e.errCode), e.addCode});
  }
  return makeMessage(0x0082 | Confirm, {ref, 0, 0});
}

void IbsPcpDevice::onPcp(const Message& request, ibssim::MessageSink& mailbox) {
  const uint16_t code = request[0];
  const uint16_t ref = param(request, 0);
  std::unique_lock lock(m_);
  // Every Initiate is counted, even one answered by a fault; each queued fault is used once, and
  // Silence sends nothing.
  if (code == 0x008B) {
    ++initiates_;
    if (!initiateFaults_.empty()) {
      const InitiateFault f = initiateFaults_.front();
      initiateFaults_.pop_front();
      if (f == InitiateFault::Negative) mailbox.send(makeMessage(0x808B, {ref, 0x0602, 0}));
      // The abort carries only the low six bits of the reference.
      if (f == InitiateFault::Abort) mailbox.send(makeMessage(0x488D, {static_cast<uint16_t>(ref & 0x3F)}));
      return;
    }
    mailbox.send(makeMessage(0x808B, {ref, 0, 0}));
    return;
  }
  // Queued refusals never apply to frame messages, and Initiate is handled above, so they affect
  // Identify, Read, Write and codes without a handler here.
  if (auto it = refusals_.find(code); it != refusals_.end() && !it->second.empty() && code != 0x0885) {
    const PcpError e = it->second.front();
    it->second.pop_front();
    mailbox.send(makeMessage(code | Confirm, {ref, static_cast<uint16_t>(e.errClass << 8 | e.errCode), e.addCode}));
    return;
  }
  switch (code) {
    case 0x0087: {
      std::vector<uint8_t> bytes;
      // Each string is sent as a length byte, then its bytes, cut to 255; e.g. vendor "ab" gives
      // bytes 2, 'a', 'b'.
      for (const std::string* s : {&vendor_, &modelName_, &revision_}) {
        bytes.push_back(static_cast<uint8_t>(std::min<std::size_t>(s->size(), 255)));
        bytes.insert(bytes.end(), s->begin(), s->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(s->size(), 255)));
      }
      std::vector<uint16_t> p{ref, 0};
      appendBytes(p, bytes);
      mailbox.send(makeMessage(0x8087, p));
      return;
    }
    case 0x0081:
      // The lock is released first; the confirmation touches only the model, not the fields the
      // device mutex guards.
      lock.unlock();
      mailbox.send(readConfirmation(request));
      return;
    case 0x0082:
      lock.unlock();
      mailbox.send(writeConfirmation(request));
      return;
    case 0x0885: {
      // Frame messages on other objects are dropped, neither recorded nor answered.
      if (param(request, 1) != FrameObject) return;
      // The byte count here is the whole third parameter, unlike the one-byte Write length.
      const std::vector<uint8_t> telegram = bytesOf(request, 3, param(request, 2));
      // The telegram is recorded before the unanswered flag is checked, so frames() returns it
      // either way.
      frames_.push_back(telegram);
      if (framesUnanswered_) return;
      lock.unlock();
      qbx7wire::Frame f;
      if (!qbx7wire::open(telegram, f)) return;  // a telegram it cannot read goes unanswered
      const std::vector<uint8_t> answer = Qbx7Responder::AnswerFromModel(*model_, f, true);
      if (answer.empty()) return;
      // The indication echoes ref and the frame object, then gives the answer's byte count and its
      // bytes.
      std::vector<uint16_t> p{ref, FrameObject, static_cast<uint16_t>(answer.size())};
      appendBytes(p, answer);
      mailbox.send(makeMessage(0x4885, p));
      return;
    }
    // Other codes get no reply at all.
    default:
      return;
  }
}

}  // namespace zov::sim
