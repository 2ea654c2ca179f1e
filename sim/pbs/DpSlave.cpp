/*
 * Serves as a simulated DP slave over a shared InverterModel, with mutex m_ guarding all slave
 * state. parameterise records whether the downloaded set matches the slave's ident and
 * configuration, and diagnosis, exchanging and initiate report from those flags. exchange keeps
 * the master's output, runs the parameter channel through answerChannel, and moves up to two
 * 32-bit process values each way. answerChannel turns a read or write request into a model call
 * and stages the answer for the current or a later exchange. transport hands DPV1 frames to a
 * script or to the QBX7 responder.
 */
#include "sim/pbs/DpSlave.h"

#include <algorithm>

#include "sim/pbs/DpParameterSet.h"
#include "sim/qbx7/Qbx7Responder.h"
#include "sim/qbx7/Qbx7Wire.h"

namespace zov::sim {

namespace {
constexpr uint8_t StatusNotReady = 0x02;
constexpr uint8_t StatusCfgFault = 0x04;
constexpr uint8_t StatusPrmFault = 0x40;
constexpr uint8_t Status2Always = 0x04;
constexpr uint8_t DpErrServiceNotSupported = 0xA9;

// The model's refusal codes as this slave reports them on the parameter channel.
DpSlave::ChannelError channelErrorFor(int refusal) {
  // Any code not listed falls to the default triple.
  switch (refusal) {
    case 3: return {6, 5, 0};
    case 4: return {6, 3, 0};
    case 6: return {8, 0, 34};
    case 7: return {8, 0, 52};
    case 8: return {6, 3, 48};
    case 11: return {8, 0, 51};
    case 12: return {8, 0, 16};
    case 13: return {6, 4, 0};
    case 14: return {5, 0, 0};
    case 15: return {8, 0, 55};
    default: return {8, 0, 0};
  }
}

// Reads n bytes high byte first: {0x12, 0x34} with n 2 gives 0x1234. The span must hold n bytes.
uint32_t bigEndian(std::span<const uint8_t> b, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}
// Writes the low n bytes of v high byte first: 0x00001234 with n 2 gives {0x12, 0x34}.
void putBigEndian(std::span<uint8_t> b, uint32_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
}  // namespace

DpSlave::DpSlave(uint8_t station, std::shared_ptr<InverterModel> model) : station_(station), model_(std::move(model)) {}

void DpSlave::setIdent(uint16_t ident) { std::lock_guard l(m_); ident_ = ident; }
void DpSlave::setConfiguration(std::vector<uint8_t> identifiers) { std::lock_guard l(m_); config_ = std::move(identifiers); }
void DpSlave::setDpv1(bool supported) { std::lock_guard l(m_); dpv1_ = supported; }
void DpSlave::setSilent(bool silent) { std::lock_guard l(m_); silent_ = silent; }
void DpSlave::setChannelDelay(int exchanges) { std::lock_guard l(m_); delay_ = exchanges; }
void DpSlave::failNextChannel(ChannelError e) { std::lock_guard l(m_); nextError_ = e; }
void DpSlave::setTransportScript(TransportScript s) { std::lock_guard l(m_); script_ = std::move(s); }
void DpSlave::setStationStatus(uint8_t extraBits) { std::lock_guard l(m_); extraStatus_ = extraBits; }
bool DpSlave::connected() const { std::lock_guard l(m_); return connected_; }
int DpSlave::channelRequests() const { std::lock_guard l(m_); return channelRequests_; }
std::vector<std::vector<uint8_t>> DpSlave::transports() const { std::lock_guard l(m_); return transports_; }
void DpSlave::clearTransports() {
  std::lock_guard l(m_);
  transports_.clear();
}
std::array<uint8_t, 16> DpSlave::lastOutput() const { std::lock_guard l(m_); return lastOut_; }

// A silent slave ignores the set entirely. A set shorter than 24 bytes is a parameterisation
// fault. A configuration that is absent or differs byte for byte from config_ is a configuration
// fault. Each parameterisation drops a DPV1 connection.
void DpSlave::parameterise(uint8_t master, std::span<const uint8_t> set) {
  std::lock_guard l(m_);
  if (silent_) return;
  parameterised_ = true;
  master_ = master;
  connected_ = false;
  // A slave parameterised anew starts its channel from zeros: no answer, nothing pending.
  answer_ = {};
  countdown_ = -1;
  prmOk_ = set.size() >= 24 && (set[22] << 8 | set[23]) == ident_;
  cfgOk_ = false;
  if (const auto ids = configurationOf(set)) cfgOk_ = std::ranges::equal(*ids, config_);
}

// Before any parameterisation only the not-ready bit is added and the master byte is 0xFF. Bytes
// 4-5 carry the ident high byte first.
bool DpSlave::diagnosis(std::array<uint8_t, 6>& diag) {
  std::lock_guard l(m_);
  if (silent_) return false;
  uint8_t status = extraStatus_;
  if (!parameterised_) status |= StatusNotReady;
  else {
    if (!prmOk_) status |= StatusPrmFault;
    if (!cfgOk_) status |= StatusCfgFault;
  }
  diag = {status, Status2Always, 0, parameterised_ ? master_ : uint8_t{0xFF}, static_cast<uint8_t>(ident_ >> 8),
          static_cast<uint8_t>(ident_)};
  return true;
}

std::vector<uint8_t> DpSlave::configuration() {
  std::lock_guard l(m_);
  return config_;
}

bool DpSlave::exchanging() {
  std::lock_guard l(m_);
  return !silent_ && faultFree();
}

void DpSlave::exchange(std::span<const uint8_t> out, std::span<uint8_t> in) {
  std::lock_guard l(m_);
  std::array<uint8_t, 16> now{};
  std::copy_n(out.begin(), std::min(out.size(), now.size()), now.begin());
  // Process data count as changed only when bytes 8-15 differ from the previous output.
  const bool pdChanged = !std::equal(now.begin() + 8, now.end(), lastOut_.begin() + 8);
  lastOut_ = now;
  // The channel is answered before its answer is copied into the input, so with delay 0 the answer
  // appears in the same exchange.
  if (out.size() >= 8) answerChannel(out.first(8));
  if (in.size() >= 8) std::copy(answer_.begin(), answer_.end(), in.begin());

  // Process data: as many 32-bit values as the configuration carries, taken when they change.
  const std::size_t outValues = out.size() > 8 ? (out.size() - 8) / 4 : 0;
  if (outValues > 0 && pdChanged) {
    // Starts from the model's current PdIn, so slots the output does not reach keep their values.
    // 16 output bytes carry 2 values, 12 bytes carry 1.
    std::array<int32_t, 4> values = model_->pdIn();
    for (std::size_t i = 0; i < outValues && i < 2; ++i)
      values[i] = static_cast<int32_t>(bigEndian(out.subspan(8 + 4 * i), 4));
    model_->writePd(values, 2);
  }
  const std::size_t inValues = in.size() > 8 ? (in.size() - 8) / 4 : 0;
  InverterModel::ProcessData pd;
  // readPd goes through admit, so a refusal leaves the process bytes of the input as the caller
  // passed them.
  if (inValues > 0 && model_->readPd(pd) == 0)
    for (std::size_t i = 0; i < inValues && i < 2; ++i)
      putBigEndian(in.subspan(8 + 4 * i), static_cast<uint32_t>(pd.Values[i]), 4);
}

// The channel: a request counts when it asks to read or write and carries a toggle other than the
// one of the answer standing in the input. A channel set never to answer takes no request.
void DpSlave::answerChannel(std::span<const uint8_t> out) {
  // Bit 0x40 is the toggle. Bits 0x03 non-zero make a request, and bit 0x01 selects read,
  // otherwise write.
  const uint8_t toggle = out[0] & 0x40;
  const bool request = (out[0] & 0x03) != 0;
  // Delay -1 takes no request. A pending answer (countdown_ >= 0) blocks new requests. A toggle
  // equal to the standing answer's is a request already answered.
  if (request && delay_ >= 0 && countdown_ < 0 && toggle != (answer_[0] & 0x40)) {
    ++channelRequests_;
    std::array<uint8_t, 8> a{};
    a[1] = out[1];
    a[2] = out[2];
    a[3] = out[3];
    const auto index = static_cast<uint16_t>(out[2] << 8 | out[3]);
    const uint8_t sub = out[1];
    // An injected error is used up by the next request that gets this far.
    std::optional<ChannelError> error = nextError_;
    nextError_.reset();
    std::size_t len = 0;
    uint32_t value = 0;
    if (!error) {
      // Index 0x2000 maps to model address 0, so lower indices and sub-indices above 4 are refused
      // before the model is asked.
      if (index < 0x2000 || sub > InverterModel::SetCount) {
        error = ChannelError{6, 4, 0};
      } else if (out[0] & 0x01) {
        int32_t v = 0;
        // Sub 0 asks for set -1 (the active set) and sub n for set n-1. Index 0x2003 reads model
        // address 3.
        if (int r = model_->readValue(static_cast<uint16_t>(index - 0x2000), sub == 0 ? -1 : sub - 1, v)) {
          error = channelErrorFor(r);
        } else {
          // For sub 0 only the low 16 bits of the value go into the answer.
          len = sub == 0 ? 2 : 4;
          value = static_cast<uint32_t>(v);
        }
      } else {
        // Bits 4-5 give the length minus one: 0 gives 1 byte, 1 gives 2, 3 gives 4, and 2 gives 3
        // bytes, which is refused.
        len = ((out[0] >> 4) & 0x03) + 1u;
        if (len == 3) {
          error = ChannelError{6, 5, 0};
        } else {
          const uint32_t raw = bigEndian(out.subspan(4), len);
          // Shorter values are sign-extended, so a 2-byte 0xFFFF writes -1.
          const int32_t v = len == 4 ? static_cast<int32_t>(raw)
                            : len == 2 ? static_cast<int16_t>(raw)
                                       : static_cast<int8_t>(raw);
          // Sub 0 gives mask 0, which the model takes as the active set.
          const uint8_t mask = sub == 0 ? 0 : static_cast<uint8_t>(1u << (sub - 1));
          if (int r = model_->writeValue(static_cast<uint16_t>(index - 0x2000), mask, v)) error = channelErrorFor(r);
          else value = raw;
        }
      }
    }
    if (error) {
      // An error answer has bit 0x80 with the request's toggle and carries class, code and the
      // 16-bit additional code in bytes 4-7.
      a[0] = static_cast<uint8_t>(toggle | 0x80);
      a[4] = error->cls;
      a[5] = error->code;
      a[6] = static_cast<uint8_t>(error->add >> 8);
      a[7] = static_cast<uint8_t>(error->add);
    } else {
      // A success answer has length-1 in bits 4-5 and echoes sub-index and index in bytes 1-3.
      a[0] = static_cast<uint8_t>(toggle | ((len - 1) << 4));
      putBigEndian(std::span<uint8_t>(a).subspan(4), value, len);
    }
    pending_ = a;
    countdown_ = delay_;
  }
  // With delay 2 the request's exchange sets 2 and steps to 1, the next steps to 0, and the third
  // publishes the answer.
  if (countdown_ == 0) {
    answer_ = pending_;
    countdown_ = -1;
  } else if (countdown_ > 0) {
    --countdown_;
  }
}

bool DpSlave::initiate() {
  std::lock_guard l(m_);
  // Only a fault-free parameterisation on a slave with DPV1 accepts the connection.
  if (!dpv1_ || !faultFree()) return false;
  connected_ = true;
  return true;
}

void DpSlave::abort() {
  std::lock_guard l(m_);
  connected_ = false;
}

papi::DpAnswer DpSlave::transport(std::span<const uint8_t> frame) {
  TransportScript script;
  {
    std::lock_guard l(m_);
    // Every frame is recorded, even one the script answers. The script is copied here and run
    // after the lock is released.
    transports_.emplace_back(frame.begin(), frame.end());
    script = script_;
  }
  // A script that returns nothing lets the model answer.
  if (script)
    if (auto a = script(frame)) return *a;
  papi::DpAnswer a;
  qbx7wire::Frame req;
  // A frame that does not open, or that is itself an answer, gets error 0xA9 and an empty frame.
  if (!qbx7wire::open(frame, req) || req.answer()) {
    a.errorCode1 = DpErrServiceNotSupported;
    return a;
  }
  a.frame = Qbx7Responder::AnswerFromModel(*model_, req);
  // An empty answer from the responder is also reported as 0xA9.
  if (a.frame.empty()) a.errorCode1 = DpErrServiceNotSupported;
  return a;
}

}  // namespace zov::sim
