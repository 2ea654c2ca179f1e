/*
 * Simulates a CANopen inverter node over a shared InverterModel. onFrame takes the node's mutex
 * and dispatches each frame, by COB-ID, remote flag and NMT state, to the NMT, guarding, SDO,
 * tunnel and PDO handlers, which answer through the FrameSink. SDO requests go through upload and
 * download, which map entries at 0x2000 and above onto model parameters and turn model refusals
 * into abort codes. Tunnel requests are gathered chunk by chunk, answered by the QBX7 responder
 * and sent back one chunk per confirmation. The setters, also under the mutex, script faults that
 * the next SDO or tunnel request uses up.
 */
#include "sim/can/CanOpenNode.h"

#include <algorithm>
#include <string>

#include "sim/qbx7/Qbx7Responder.h"
#include "sim/qbx7/Qbx7Wire.h"

namespace zov::sim {

using nican::CanFrame;
using nican::FrameSink;

namespace {
// CANopen abort codes the node gives.
constexpr uint32_t AbortCommandUnknown = 0x05040001;
constexpr uint32_t AbortReadOnly = 0x06010002;
constexpr uint32_t AbortNoObject = 0x06020000;
constexpr uint32_t AbortHardware = 0x06060000;
constexpr uint32_t AbortLengthMismatch = 0x06070010;
constexpr uint32_t AbortNoSubIndex = 0x06090011;
constexpr uint32_t AbortValueTooHigh = 0x06090031;
constexpr uint32_t AbortLocalControl = 0x08000022;
constexpr uint32_t AbortGeneral = 0x08000000;

// The model's refusal codes as this inverter reports them over CANopen.
uint32_t abortFor(int refusal) {
  // Any refusal code not listed, such as 5, 9 or 10, becomes the general abort; 2 and 13 share one
  // code.
  switch (refusal) {
    case 1: return AbortHardware;
    case 2: case 13: return AbortNoObject;
    case 3: return AbortValueTooHigh;
    case 4: return AbortReadOnly;
    case 6: return AbortLocalControl;
    case 8: return 0x06010010;
    case 11: return AbortNoSubIndex;
    case 12: return 0x06090012;
    case 14: return 0x06010011;
    case 15: return 0x08000037;
    case 7: return AbortCommandUnknown;
    default: return AbortGeneral;
  }
}

// Writes the low n bytes of v into d starting at index at, least significant byte first; at + n
// must not pass 8. Example: v 0x1234 with n 2 at 4 gives d[4] = 0x34 and d[5] = 0x12.
void putLe(std::array<uint8_t, 8>& d, std::size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads n bytes (at most 4) starting at index at as a little-endian value, shifting in from the
// highest byte down, so the bytes 0x34 0x12 give 0x1234.
uint32_t getLe(const std::array<uint8_t, 8>& d, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

// The model is held by shared pointer, so anyone else holding it sees this node's writes.
CanOpenNode::CanOpenNode(uint8_t nodeId, std::shared_ptr<InverterModel> model)
    : nodeId_(nodeId), model_(std::move(model)) {}

CanOpenNode::NmtState CanOpenNode::state() const {
  std::lock_guard lock(m_);
  return state_;
}
void CanOpenNode::setState(NmtState state) {
  std::lock_guard lock(m_);
  state_ = state;
}
void CanOpenNode::setPdoMapping(PdoMapping mapping) {
  std::lock_guard lock(m_);
  mapping_ = mapping;
}
// Codes queue up: three calls abort the next three SDO requests, oldest code first.
void CanOpenNode::abortNextSdo(uint32_t code) {
  std::lock_guard lock(m_);
  sdoAborts_.push_back(code);
}
// One tunnel abort is held at a time; a second call replaces the first. Code 0 means no abort,
// since onTunnel only acts on a nonzero code.
void CanOpenNode::abortNextTunnel(bool whileDelivering, uint32_t code) {
  std::lock_guard lock(m_);
  abortDelivering_ = whileDelivering;
  tunnelAbort_ = code;
}
void CanOpenNode::setConfirmRepeatsValue(bool repeat) {
  std::lock_guard lock(m_);
  confirmRepeats_ = repeat;
}
std::vector<std::vector<uint8_t>> CanOpenNode::tunnelRequests() const {
  std::lock_guard lock(m_);
  return requests_;
}

// Len is the number of bytes given; the rest of Data keeps CanFrame's zero initializer.
CanFrame CanOpenNode::frame(uint32_t cobId, std::initializer_list<uint8_t> bytes) const {
  CanFrame f;
  f.CobId = cobId;
  f.Len = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.Data.begin());
  return f;
}

// The order of the checks matters. NMT and guard requests are served in every state, Stopped cuts
// off everything else, SDO and tunnel then work in pre-operational and operational, and PDOs only
// in operational. Node-specific COB-IDs are a function base plus nodeId_, so node 3 takes SDO
// requests on 0x603 and answers on 0x583.
void CanOpenNode::onFrame(const CanFrame& f, FrameSink& bus) {
  std::lock_guard lock(m_);
  if (f.CobId == 0) return onNmt(f, bus);
  if (f.CobId == 0x700u + nodeId_ && f.Remote) return onGuard(bus);
  if (state_ == NmtState::Stopped) return;  // a stopped node serves only NMT and guarding
  if (f.CobId == 0x600u + nodeId_ && !f.Remote) return onSdo(f, bus);
  if (f.CobId == TunnelCobId && !f.Remote) return onTunnel(f, bus);
  if (state_ != NmtState::Operational) return;  // PDOs only when operational
  if (f.CobId == 0x200u + nodeId_ && !f.Remote) return onRpdo(f);
  if (f.CobId == 0x180u + nodeId_ && f.Remote) return onTpdoRequest(bus);
}

// ---- NMT and node guarding

void CanOpenNode::onNmt(const CanFrame& f, FrameSink& bus) {
  // A command is two bytes: command, then target node, where 0 addresses every node.
  if (f.Len != 2 || (f.Data[1] != 0 && f.Data[1] != nodeId_)) return;
  switch (f.Data[0]) {
    case 0x01: state_ = NmtState::Operational; break;
    case 0x02: state_ = NmtState::Stopped; break;
    case 0x80: state_ = NmtState::PreOperational; break;
    // Both reset commands drop the guard toggle and any tunnel transfer under way, then announce
    // boot-up.
    case 0x81:
    case 0x82:
      state_ = NmtState::PreOperational;
      toggle_ = false;
      receiving_ = false;
      answerChunk_ = -1;
      bus.send(frame(0x700u + nodeId_, {0x00}));  // boot-up
      break;
    default: break;
  }
}

void CanOpenNode::onGuard(FrameSink& bus) {
  // The state code sits in the low seven bits and the toggle in bit 7, alternating from 0;
  // operational with the toggle set gives 0x85.
  bus.send(frame(0x700u + nodeId_, {static_cast<uint8_t>((toggle_ ? 0x80 : 0x00) | static_cast<uint8_t>(state_))}));
  toggle_ = !toggle_;
}

// ---- PDOs

void CanOpenNode::onRpdo(const CanFrame& f) {
  std::array<int32_t, 4> values{};
  int count = 4;
  // TwoLongs takes two signed 32-bit values and tells the model only two are valid. FourWords
  // sign-extends four 16-bit pairs, so bytes 0xFF 0xFF become -1.
  if (mapping_ == PdoMapping::TwoLongs) {
    values[0] = static_cast<int32_t>(getLe(f.Data, 0, 4));
    values[1] = static_cast<int32_t>(getLe(f.Data, 4, 4));
    count = 2;
  } else {
    for (std::size_t i = 0; i < 4; ++i) values[i] = static_cast<int16_t>(getLe(f.Data, 2 * i, 2));
  }
  model_->writePd(values, count);
}

void CanOpenNode::onTpdoRequest(FrameSink& bus) {
  InverterModel::ProcessData pd;
  if (model_->readPd(pd) != 0) return;  // a PDO has no way to refuse: nothing is sent
  CanFrame out;
  out.CobId = 0x180u + nodeId_;
  out.Len = 8;
  // The frame always carries 8 bytes; TwoLongs sends only values 0 and 1, and FourWords keeps the
  // low 16 bits of each value.
  if (mapping_ == PdoMapping::TwoLongs) {
    putLe(out.Data, 0, static_cast<uint32_t>(pd.Values[0]), 4);
    putLe(out.Data, 4, static_cast<uint32_t>(pd.Values[1]), 4);
  } else {
    for (std::size_t i = 0; i < 4; ++i) putLe(out.Data, 2 * i, static_cast<uint32_t>(pd.Values[i]), 2);
  }
  bus.send(out);
}

// ---- SDO

int CanOpenNode::upload(uint16_t index, uint8_t sub, uint32_t& value, int& size, uint32_t& abort) {
  // Returns 0 with value and size set, or 1 with abort set. Sub-index 0 reads the active set
  // (passed to the model as -1) as 2 bytes; sub n reads set n-1 as 4 bytes, so index 0x2005 sub 3
  // reads parameter 5 of set 2.
  if (index >= 0x2000) {
    if (sub > InverterModel::SetCount) return abort = AbortNoSubIndex, 1;
    int32_t v = 0;
    if (int r = model_->readValue(static_cast<uint16_t>(index - 0x2000), sub == 0 ? -1 : sub - 1, v))
      return abort = abortFor(r), 1;
    value = static_cast<uint32_t>(v);
    size = sub == 0 ? 2 : 4;
    return 0;
  }
  // These standard objects have only sub-index 0.
  if (sub != 0 && (index == 0x1000 || index == 0x1001 || index == 0x1008 || index == 0x1017))
    return abort = AbortNoSubIndex, 1;
  switch (index) {
    case 0x1000: value = DeviceType; size = 4; return 0;
    case 0x1001: value = 0; size = 1; return 0;
    case 0x1017: value = heartbeat_; size = 2; return 0;
    // A size of 0 is what onSdo reads as the segmented case; value is left untouched.
    case 0x1008: size = 0; return 0;  // segmented
    default: return abort = AbortNoObject, 1;
  }
}

int CanOpenNode::download(uint16_t index, uint8_t sub, uint32_t value, int size, uint32_t& abort) {
  if (index >= 0x2000) {
    if (sub > InverterModel::SetCount) return abort = AbortNoSubIndex, 1;
    // Set values are 32-bit, sub-index 0 carries the low 16 bits of the active set's value, signed.
    int32_t v = size >= 4 ? static_cast<int32_t>(value) : size == 2 ? static_cast<int16_t>(value) : static_cast<int8_t>(value);
    // Sub n selects set n-1 through mask bit n-1, so sub 3 gives mask 0x04; mask 0 writes the
    // active set.
    const uint8_t mask = sub == 0 ? 0 : static_cast<uint8_t>(1u << (sub - 1));
    if (int r = model_->writeValue(static_cast<uint16_t>(index - 0x2000), mask, v)) return abort = abortFor(r), 1;
    return 0;
  }
  switch (index) {
    case 0x1017:
      if (sub != 0) return abort = AbortNoSubIndex, 1;
      // The heartbeat time is taken only as exactly two bytes.
      if (size != 2) return abort = AbortLengthMismatch, 1;
      heartbeat_ = static_cast<uint16_t>(value);
      return 0;
    case 0x1000: case 0x1001: case 0x1008: return abort = AbortReadOnly, 1;
    default: return abort = AbortNoObject, 1;
  }
}

void CanOpenNode::onSdo(const CanFrame& f, FrameSink& bus) {
  if (f.Len != 8) return;  // SDO frames always carry 8 bytes
  const uint8_t command = f.Data[0];
  const uint16_t index = static_cast<uint16_t>(getLe(f.Data, 1, 2));
  const uint8_t sub = f.Data[3];
  const uint32_t answerId = 0x580u + nodeId_;
  auto sendAbort = [&](uint32_t code) {
    // An abort frame echoes the index bytes as received and carries the code little-endian in
    // bytes 4 to 7.
    CanFrame out = frame(answerId, {0x80, f.Data[1], f.Data[2], sub, 0, 0, 0, 0});
    putLe(out.Data, 4, code, 4);
    bus.send(out);
  };
  // A queued abort answers any request, whatever its command, before the command is looked at.
  if (!sdoAborts_.empty()) {
    const uint32_t code = sdoAborts_.front();
    sdoAborts_.pop_front();
    return sendAbort(code);
  }
  // The client command specifier is the top three bits: 2 is initiate upload, 1 is initiate
  // download, and anything else is aborted.
  const uint8_t ccs = command >> 5;
  uint32_t abort = 0;
  if (ccs == 2) {  // initiate upload
    uint32_t value = 0;
    int size = 0;
    if (upload(index, sub, value, size, abort)) return sendAbort(abort);
    if (size == 0) {  // too long for an expedited transfer: the start of a segmented one, with its size
      // 0x41 starts a segmented upload with its size given; the size is the name's length without
      // its terminator.
      CanFrame out = frame(answerId, {0x41, f.Data[1], f.Data[2], sub, 0, 0, 0, 0});
      putLe(out.Data, 4, static_cast<uint32_t>(std::char_traits<char>::length(DeviceName)), 4);
      return bus.send(out);
    }
    // 0x43 marks an expedited answer with its size given, and bits 2 and 3 count the unused bytes:
    // size 2 gives 0x4B, size 4 gives 0x43.
    CanFrame out = frame(answerId, {static_cast<uint8_t>(0x43 | ((4 - size) << 2)), f.Data[1], f.Data[2], sub, 0, 0, 0, 0});
    putLe(out.Data, 4, value, size);
    return bus.send(out);
  }
  if (ccs == 1) {  // initiate download
    if (!(command & 0x02)) return sendAbort(AbortCommandUnknown);  // only expedited downloads are served
    // With the size bit set, bits 2 and 3 count the unused bytes, so 0x2B carries 2 bytes; without
    // it all 4 bytes are taken.
    const int size = (command & 0x01) ? 4 - ((command >> 2) & 3) : 4;
    const uint32_t value = getLe(f.Data, 4, size);
    if (download(index, sub, value, size, abort)) return sendAbort(abort);
    CanFrame out = frame(answerId, {0x60, f.Data[1], f.Data[2], sub, 0, 0, 0, 0});
    // With confirmRepeats_ off, bytes 4 to 7 of the confirmation stay zero.
    if (confirmRepeats_) std::copy_n(f.Data.begin() + 4, size, out.Data.begin() + 4);
    return bus.send(out);
  }
  sendAbort(AbortCommandUnknown);  // segments, block transfers: not served
}

// ---- QBX7 tunnel

void CanOpenNode::onTunnel(const CanFrame& f, FrameSink& bus) {
  const auto& d = f.Data;
  // Byte 2 addresses the node and byte 1 gives the phase: 0x00 for a request chunk, 0x03 for a
  // confirmation of an answer chunk. Byte 3 numbers the chunks counting down, and the last one is
  // 0.
  if (f.Len != 8 || d[2] != nodeId_) return;
  if (d[1] == 0x00 && (d[0] >> 4) == 2) {  // a request chunk
    const int number = d[3];
    // The first chunk of a request sets the countdown and drops any answer still being sent.
    if (!receiving_) {
      receiving_ = true;
      expectedChunk_ = number;
      request_.clear();
      answerChunk_ = -1;
    }
    if (number != expectedChunk_) return;  // out of order: dropped, the driver's time-out decides
    // An abort set for delivery answers this chunk in place of its confirmation, and the request
    // under way is dropped.
    if (tunnelAbort_ && abortDelivering_) {
      CanFrame out = frame(TunnelCobId, {0x80, 0x02, nodeId_, d[3], 0, 0, 0, 0});
      putLe(out.Data, 4, tunnelAbort_, 4);
      tunnelAbort_ = 0;
      receiving_ = false;
      return bus.send(out);
    }
    // Only chunk 0 can be short; its byte count comes from bits 2 and 3 of byte 0 as in SDO, so
    // 0x2B carries 2 bytes. Earlier chunks always carry 4.
    const int bytes = number > 0 ? 4 : ((d[0] & 0x01) ? 4 - ((d[0] >> 2) & 3) : 4);
    request_.insert(request_.end(), d.begin() + 4, d.begin() + 4 + bytes);
    bus.send(frame(TunnelCobId, {0x60, 0x02, nodeId_, d[3], 0, 0, 0, 0}));
    if (number > 0) {
      --expectedChunk_;
      return;
    }
    receiving_ = false;
    requests_.push_back(request_);
    // An abort not tied to delivery takes the place of the answer, after the request has been
    // recorded.
    if (tunnelAbort_) {
      CanFrame out = frame(TunnelCobId, {0x80, 0x01, nodeId_, 0, 0, 0, 0, 0});
      putLe(out.Data, 4, tunnelAbort_, 4);
      tunnelAbort_ = 0;
      return bus.send(out);
    }
    answer_ = answerQbx7(request_);
    if (answer_.empty()) {
      CanFrame out = frame(TunnelCobId, {0x80, 0x01, nodeId_, 0, 0, 0, 0, 0});
      putLe(out.Data, 4, AbortCommandUnknown, 4);
      return bus.send(out);
    }
    // The answer's chunks count down like the request's: a 9-byte answer gives chunks 2, 1 and 0.
    answerChunk_ = static_cast<int>((answer_.size() - 1) / 4);
    return sendAnswerChunk(bus);
  }
  // Only a confirmation of the chunk just sent moves on; once chunk 0 is confirmed the answer is
  // done.
  if (d[1] == 0x03 && d[0] == 0x60 && answerChunk_ >= 0 && d[3] == answerChunk_) {  // our chunk confirmed
    if (answerChunk_ == 0) {
      answerChunk_ = -1;
      return;
    }
    --answerChunk_;
    sendAnswerChunk(bus);
  }
}

void CanOpenNode::sendAnswerChunk(FrameSink& bus) {
  // Chunk k maps to offset 4 * (chunks - 1 - k); for 9 bytes, chunk 2 starts at 0, chunk 1 at 4
  // and chunk 0 at 8 with one byte. Byte 0 is 0x23 plus 4 per unused byte, so one byte gives 0x2F.
  const int chunks = static_cast<int>((answer_.size() + 3) / 4);
  const std::size_t from = 4 * static_cast<std::size_t>(chunks - 1 - answerChunk_);
  const std::size_t n = std::min<std::size_t>(4, answer_.size() - from);
  CanFrame out = frame(TunnelCobId, {static_cast<uint8_t>(0x23 + 4 * (4 - n)), 0x01, nodeId_,
                                     static_cast<uint8_t>(answerChunk_), 0, 0, 0, 0});
  std::copy_n(answer_.begin() + static_cast<std::ptrdiff_t>(from), n, out.Data.begin() + 4);
  bus.send(out);
}

std::vector<uint8_t> CanOpenNode::answerQbx7(std::span<const uint8_t> request) {
  qbx7wire::Frame req;
  // Empty when the bytes do not open as a QBX7 frame or the frame is itself an answer; onTunnel
  // turns empty into an abort.
  if (!qbx7wire::open(request, req) || req.answer()) return {};
  return Qbx7Responder::AnswerFromModel(*model_, req);
}

}  // namespace zov::sim
