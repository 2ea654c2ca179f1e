/*
 * Simulates InterBus controller boards behind the driver's entry points, with one mutex guarding
 * all state. An opened node is a mailbox or data handle on one board. send parses a message, serve
 * answers it by queuing confirmations with a due time in that board's mailbox, and receive hands
 * these out oldest first once they are due. Data reads rebuild the input image from each device's
 * inputs at offsets laid out in configuration order, while writes store the output image and pass
 * each device its words. Control methods attach devices, inject faults and messages, and read back
 * a bounded log of calls and traffic.
 */
#include "sim/ibs/ibddi/IbsController.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zov::ibssim {

namespace {
constexpr std::size_t LogLimit = 65536;  // oldest entries go first, so long runs stay bounded
constexpr uint16_t Negative = 0x0A01;    // result word of a refused controller service
constexpr uint16_t Confirm = 0x8000;

// Each word goes out high byte first, the byte order the mailbox and log use throughout.
std::vector<uint8_t> toRaw(const Message& msg) {
  std::vector<uint8_t> raw;
  raw.reserve(msg.size() * 2);
  for (uint16_t w : msg) {
    raw.push_back(static_cast<uint8_t>(w >> 8));
    raw.push_back(static_cast<uint8_t>(w));
  }
  return raw;
}

uint16_t wordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Either of two identification codes counts as a PCP device when communication references are
// bound; PcpIdCode is one of them.
bool isPcpDevice(const IbsDevice& d) { return d.idCode() == 0xE3 || d.idCode() == 0xC3; }

// Gathers a device's replies so that serve can queue them in the order they were sent.
struct Collect : MessageSink {
  std::vector<Message> out;
  void send(const Message& msg) override { out.push_back(msg); }
};
}  // namespace

// A message is its code, its parameter count, then the parameters; e.g. makeMessage(0x0081, {7})
// gives {0x0081, 1, 7}.
Message makeMessage(uint16_t code, std::vector<uint16_t> params) {
  Message m{code, static_cast<uint16_t>(params.size())};
  m.insert(m.end(), params.begin(), params.end());
  return m;
}

ZOV_STAND_IN_STATE(IbsController)

IbsController& IbsController::instance() { return standInState.get(); }

IbsController::IbsController() = default;

// Returns microseconds; a clock set by setClock replaces the steady clock, so mailbox due times
// follow it.
uint64_t IbsController::now() const {
  if (clock_) return clock_();
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void IbsController::logEntry(LogEntry e) {
  if (log_.size() >= LogLimit) log_.pop_front();
  log_.push_back(std::move(e));
}

// Counts and logs the call before any fault applies. A fault first lets `after` calls through,
// then fails `count` calls with its status; a negative count never runs out. E.g. count 1 with
// after 2: calls one and two pass, call three fails, and later calls pass.
bool IbsController::enter(const char* entry, const std::string& what, IbsResult& failure) {
  ++calls_[entry];
  logEntry({LogEntry::Kind::Call, 0, {}, std::string(entry) + " " + what});
  auto it = entryFaults_.find(entry);
  if (it == entryFaults_.end() || it->second.count == 0) return true;
  if (it->second.after > 0) {
    --it->second.after;
    return true;
  }
  if (it->second.count > 0) --it->second.count;
  failure = it->second.status;
  return false;
}

// A handle opened for the data node is rejected by mailbox calls, and the reverse; the board
// number stored at open is 1 to 8.
IbsController::Board* IbsController::boardOf(IbsNode handle, bool mailbox) {
  auto it = nodes_.find(handle);
  if (it == nodes_.end() || it->second.mailbox != mailbox) return nullptr;
  return &boards_[static_cast<std::size_t>(it->second.board - 1)];
}

// ---------------------------------------------------------------------------------------------
// Entry points

IbsResult IbsController::openNode(const char* name, int32_t mode, IbsNode* handle) {
  std::lock_guard lock(m_);
  const std::string n = name ? name : "";
  IbsResult failure = 0;
  if (!enter("DDI_DevOpenNode", n, failure)) return failure;
  // IBB<board>N1_M or IBB<board>N1_D.
  if (n.size() != 8 || n.compare(0, 3, "IBB") != 0 || n[3] < '1' || n[3] > '8' || n.compare(4, 3, "N1_") != 0 ||
      (n[7] != 'M' && n[7] != 'D') || !handle)
    return ibs::StatusBadNode;
  // A bad name or a null handle pointer reports StatusBadNode before the access mode is checked.
  if (mode != ibs::AccessReadWrite) return ibs::StatusBadAccess;
  // Handles count up from nextHandle_, and several nodes may be open on one board at once.
  const IbsNode h = nextHandle_++;
  nodes_[h] = Node{n[3] - '0', n[7] == 'M'};
  *handle = h;
  return ibs::StatusOk;
}

IbsResult IbsController::closeNode(IbsNode handle) {
  std::lock_guard lock(m_);
  IbsResult failure = 0;
  if (!enter("DDI_DevCloseNode", "#" + std::to_string(handle), failure)) return failure;
  // Closing an unknown or already closed handle reports StatusBadNode.
  return nodes_.erase(handle) ? ibs::StatusOk : ibs::StatusBadNode;
}

IbsResult IbsController::diagnostic(IbsNode handle, TIbsDiag* diag) {
  std::lock_guard lock(m_);
  IbsResult failure = 0;
  if (!enter("GetIBSDiagnostic", "#" + std::to_string(handle), failure)) return failure;
  Board* b = boardOf(handle, true);
  if (!b || !diag) return ibs::StatusBadNode;
  // A diagnostic override of zero or more replaces the computed state; a negative one leaves the
  // state computed.
  diag->State = b->diagOverride >= 0 ? static_cast<uint16_t>(b->diagOverride)
                                     : static_cast<uint16_t>(ibs::DiagReady | (b->running ? ibs::DiagRun : 0));
  diag->DiagPara = 0;
  return ibs::StatusOk;
}

IbsResult IbsController::send(IbsNode handle, TMxiAccess* access) {
  std::lock_guard lock(m_);
  IbsResult failure = 0;
  if (!enter("DDI_MXI_SndMessage", "#" + std::to_string(handle), failure)) return failure;
  Board* b = boardOf(handle, true);
  if (!b || !access || !access->MsgBlk) return ibs::StatusBadNode;
  const std::size_t len = access->MsgLength;
  // The length must be even, hold at least a code and count, and fit the mailbox.
  if (len < 4 || len > ibs::MailboxBytes || len % 2 != 0) return ibs::StatusBadAccess;
  const uint8_t* p = access->MsgBlk;
  // The count word must match the length: 8 bytes need a count of 2, since (2 + 2) * 2 = 8.
  if ((std::size_t{wordAt(p + 2)} + 2) * 2 != len) return ibs::StatusBadAccess;
  Message msg(len / 2);
  for (std::size_t k = 0; k < msg.size(); ++k) msg[k] = wordAt(p + 2 * k);
  const int board = static_cast<int>(b - boards_.data()) + 1;
  logEntry({LogEntry::Kind::ToBoard, board, std::vector<uint8_t>(p, p + len), {}});
  // Replies are queued, not returned; the driver has to poll receive for them.
  serve(board, msg);
  return ibs::StatusOk;
}

IbsResult IbsController::receive(IbsNode handle, TMxiAccess* access) {
  std::lock_guard lock(m_);
  IbsResult failure = 0;
  if (!enter("DDI_MXI_RcvMessage", "#" + std::to_string(handle), failure)) return failure;
  Board* b = boardOf(handle, true);
  if (!b || !access || !access->MsgBlk) return ibs::StatusBadNode;
  // Only the oldest message is considered, so one that is not yet due holds back all the messages
  // behind it.
  if (b->mailbox.empty() || b->mailbox.front().due > now()) return ibs::StatusNoMessage;
  const std::vector<uint8_t>& raw = b->mailbox.front().raw;
  // MsgLength is the buffer size on entry and the message length on return; a buffer that is too
  // small leaves the message queued.
  if (raw.size() > access->MsgLength) return ibs::StatusBadAccess;
  if (!raw.empty()) std::memcpy(access->MsgBlk, raw.data(), raw.size());  // an empty message has no bytes
  access->MsgLength = static_cast<uint16_t>(raw.size());
  logEntry({LogEntry::Kind::ToPc, static_cast<int>(b - boards_.data()) + 1, raw, {}});
  b->mailbox.pop_front();
  return ibs::StatusOk;
}

IbsResult IbsController::readData(IbsNode handle, TDtiAccess* access) {
  std::lock_guard lock(m_);
  IbsResult failure = 0;
  if (!enter("DDI_DTI_ReadData", "#" + std::to_string(handle), failure)) return failure;
  Board* b = boardOf(handle, false);
  if (!b || !access || !access->Data) return ibs::StatusBadNode;
  if (std::size_t{access->Address} + access->Length > ibs::ImageBytes) return ibs::StatusBadAccess;
  // The image is rebuilt on each read from the devices' current inputs, big-endian at each
  // device's offset; bytes past the image end are dropped.
  std::array<uint8_t, ibs::ImageBytes> in{};
  for (std::size_t i = 0; i < b->devices.size(); ++i) {
    const std::size_t words = b->devices[i]->pdBytes() / 2u;
    if (words == 0) continue;
    std::vector<uint16_t> w(words);
    b->devices[i]->inputs(w);
    const std::size_t off = static_cast<std::size_t>(b->offsets[i]);
    for (std::size_t k = 0; k < words && off + 2 * k + 1 < in.size(); ++k) {
      in[off + 2 * k] = static_cast<uint8_t>(w[k] >> 8);
      in[off + 2 * k + 1] = static_cast<uint8_t>(w[k]);
    }
  }
  std::memcpy(access->Data, in.data() + access->Address, access->Length);
  return ibs::StatusOk;
}

IbsResult IbsController::writeData(IbsNode handle, TDtiAccess* access) {
  std::lock_guard lock(m_);
  IbsResult failure = 0;
  if (!enter("DDI_DTI_WriteData", "#" + std::to_string(handle), failure)) return failure;
  Board* b = boardOf(handle, false);
  if (!b || !access || !access->Data) return ibs::StatusBadNode;
  if (std::size_t{access->Address} + access->Length > ibs::ImageBytes) return ibs::StatusBadAccess;
  // The output image persists between writes, so each device gets all of its words on every write,
  // including words this write did not touch.
  std::memcpy(b->out.data() + access->Address, access->Data, access->Length);
  for (std::size_t i = 0; i < b->devices.size(); ++i) {
    const std::size_t words = b->devices[i]->pdBytes() / 2u;
    if (words == 0) continue;
    std::vector<uint16_t> w(words);
    const std::size_t off = static_cast<std::size_t>(b->offsets[i]);
    for (std::size_t k = 0; k < words && off + 2 * k + 1 < b->out.size(); ++k) w[k] = wordAt(&b->out[off + 2 * k]);
    b->devices[i]->onOutputs(w);
  }
  return ibs::StatusOk;
}

// ---------------------------------------------------------------------------------------------
// The controller's services

void IbsController::queue(int board, const Message& msg) {
  // The due time is now plus the reply delay in microseconds; e.g. 5 ms gives now + 5000.
  std::vector<uint8_t> raw = toRaw(msg);
  boards_[static_cast<std::size_t>(board - 1)].mailbox.push_back({now() + uint64_t{delayMs_} * 1000, std::move(raw)});
}

// Offsets follow configuration order; pdBytes of 8, 4 and 8 give offsets 0, 8 and 12.
void IbsController::layout(Board& b) {
  b.offsets.assign(b.devices.size(), 0);
  int off = 0;
  for (std::size_t i = 0; i < b.devices.size(); ++i) {
    b.offsets[i] = off;
    off += b.devices[i]->pdBytes();
  }
}

// A request whose fourth word is 0 returns the summary and restarts reference binding from the
// first device. Otherwise the fifth word picks entry e, counted from 1; e.g. e = 2 for a loop
// device gives device number 0x0200 and 0x02B3, its process-data word count 2 over its
// identification code.
Message IbsController::configuration(Board& b, const Message& req) {
  const uint16_t count = static_cast<uint16_t>(std::min<std::size_t>(b.devices.size(), 0xFFFF));
  if (req.size() >= 6 && req[3] == 0) {
    b.setUpCursor = 0;
    return makeMessage(0x0309 | Confirm, {0, 1, 0, 0, 1, count, 0, b.cfgWord});
  }
  const uint16_t e = req.size() >= 5 ? req[4] : 0;
  // An entry of 0, or one beyond the device count, is refused.
  if (e < 1 || e > b.devices.size()) return makeMessage(0x0309 | Confirm, {Negative});
  const IbsDevice& d = *b.devices[e - 1u];
  const auto devNo = static_cast<uint16_t>(e << 8);  // device e.0
  return makeMessage(0x0309 | Confirm, {0, 3, e, 1, 0, 0, devNo, static_cast<uint16_t>((d.pdBytes() / 2) << 8 | d.idCode())});
}

Message IbsController::map(Board& b, const Message& req) {
  // Two entries per device with process data: its inputs, then its outputs.
  std::vector<std::array<uint16_t, 6>> entries;
  for (std::size_t i = 0; i < b.devices.size(); ++i) {
    const uint16_t len = b.devices[i]->pdBytes();
    if (len == 0) continue;
    const auto devNo = static_cast<uint16_t>((i + 1) << 8);
    const auto off = static_cast<uint16_t>(b.offsets[i]);
    // E.g. device 1 at offset 0 with 8 bytes gives {8, 0x0100, 8, 0x1000, 0, 0}, then {0x4008, 0,
    // 8, 0x0100, 0, 0}.
    entries.push_back({len, devNo, len, static_cast<uint16_t>(0x1000 + off), 0, 0});
    entries.push_back({static_cast<uint16_t>(0x4000 | len), off, len, devNo, 0, 0});
  }
  const uint16_t first = req.size() > 2 ? req[2] : 0;
  const uint16_t want = req.size() > 3 ? req[3] : 0;
  // A first index of 0 asks only for the entry count.
  if (first == 0) return makeMessage(0x0327 | Confirm, {0, 0, 0, static_cast<uint16_t>(entries.size())});
  std::vector<uint16_t> p{0, first, 0, 0};
  uint16_t n = 0;
  // Entries are counted from 1 starting at first, and are limited by the wanted count and by 84
  // per reply; a first beyond the list returns none.
  for (std::size_t i = first - 1u; i < entries.size() && n < want && n < 84; ++i, ++n)
    p.insert(p.end(), entries[i].begin(), entries[i].end());
  p[3] = n;
  return makeMessage(0x0327 | Confirm, p);
}

void IbsController::serve(int board, const Message& msg) {
  Board& b = boards_[static_cast<std::size_t>(board - 1)];
  const uint16_t code = msg[0];
  auto fault = messageFaults_.find(code);
  // A message fault lets `after` messages through, then refuses `count` of them, with a negative
  // count never running out; a silent fault queues no reply at all.
  if (fault != messageFaults_.end() && fault->second.count != 0 && fault->second.after > 0) {
    --fault->second.after;
  } else if (fault != messageFaults_.end() && fault->second.count != 0) {
    if (fault->second.count > 0) --fault->second.count;
    if (!fault->second.silent) queue(board, makeMessage(static_cast<uint16_t>(code | Confirm), {Negative, Negative}));
    return;
  }
  const uint16_t conf = static_cast<uint16_t>(code | Confirm);
  // Several services only start or stop the board or redo the layout, and confirm with 0; any code
  // not listed is refused.
  switch (code) {
    case 0x1303:
      b.running = false;
      queue(board, makeMessage(conf, {0}));
      return;
    case 0x0710:
      layout(b);
      queue(board, makeMessage(conf, {0}));
      return;
    case 0x0701:
      b.running = true;
      queue(board, makeMessage(conf, {0}));
      return;
    case 0x0702:
      b.running = false;
      queue(board, makeMessage(conf, {0}));
      return;
    case 0x0309:
      layout(b);
      queue(board, configuration(b, msg));
      return;
    case 0x0327:
      queue(board, map(b, msg));
      return;
    case 0x032B: {
      std::vector<uint16_t> p{0, 1, 4, static_cast<uint16_t>(b.devices.size()), static_cast<uint16_t>(b.running),
                              b.cfgWord};
      // The nine words 0x0100 to 0x0108 follow the fixed header words.
      for (uint16_t k = 0; k < 9; ++k) p.push_back(static_cast<uint16_t>(0x0100 + k));
      queue(board, makeMessage(conf, p));
      return;
    }
    case 0x0264: {
      // Binds the communication reference to the next PCP device of the configuration.
      const uint8_t c = msg.size() > 4 ? static_cast<uint8_t>(msg[4]) : 0;
      while (b.setUpCursor < b.devices.size() && !isPcpDevice(*b.devices[b.setUpCursor])) ++b.setUpCursor;
      // Reference 0 is refused, as is a request when no PCP device remains at or after the cursor.
      if (c == 0 || b.setUpCursor >= b.devices.size()) {
        queue(board, makeMessage(conf, {Negative}));
        return;
      }
      // A device keeps one reference: any earlier reference to it is dropped before the new one is
      // bound, and the cursor moves past the device.
      std::erase_if(b.crs, [&](const auto& kv) { return kv.second == b.setUpCursor; });
      b.crs[c] = b.setUpCursor++;
      queue(board, makeMessage(conf, {0}));
      return;
    }
    case 0x008B:
    case 0x0087:
    case 0x0081:
    case 0x0082:
    case 0x0885: {
      // The reference is the low byte of the first parameter; a frame message to an unknown
      // reference gets no reply.
      const uint8_t c = msg.size() > 2 ? static_cast<uint8_t>(msg[2]) : 0;
      auto it = b.crs.find(c);
      if (it == b.crs.end()) {
        // No connection with that reference: class 6, code 0.
        if (code != 0x0885) queue(board, makeMessage(conf, {msg.size() > 2 ? msg[2] : uint16_t{0}, 0x0600, 0}));
        return;
      }
      // The device's replies are collected while the controller lock is held, then queued in order
      // with the usual delay.
      Collect sink;
      b.devices[it->second]->onPcp(msg, sink);
      for (const Message& m : sink.out) queue(board, m);
      return;
    }
    default:
      queue(board, makeMessage(conf, {Negative}));
  }
}

// ---------------------------------------------------------------------------------------------
// Control

void IbsController::reset() {
  std::lock_guard lock(m_);
  // Devices, nodes, faults and queued messages all go, but nextHandle_ keeps counting on.
  boards_ = {};
  nodes_.clear();
  entryFaults_.clear();
  messageFaults_.clear();
  delayMs_ = 0;
  clock_ = nullptr;
  log_.clear();
  calls_.clear();
}

// Out-of-range boards and null devices are ignored; each attach appends the device and lays out
// the board again.
void IbsController::attach(int board, std::shared_ptr<IbsDevice> device) {
  if (board < 1 || board > Boards || !device) return;
  std::lock_guard lock(m_);
  Board& b = boards_[static_cast<std::size_t>(board - 1)];
  b.devices.push_back(std::move(device));
  layout(b);
}

void IbsController::detach(int board) {
  if (board < 1 || board > Boards) return;
  std::lock_guard lock(m_);
  Board& b = boards_[static_cast<std::size_t>(board - 1)];
  b.devices.clear();
  // Detaching also drops every communication reference on the board.
  b.crs.clear();
  layout(b);
}

void IbsController::setConfigWord(int board, uint16_t word) {
  if (board < 1 || board > Boards) return;
  std::lock_guard lock(m_);
  boards_[static_cast<std::size_t>(board - 1)].cfgWord = word;
}

void IbsController::setDiagnostic(int board, int32_t status) {
  if (board < 1 || board > Boards) return;
  std::lock_guard lock(m_);
  boards_[static_cast<std::size_t>(board - 1)].diagOverride = status;
}

void IbsController::setRunning(int board, bool running) {
  if (board < 1 || board > Boards) return;
  std::lock_guard lock(m_);
  boards_[static_cast<std::size_t>(board - 1)].running = running;
}

bool IbsController::running(int board) {
  if (board < 1 || board > Boards) return false;
  std::lock_guard lock(m_);
  return boards_[static_cast<std::size_t>(board - 1)].running;
}

void IbsController::failEntry(const std::string& name, int n, int32_t status, int after) {
  std::lock_guard lock(m_);
  entryFaults_[name] = Fault{n, status, after};
}

// A later failEntry or failMessage for the same name or code replaces the earlier fault.
void IbsController::failMessage(uint16_t code, int n, bool silent, int after) {
  std::lock_guard lock(m_);
  messageFaults_[code] = MessageFault{n, silent, after};
}

void IbsController::setNextHandle(IbsNode handle) {
  std::lock_guard lock(m_);
  nextHandle_ = handle;
}

void IbsController::setReplyDelay(uint32_t ms) {
  std::lock_guard lock(m_);
  delayMs_ = ms;
}

void IbsController::setClock(uint64_t (*nowMicros)()) {
  std::lock_guard lock(m_);
  clock_ = nowMicros;
}

void IbsController::indicate(int board, const Message& msg) {
  if (board < 1 || board > Boards) return;
  std::lock_guard lock(m_);
  queue(board, msg);
}

void IbsController::injectRaw(int board, const std::vector<uint8_t>& raw) {
  if (board < 1 || board > Boards) return;
  std::lock_guard lock(m_);
  // Raw bytes are cut to the mailbox size and are due at once, with no reply delay and no parsing.
  std::vector<uint8_t> r(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(raw.size(), ibs::MailboxBytes)));
  boards_[static_cast<std::size_t>(board - 1)].mailbox.push_back({now(), std::move(r)});
}

std::vector<LogEntry> IbsController::log() {
  std::lock_guard lock(m_);
  return {log_.begin(), log_.end()};
}

// Clearing the log also resets the call counts, so callCount starts again from 0.
void IbsController::clearLog() {
  std::lock_guard lock(m_);
  log_.clear();
  calls_.clear();
}

// Rebuilds the messages the driver sent from the log, so only those still held in it appear.
std::vector<Message> IbsController::sent() {
  std::lock_guard lock(m_);
  std::vector<Message> out;
  for (const LogEntry& e : log_) {
    if (e.kind != LogEntry::Kind::ToBoard) continue;
    Message msg(e.raw.size() / 2);
    for (std::size_t k = 0; k < msg.size(); ++k) msg[k] = wordAt(&e.raw[2 * k]);
    out.push_back(std::move(msg));
  }
  return out;
}

int IbsController::callCount(const std::string& name) {
  std::lock_guard lock(m_);
  auto it = calls_.find(name);
  return it == calls_.end() ? 0 : it->second;
}

std::size_t IbsController::openNodeCount() {
  std::lock_guard lock(m_);
  return nodes_.size();
}

std::size_t IbsController::pendingCount(int board) {
  if (board < 1 || board > Boards) return 0;
  std::lock_guard lock(m_);
  return boards_[static_cast<std::size_t>(board - 1)].mailbox.size();
}

std::vector<uint8_t> IbsController::outputImage(int board) {
  if (board < 1 || board > Boards) return {};
  std::lock_guard lock(m_);
  const auto& out = boards_[static_cast<std::size_t>(board - 1)].out;
  return {out.begin(), out.end()};
}

}  // namespace zov::ibssim
