/*
 * Implements the simulated card: each entry point takes the one mutex, checks the injected faults,
 * records the call in a bounded log and, for an accepted request, hands the copied data to handle,
 * which changes card state and queues confirmation or indication blocks. receive hands these
 * blocks out in order, holding back a confirmation whose due time has not come. Each downloaded
 * slave gets a slice of the in_ and out_ areas, and exchangeAll trades those slices with the
 * slaves on every get_data and set_data while in Operate. The control methods set the fault fields
 * and read the log and state under the same lock.
 */
#include "sim/pbs/papi/SimCard.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sim/StandInState.h"
#include "sim/pbs/DpParameterSet.h"

namespace zov::papi {

namespace {
constexpr uint32_t ResNotStarted = 4;
constexpr uint32_t ResBadArgument = 2;
constexpr uint32_t ResStillRunning = 1;
// Kept in lastError_ when a scripted setDefault result equals ResStartFatal, and reported by
// lastError from then on.
constexpr uint32_t FatalErrorCode = 0x0C31;

// Two bytes, low byte first: {0x14, 0x00} gives 20.
uint16_t host16(const uint8_t* d) { return static_cast<uint16_t>(d[0] | d[1] << 8); }
void putHost16(std::vector<uint8_t>& d, std::size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

ZOV_STAND_IN_STATE(SimCard)

SimCard& SimCard::instance() { return standInState.get(); }

// Microseconds from the injected clock if one is set, else from steady_clock; Block::due is
// compared against this value.
uint64_t SimCard::now() const {
  if (clock_) return clock_();
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Fault counter step: 0 means no fault; a positive count fires and drops by one; a negative count
// fires on every call and never changes. Starting at 2, the answers are true, true, then false.
bool SimCard::consume(int& n) {
  if (n == 0) return false;
  if (n > 0) --n;
  return true;
}

// Every recorded call bumps calls_, but the log keeps only the newest LogLimit entries, so Log and
// Requests lose the oldest calls while CallCount still includes them.
void SimCard::record(const std::string& entry, const T_REQ_BLOCK* block, std::vector<uint8_t> data, uint32_t result) {
  ++calls_[entry];
  CallEntry e;
  e.entry = entry;
  if (block) e.block = *block;
  e.data = std::move(data);
  e.result = result;
  if (log_.size() >= LogLimit) log_.pop_front();
  log_.push_back(std::move(e));
}

// Length of a request's data block, by service.
std::size_t SimCard::requestLength(const T_REQ_BLOCK& req, const uint8_t* d) {
  // Bytes the request carries, so request copies exactly this much. Example: a download whose
  // length field reads 20 copies 6 + 20 = 26 bytes; a data transport copies its 4-byte header plus
  // the d[3] frame bytes. Unknown services copy nothing, and handle's default branch reads
  // nothing.
  switch (req.service) {
    case SrvFmbSetConfiguration: return 40;
    case SrvInitMaster: return 39;
    case SrvDownload: return 6 + std::min<std::size_t>(host16(d), DataBufferSize - 6);
    case SrvIoOffsets: return 2;
    case SrvActParamLoc: return 3;
    case SrvGetConfig: return 1;
    case SrvDpv1Initiate: return 26;
    case SrvDpv1Abort: return 2;
    case SrvDpv1DataTransport: return 4 + std::min<std::size_t>(d[3], DataBufferSize - 4);
    default: return 0;
  }
}

// Input and output bytes of a DP configuration: per identifier, bits 0-3 the count less one, bits
// 4-5 the direction (1 input, 2 output, 3 both), bit 6 words instead of bytes.
void SimCard::lengthsOf(std::span<const uint8_t> cfg, uint8_t& in, uint8_t& out) {
  // Example: 0x31 gives (1+1)*1 = 2 bytes counted both in and out; 0x53 gives (3+1)*2 = 8 input
  // bytes. Each total is capped at 244.
  unsigned i = 0, o = 0;
  for (uint8_t id : cfg) {
    const unsigned n = ((id & 0x0F) + 1u) * ((id & 0x40) ? 2u : 1u);
    if (id & 0x10) i += n;
    if (id & 0x20) o += n;
  }
  in = static_cast<uint8_t>(std::min(i, 244u));
  out = static_cast<uint8_t>(std::min(o, 244u));
}

SimSlave* SimCard::slaveAt(uint8_t station) {
  auto it = slaves_.find(station);
  return it == slaves_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------------------------
// Entry points

uint32_t SimCard::getVersions(char* text1, char* text2) {
  std::lock_guard lock(m_);
  const uint32_t r = failVersions_ ? 1 : 0;
  // Both texts are written even when the call fails; snprintf cuts them to VersionTextSize.
  if (text1) std::snprintf(text1, VersionTextSize, "%s", "simulated DP master card 2.0");
  if (text2) std::snprintf(text2, VersionTextSize, "%s", "simulated firmware 1.4");
  record("profi_get_versions", nullptr, {}, r);
  return r;
}

uint32_t SimCard::setDefault() {
  std::lock_guard lock(m_);
  // Scripted results are used one per call in order; once they run out every call answers 0.
  uint32_t r = 0;
  if (!defaultResults_.empty()) {
    r = defaultResults_.front();
    defaultResults_.pop_front();
  }
  // A successful start first runs stopLocked, so restarting discards queued blocks, connections,
  // downloads and both data areas; other nonzero results leave the card as it was.
  if (r == 0) {
    stopLocked();
    started_ = true;
  } else if (r == ResStartFatal) {
    lastError_ = FatalErrorCode;
  }
  record("profi_set_default", nullptr, {}, r);
  return r;
}

uint32_t SimCard::serialNumber(uint8_t* serial) {
  std::lock_guard lock(m_);
  if (serial) {
    // Four fixed bytes; the call answers 0 whether or not a buffer is given.
    const uint8_t s[4] = {0x20, 0x26, 0x12, 0x15};
    std::memcpy(serial, s, 4);
  }
  record("profi_get_serial_device_number", nullptr, {}, 0);
  return 0;
}

// Callers hold m_. Open DPV1 connections are aborted on their slaves before the map is cleared.
// Slaves, faults and the log survive.
void SimCard::stopLocked() {
  for (auto& [ref, station] : connections_)
    if (SimSlave* s = slaveAt(station)) s->abort();
  connections_.clear();
  started_ = false;
  mode_ = ModeOffline;
  master_ = 0;
  busSet_.clear();
  paraSets_.clear();
  io_.clear();
  nextIn_ = nextOut_ = 0;
  in_.fill(0);
  out_.fill(0);
  queue_.clear();
  diagQueue_.clear();
}

uint32_t SimCard::end() {
  std::lock_guard lock(m_);
  uint32_t r = 0;
  // The card keeps running, so a later end without the fault can still stop it.
  if (endNeverStops_) r = ResStillRunning;
  else stopLocked();
  record("profi_end", nullptr, {}, r);
  return r;
}

uint32_t SimCard::receive(T_REQ_BLOCK* block, uint8_t* data, uint16_t* length) {
  std::lock_guard lock(m_);
  // Missing pointers are rejected before the fatal fault is consumed and without counting or
  // logging the call.
  if (!block || !data || !length) return ResBadArgument;
  if (fatalNext_) {
    fatalNext_ = false;
    record("profi_rcv_con_ind", nullptr, {}, ResFatal);
    return ResFatal;
  }
  // A confirmation not due yet holds the blocks behind it: the card keeps their order.
  if (queue_.empty() || (queue_.front().due != 0 && now() < queue_.front().due)) {
    ++calls_["profi_rcv_con_ind"];  // empty polls are counted, not logged
    return 0;
  }
  Block b = std::move(queue_.front());
  queue_.pop_front();
  *block = b.block;
  // The block is cut to the caller's buffer: 14 bytes into a 10-byte buffer copies 10 and sets
  // *length to 10, the rest is lost. The log still keeps the full data.
  const std::size_t n = std::min<std::size_t>(b.data.size(), *length);
  std::copy_n(b.data.begin(), n, data);
  *length = static_cast<uint16_t>(n);
  record("profi_rcv_con_ind", &b.block, std::move(b.data), ResReceived);
  return ResReceived;
}

uint32_t SimCard::getData(uint8_t area, uint16_t offset, uint16_t* length, uint8_t* buffer) {
  std::lock_guard lock(m_);
  uint32_t r = 0;
  std::vector<uint8_t> got;
  if (!length || !buffer) {
    r = ResBadArgument;
  } else if (consume(busy_["profi_get_data"])) {
    r = ResBusy;
  } else if (area == AreaCyclic) {
    // Exchanging first gives the caller the inputs the slaves return for the current outputs.
    exchangeAll();
    // Clamped to the area's end: offset 2040 with *length 16 reads 8 bytes.
    const std::size_t n = offset >= AreaSize ? 0 : std::min<std::size_t>(*length, AreaSize - offset);
    std::copy_n(in_.begin() + offset, n, buffer);
    *length = static_cast<uint16_t>(n);
    got.assign(buffer, buffer + n);
  } else if (area == AreaError) {
    // The error area always reads as up to six zero bytes and logs no data.
    const std::size_t n = std::min<std::size_t>(*length, 6);
    std::fill_n(buffer, n, uint8_t{0});
    *length = static_cast<uint16_t>(n);
  } else {
    r = ResBadArgument;
  }
  record("profi_get_data", nullptr, std::move(got), r);
  return r;
}

uint32_t SimCard::setData(uint8_t area, uint16_t offset, uint16_t length, const uint8_t* buffer) {
  std::lock_guard lock(m_);
  uint32_t r = 0;
  std::vector<uint8_t> put;
  if (!buffer || area != AreaCyclic || offset >= AreaSize) {
    r = ResBadArgument;
  } else if (consume(busy_["profi_set_data"])) {
    r = ResBusy;
  } else {
    // Offset 2040 with length 16 writes 8 bytes; the exchange right after passes the new outputs
    // to the slaves at once.
    const std::size_t n = std::min<std::size_t>(length, AreaSize - offset);
    std::copy_n(buffer, n, out_.begin() + offset);
    put.assign(buffer, buffer + n);
    exchangeAll();
  }
  record("profi_set_data", nullptr, std::move(put), r);
  return r;
}

uint32_t SimCard::lastError() {
  std::lock_guard lock(m_);
  record("profi_get_last_error", nullptr, {}, lastError_);
  return lastError_;
}

uint32_t SimCard::request(T_REQ_BLOCK* block, const void* data) {
  std::lock_guard lock(m_);
  if (!block || !data) return ResBadArgument;
  const T_REQ_BLOCK req = *block;
  const auto* d = static_cast<const uint8_t*>(data);
  // The copy is a snapshot of the caller's data: the log and handle both use it, so the caller may
  // reuse its buffer once the call returns.
  const std::size_t len = requestLength(req, d);
  std::vector<uint8_t> copy(d, d + len);
  uint32_t r = 0;
  // Order matters: a busy fault fires before a refusal, and only when neither fires is the started
  // state checked, so both counters are consumed even on a card that is not started.
  if (consume(busy_["profi_snd_req_res"])) r = ResBusy;
  else if (auto f = refuse_.find(req.service); f != refuse_.end() && consume(f->second.n)) r = f->second.value;
  else if (!started_) r = ResNotStarted;
  // Logged before handle runs, so the request precedes, in the log, the blocks it causes.
  record("profi_snd_req_res", &req, copy, r);
  if (r == 0) handle(req, copy.data());
  return r;
}

// ---------------------------------------------------------------------------------------------
// Services

void SimCard::confirm(const T_REQ_BLOCK& req, int16_t result, std::vector<uint8_t> data) {
  // An unconfirmed fault wins over a negative one; when it fires nothing is queued and the
  // negative counter is left untouched.
  if (auto u = unconfirmed_.find(req.service); u != unconfirmed_.end() && consume(u->second)) return;
  if (auto f = negative_.find(req.service); f != negative_.end() && consume(f->second.n)) {
    result = static_cast<int16_t>(f->second.value);
    // A negative confirmation replaces the data with the code, low byte first: -5 (0xFFFB) becomes
    // {0xFB, 0xFF}.
    data.assign(2, 0);
    putHost16(data, 0, f->second.value);
  }
  Block b;
  // The confirmation keeps the request's reference, layer and service; only primitive and result
  // change.
  b.block = req;
  b.block.primitive = PrimConfirmation;
  b.block.result = result;
  b.data = std::move(data);
  // With no delay due stays 0, which receive treats as due at once.
  if (confirmDelayMicros_ != 0) b.due = now() + confirmDelayMicros_;
  queue_.push_back(std::move(b));
}

// Indications never get a due time, but still wait behind a held-back confirmation.
void SimCard::indicate(uint8_t service, uint16_t reference, std::vector<uint8_t> data) {
  Block b;
  b.block.reference = reference;
  b.block.layer = LayerDp;
  b.block.service = service;
  b.block.primitive = PrimIndication;
  b.data = std::move(data);
  queue_.push_back(std::move(b));
}

void SimCard::handle(const T_REQ_BLOCK& req, const uint8_t* d) {
  switch (req.service) {
    case SrvFmbSetConfiguration: confirm(req, 0); return;
    case SrvInitMaster:
      // Kept for the parameterise calls made on the way to Clear.
      master_ = d[0];
      confirm(req, 0);
      return;
    case SrvDownload: {
      // The station sits at d[3] and the set starts after the 6-byte header, cut to the same
      // length requestLength copied.
      const uint8_t station = d[3];
      std::vector<uint8_t> set(d + 6, d + 6 + std::min<std::size_t>(host16(d), DataBufferSize - 6));
      if (station == BusParaStation) {
        busSet_ = std::move(set);
      } else {
        Io io;
        if (const auto ids = sim::configurationOf(set)) lengthsOf(*ids, io.inLen, io.outLen);
        // Slices are handed out one after another in download order: a first slave with 4 input
        // and 2 output bytes gets offsets 0 and 0, the next one starts at 4 and 2.
        if (nextIn_ + io.inLen <= AreaSize && nextOut_ + io.outLen <= AreaSize) {
          io.inOffset = nextIn_;
          io.outOffset = nextOut_;
          nextIn_ = static_cast<uint16_t>(nextIn_ + io.inLen);
          nextOut_ = static_cast<uint16_t>(nextOut_ + io.outLen);
        }
        io_[station] = io;
        paraSets_[station] = std::move(set);
      }
      confirm(req, 0);
      return;
    }
    case SrvIoOffsets: {
      auto it = io_.find(d[1]);
      // A station never downloaded gets a negative confirmation with no data.
      if (it == io_.end()) return confirm(req, 0x0101);
      // Reply: the two request bytes echoed, input offset at 6 and output offset at 8 (low byte
      // first), lengths at 10 and 11.
      std::vector<uint8_t> c(12, 0);
      c[0] = d[0];
      c[1] = d[1];
      putHost16(c, 6, it->second.inOffset);
      putHost16(c, 8, it->second.outOffset);
      c[10] = it->second.inLen;
      c[11] = it->second.outLen;
      return confirm(req, 0, std::move(c));
    }
    case SrvActParamLoc: return changeMode(req, d[2]);
    case SrvSlaveDiag: {
      // Each request hands out one pending station; "more" tells how many still wait, and an empty
      // queue answers negatively.
      if (diagQueue_.empty()) return confirm(req, 0x0102);
      const uint8_t station = diagQueue_.front();
      diagQueue_.pop_front();
      return confirm(req, 0, diagnosisData(station, static_cast<uint16_t>(diagQueue_.size())));
    }
    case SrvGetConfig: {
      SimSlave* s = slaveAt(d[0]);
      std::array<uint8_t, 6> diag{};
      // A station with no slave or a slave that does not answer gets a negative confirmation.
      if (!s || !s->diagnosis(diag)) return confirm(req, 0x0103);
      const std::vector<uint8_t> cfg = s->configuration();
      std::vector<uint8_t> c(6 + cfg.size(), 0);
      c[2] = d[0];
      // Unlike the other replies, this length is high byte first and counts the identifiers plus
      // 2: three identifiers give bytes 0 and 5 and a 9-byte reply.
      c[4] = static_cast<uint8_t>((cfg.size() + 2) >> 8);
      c[5] = static_cast<uint8_t>(cfg.size() + 2);
      std::copy(cfg.begin(), cfg.end(), c.begin() + 6);
      return confirm(req, 0, std::move(c));
    }
    case SrvDpv1Initiate: {
      SimSlave* s = slaveAt(d[0]);
      // Only in Operate, and only with a slave that exchanges data and accepts; the connection is
      // keyed by the request's reference, so a repeated reference replaces the earlier station.
      if (mode_ == ModeOperate && s && s->exchanging() && s->initiate()) {
        connections_[req.reference] = d[0];
        return confirm(req, 0);
      }
      return confirm(req, 0x0104);
    }
    case SrvDpv1Abort: {
      auto it = connections_.find(req.reference);
      // An abort is never confirmed, whether or not the reference was known.
      if (it == connections_.end()) return;
      if (SimSlave* s = slaveAt(it->second)) s->abort();
      connections_.erase(it);
      return;
    }
    case SrvDpv1DataTransport: {
      const uint8_t station = d[0];
      std::vector<uint8_t> c(6, 0);
      c[2] = station;
      auto it = connections_.find(req.reference);
      SimSlave* s = slaveAt(station);
      // The reference must name a connection to this very station; a missing or mismatched one
      // gets the 6-byte reply with a negative result.
      if (it == connections_.end() || it->second != station || !s) return confirm(req, 0x0105, std::move(c));
      const DpAnswer a = s->transport(std::span<const uint8_t>(d + 4, d[3]));
      if (!a.confirmed) return;
      // An error answer sets byte 1 to 1 and carries the DPV1 error code in byte 4.
      if (a.errorCode1 != 0) {
        c[1] = 1;
        c[4] = a.errorCode1;
        return confirm(req, 0x0106, std::move(c));
      }
      // The frame length goes in byte 5 and is capped at 255 bytes, so a longer frame is cut.
      c[5] = static_cast<uint8_t>(std::min<std::size_t>(a.frame.size(), 255));
      c.insert(c.end(), a.frame.begin(), a.frame.begin() + c[5]);
      return confirm(req, 0, std::move(c));
    }
    default: confirm(req, 0x0107); return;
  }
}

void SimCard::changeMode(const T_REQ_BLOCK& req, uint8_t wanted) {
  const uint8_t before = mode_;
  mode_ = wanted;
  // The new mode is set before anything else and travels at byte 2; the answer is an indication
  // with reference 0 or a confirmation, never both.
  if (modeByIndication_) indicate(SrvActParamLoc, 0, {0, 0, wanted});
  else confirm(req, 0);
  // Slaves are parameterised on the way to Clear; in Operate they report their diagnoses.
  if (before < ModeClear && wanted >= ModeClear)
    for (auto& [station, set] : paraSets_)
      if (SimSlave* s = slaveAt(station)) s->parameterise(master_, set);
  // Leaving Operate, or any mode below it, aborts every DPV1 connection on its slave.
  if (wanted < ModeOperate) {
    for (auto& [ref, station] : connections_)
      if (SimSlave* s = slaveAt(station)) s->abort();
    connections_.clear();
  }
  // Entering Operate rebuilds the pending list from every downloaded station whose slave answers
  // and indicates the first at once. With stations 3, 5 and 7: an indication for 3 with 2 more,
  // then SlaveDiag requests give 5 (1 more), 7 (0 more), then a negative confirmation.
  if (before != ModeOperate && wanted == ModeOperate) {
    diagQueue_.clear();
    for (auto& [station, set] : paraSets_) queueDiagnosis(station, false);
    if (!diagQueue_.empty()) {
      const uint8_t first = diagQueue_.front();
      diagQueue_.pop_front();
      indicate(SrvSlaveDiag, 0, diagnosisData(first, static_cast<uint16_t>(diagQueue_.size())));
    }
  }
}

void SimCard::queueDiagnosis(uint8_t station, bool indication) {
  SimSlave* s = slaveAt(station);
  std::array<uint8_t, 6> diag{};
  // Slaves that are absent or do not answer are skipped, so nothing is queued or indicated for
  // them.
  if (!s || !s->diagnosis(diag)) return;
  // Sent at once with the current pending count as "more"; otherwise the station joins the list
  // SlaveDiag requests drain.
  if (indication) indicate(SrvSlaveDiag, 0, diagnosisData(station, static_cast<uint16_t>(diagQueue_.size())));
  else diagQueue_.push_back(station);
}

std::vector<uint8_t> SimCard::diagnosisData(uint8_t station, uint16_t more) {
  // 14 bytes: station at 2, pending count at 4 and 5 (low byte first), the six diagnosis bytes
  // from 8; a station with no slave gets zeros there.
  std::vector<uint8_t> c(14, 0);
  c[2] = station;
  putHost16(c, 4, more);
  std::array<uint8_t, 6> diag{};
  if (SimSlave* s = slaveAt(station)) s->diagnosis(diag);
  std::copy(diag.begin(), diag.end(), c.begin() + 8);
  return c;
}

void SimCard::exchangeAll() {
  // Outside Operate both areas stay untouched, so set_data only stores outputs and get_data
  // returns the last inputs.
  if (mode_ != ModeOperate) return;
  for (auto& [station, io] : io_) {
    SimSlave* s = slaveAt(station);
    if (!s || !s->exchanging()) continue;
    // A slice reaching past the area is skipped rather than exchanged.
    if (io.outOffset + io.outLen > AreaSize || io.inOffset + io.inLen > AreaSize) continue;
    s->exchange(std::span<const uint8_t>(out_).subspan(io.outOffset, io.outLen),
                std::span<uint8_t>(in_).subspan(io.inOffset, io.inLen));
  }
}

// ---------------------------------------------------------------------------------------------
// Control

void SimCard::reset() {
  {
    std::lock_guard lock(m_);
    stopLocked();
    slaves_.clear();
    failVersions_ = false;
    defaultResults_.clear();
    busy_.clear();
    refuse_.clear();
    negative_.clear();
    unconfirmed_.clear();
    fatalNext_ = false;
    endNeverStops_ = false;
    modeByIndication_ = false;
    confirmDelayMicros_ = 0;
    clock_ = nullptr;
    lastError_ = 0;
    log_.clear();
    calls_.clear();
  }
  // Called after the lock is released, so it can use methods such as attach that take the
  // non-recursive mutex.
  AttachEnvironmentSlaves(*this);
}

void SimCard::attach(std::shared_ptr<SimSlave> slave) {
  std::lock_guard lock(m_);
  // A slave at a station already taken replaces the old one.
  const uint8_t station = slave->station();
  slaves_[station] = std::move(slave);
}
void SimCard::detachAll() {
  // Declared before the lock so it is destroyed after the lock is released. Connections are
  // dropped without calling abort; downloads and slices stay.
  std::map<uint8_t, std::shared_ptr<SimSlave>> gone;  // released outside the lock
  std::lock_guard lock(m_);
  gone.swap(slaves_);
  connections_.clear();
}
void SimCard::failVersions(bool fail) { std::lock_guard lock(m_); failVersions_ = fail; }
void SimCard::setDefaultResults(std::vector<uint16_t> results) {
  std::lock_guard lock(m_);
  // Replaces whatever remains of an earlier script.
  defaultResults_.assign(results.begin(), results.end());
}
void SimCard::busy(const std::string& entry, int n) { std::lock_guard lock(m_); busy_[entry] = n; }
void SimCard::refuse(uint8_t service, uint16_t result, int n) { std::lock_guard lock(m_); refuse_[service] = {n, result}; }
void SimCard::negative(uint8_t service, int16_t result, int n) {
  std::lock_guard lock(m_);
  // The signed code is kept as its 16-bit pattern and confirm puts it back as the result.
  negative_[service] = {n, static_cast<uint16_t>(result)};
}
void SimCard::unconfirmed(uint8_t service, int n) { std::lock_guard lock(m_); unconfirmed_[service] = n; }
void SimCard::fatalNext() { std::lock_guard lock(m_); fatalNext_ = true; }
void SimCard::endNeverStops(bool never) { std::lock_guard lock(m_); endNeverStops_ = never; }
void SimCard::modeByIndication(bool on) { std::lock_guard lock(m_); modeByIndication_ = on; }
void SimCard::confirmationDelay(uint32_t micros) { std::lock_guard lock(m_); confirmDelayMicros_ = micros; }
void SimCard::clock(uint64_t (*nowMicros)()) { std::lock_guard lock(m_); clock_ = nowMicros; }
void SimCard::inject(const T_REQ_BLOCK& block, std::span<const uint8_t> data) {
  std::lock_guard lock(m_);
  // Queued with due 0 and the block exactly as given.
  queue_.push_back(Block{block, std::vector<uint8_t>(data.begin(), data.end())});
}
void SimCard::indicateMode(uint8_t mode) {
  std::lock_guard lock(m_);
  // Unlike changeMode this only sets the mode: no parameterisation, no connection aborts, no
  // diagnosis list.
  mode_ = mode;
  indicate(SrvActParamLoc, 0, {0, 0, mode});
}
void SimCard::indicateAbort(uint16_t reference) {
  std::lock_guard lock(m_);
  if (auto it = connections_.find(reference); it != connections_.end()) {
    if (SimSlave* s = slaveAt(it->second)) s->abort();
    connections_.erase(it);
  }
  // The indication is queued even for a reference with no open connection.
  indicate(SrvDpv1Abort, reference, {0, 0});
}
void SimCard::raiseDiagnosis(uint8_t station) {
  std::lock_guard lock(m_);
  queueDiagnosis(station, true);
}
std::vector<CallEntry> SimCard::log() {
  std::lock_guard lock(m_);
  return {log_.begin(), log_.end()};
}
void SimCard::clearLog() {
  std::lock_guard lock(m_);
  log_.clear();
  // Counts are cleared with the log, so CallCount starts again from zero.
  calls_.clear();
}
int SimCard::callCount(const std::string& entry) {
  std::lock_guard lock(m_);
  auto it = calls_.find(entry);
  return it == calls_.end() ? 0 : it->second;
}
std::vector<std::vector<uint8_t>> SimCard::requests(uint8_t service) {
  std::lock_guard lock(m_);
  std::vector<std::vector<uint8_t>> out;
  // Built from the log, so it holds refused requests too, but only those still inside LogLimit.
  for (const CallEntry& e : log_)
    if (e.entry == "profi_snd_req_res" && e.block.service == service) out.push_back(e.data);
  return out;
}
uint8_t SimCard::mode() { std::lock_guard lock(m_); return mode_; }
bool SimCard::started() { std::lock_guard lock(m_); return started_; }
std::size_t SimCard::queued() {
  std::lock_guard lock(m_);
  return queue_.size();
}
std::vector<uint16_t> SimCard::connections() {
  std::lock_guard lock(m_);
  std::vector<uint16_t> out;
  // Ascending by reference, the order of the map.
  for (const auto& [ref, station] : connections_) out.push_back(ref);
  return out;
}

}  // namespace zov::papi
