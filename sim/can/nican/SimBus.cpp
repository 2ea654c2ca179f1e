/*
 * Runs the simulated CAN library behind the entry points. One process-wide SimBus holds
 * interfaces, object configurations, open objects, attached nodes, fault counters, a bounded log
 * and a time-ordered task list, all under one mutex. A write runs the attached nodes outside the
 * lock and delivers what they send into the receive queues of matching objects, either at once or
 * as a delayed task. A worker thread started by the constructor runs due tasks, delayed deliveries
 * and read-available notifications, and releases the lock while a callback runs; inFlight_, busy_
 * and idleCv_ let close, disarm and flush wait for it. Config must precede open, and an interface
 * must be started before it can write.
 */
#include "sim/can/nican/SimBus.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "sim/StandInState.h"

namespace zov::nican {

namespace {
constexpr std::size_t LogLimit = 65536;  // oldest entries go first, so long runs stay bounded

// Steady-clock time in 100 ns units, counted from that clock's own epoch, used as the receive
// timestamp.
uint64_t timestamp100ns() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100);
}

std::string handleText(NcHandle h) { return "#" + std::to_string(h); }
}  // namespace

ZOV_STAND_IN_STATE(SimBus)

SimBus& SimBus::instance() { return standInState.get(); }

// The worker thread runs from construction until the destructor sets stop_.
SimBus::SimBus() : worker_([this] { run(); }) {}

// stop_ is set under the lock so the woken worker sees it; run checks it before anything else, so
// tasks still queued are dropped.
SimBus::~SimBus() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  workCv_.notify_all();
  worker_.join();
}

// Accepts "CANn" for an interface and "CANn::STDid" for an object, with a decimal id up to 0x7FF;
// anything else leaves valid false. "CAN0::STD1414" gives iface CAN0 and cobId 1414, while
// "CAN0::STD" or "CAN0::STD12x" is refused.
SimBus::Name SimBus::parseName(const std::string& name) {
  Name n;
  const auto sep = name.find("::");
  n.iface = name.substr(0, sep);
  // Interfaces are called CAN followed by a number.
  if (n.iface.size() < 4 || n.iface.compare(0, 3, "CAN") != 0 ||
      !std::all_of(n.iface.begin() + 3, n.iface.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return n;
  if (sep == std::string::npos) {
    n.valid = true;
    return n;
  }
  const std::string rest = name.substr(sep + 2);
  if (rest.size() < 4 || rest.compare(0, 3, "STD") != 0) return n;
  uint32_t id = 0;
  const char* first = rest.data() + 3;
  const char* last = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(first, last, id);
  if (ec != std::errc{} || ptr != last || id > 0x7FF) return n;
  n.valid = true;
  n.isObject = true;
  n.cobId = id;
  return n;
}

// 0 means no fault; a positive count goes down by one per use; a negative count never runs out, so
// -1 fails every call.
bool SimBus::consume(int& counter) {
  if (counter == 0) return false;
  if (counter > 0) --counter;
  return true;
}

// The caller holds m_.
void SimBus::countCall(const char* entryPoint, const std::string& what) {
  ++calls_[entryPoint];
  LogEntry e;
  e.kind = LogEntry::Kind::Call;
  e.text = std::string(entryPoint) + " " + what;
  logEntry(std::move(e));
}

void SimBus::logEntry(LogEntry entry) {
  if (log_.size() >= LogLimit) log_.pop_front();
  log_.push_back(std::move(entry));
}

// The name is logged before any check, so refused calls are counted too. Interface settings cannot
// change while the interface is open, and the resulting baud rate is checked after the attributes
// are applied.
NcStatus SimBus::config(const char* name, uint32_t count, const uint32_t* ids, const uint32_t* values) {
  std::lock_guard lock(m_);
  const std::string text = name ? name : "";
  countCall("ncConfig", text);
  // A nonzero count needs both arrays; with count 0 the name is only marked configured.
  if (!name || (count && (!ids || !values))) return ErrBadParameter;
  const Name n = parseName(text);
  if (!n.valid) return ErrBadName;
  if (consume(failConfig_)) return ErrHardware;
  if (!n.isObject) {
    Interface& i = ifaces_[n.iface];
    if (i.open) return ErrAlreadyOpen;
    for (uint32_t k = 0; k < count; ++k) {
      switch (ids[k]) {
        case AttrBaudRate: i.baudRate = values[k]; break;
        case AttrStartOnOpen: i.startOnOpen = values[k] != 0; break;
        case AttrReadQueueLen: i.readQueueLen = values[k]; break;
        case AttrWriteQueueLen: case AttrCompStd: case AttrMaskStd: case AttrCompXtd: case AttrMaskXtd: break;
        default: return ErrBadParameter;
      }
    }
    if (i.baudRate < 5000 || i.baudRate > 1000000) return ErrBadParameter;
    i.configured = true;
    return StatusOk;
  }
  // Object settings are kept by full name and do not need the interface configured yet; open
  // checks both.
  ObjectConfig& o = objectConfigs_[text];
  for (uint32_t k = 0; k < count; ++k) {
    switch (ids[k]) {
      case AttrReadQueueLen: o.readQueueLen = values[k]; break;
      case AttrCommType:
        if (values[k] != 0) return ErrBadParameter;  // only receiving unsolicited frames is simulated
        break;
      case AttrDataLen: break;
      default: return ErrBadParameter;
    }
  }
  o.configured = true;
  return StatusOk;
}

NcStatus SimBus::open(const char* name, NcHandle* handle) {
  std::lock_guard lock(m_);
  const std::string text = name ? name : "";
  countCall("ncOpenObject", text);
  if (!name || !handle) return ErrBadParameter;
  const Name n = parseName(text);
  if (!n.valid) return ErrBadName;
  // A scripted failure is matched by the exact name and is used before the configuration checks.
  if (auto f = failOpen_.find(text); f != failOpen_.end() && consume(f->second)) return ErrHardware;
  auto ifc = ifaces_.find(n.iface);
  if (ifc == ifaces_.end() || !ifc->second.configured) return ErrNotConfigured;
  Object obj;
  obj.name = text;
  obj.iface = n.iface;
  if (!n.isObject) {
    // Opening an interface applies its start-on-open setting; otherwise it stays stopped until a
    // start action.
    if (ifc->second.open) return ErrAlreadyOpen;
    ifc->second.open = true;
    ifc->second.started = ifc->second.startOnOpen;
    obj.isInterface = true;
  } else {
    auto cfg = objectConfigs_.find(text);
    if (cfg == objectConfigs_.end() || !cfg->second.configured) return ErrNotConfigured;
    // Each object name can have one handle at a time.
    const bool taken = std::any_of(objects_.begin(), objects_.end(), [&](const auto& kv) { return kv.second.name == text; });
    if (taken) return ErrAlreadyOpen;
    obj.cobId = n.cobId;
    obj.readQueueLen = cfg->second.readQueueLen;
  }
  // Handles count up and are not reused within a SimBus.
  const NcHandle h = nextHandle_++;
  objects_.emplace(h, std::move(obj));
  *handle = h;
  return StatusOk;
}

void SimBus::waitNotInFlight(std::unique_lock<std::mutex>& lock, NcHandle handle) {
  // A callback running on the library's own thread may disarm itself: waiting would never end.
  if (std::this_thread::get_id() == worker_.get_id()) return;
  // idleCv_ is notified after each callback and whenever the task list empties. The wait releases
  // m_, so callers must look up iterators again afterwards.
  idleCv_.wait(lock, [&] { return inFlight_ != handle; });
}

void SimBus::closeLocked(std::unique_lock<std::mutex>& lock, NcHandle handle) {
  auto it = objects_.find(handle);
  // Disarming before the wait means run neither calls this callback again nor re-arms it once the
  // running call returns. The handle must exist on entry.
  it->second.armed = 0;
  it->second.callback = nullptr;
  waitNotInFlight(lock, handle);
  it = objects_.find(handle);  // the map may have changed while we waited
  if (it == objects_.end()) return;
  // Closing an interface's handle also stops it and lets it be opened again.
  if (it->second.isInterface) {
    Interface& i = ifaces_[it->second.iface];
    i.open = false;
    i.started = false;
  }
  objects_.erase(it);
}

NcStatus SimBus::close(NcHandle handle) {
  std::unique_lock lock(m_);
  countCall("ncCloseObject", handleText(handle));
  if (!objects_.count(handle)) return ErrBadHandle;
  closeLocked(lock, handle);
  return StatusOk;
}

NcStatus SimBus::read(NcHandle handle, uint32_t size, void* data) {
  std::lock_guard lock(m_);
  ++calls_["ncRead"];
  auto it = objects_.find(handle);
  if (it == objects_.end()) return ErrBadHandle;
  if (!data || size < sizeof(NcInFrame)) return ErrBadParameter;
  Object& o = it->second;
  // With the queue empty, the frame read last is handed out again with WarnOldData; otherwise each
  // read takes the oldest frame.
  if (o.rx.empty()) {
    std::memcpy(data, &o.last, sizeof o.last);
    return WarnOldData;
  }
  o.last = o.rx.front();
  o.rx.pop_front();
  std::memcpy(data, &o.last, sizeof o.last);
  return StatusOk;
}

NcStatus SimBus::write(NcHandle handle, uint32_t size, const void* data) {
  std::vector<std::shared_ptr<SimNode>> nodes;
  std::string iface;
  CanFrame frame;
  uint32_t delayMs = 0;
  {
    std::lock_guard lock(m_);
    ++calls_["ncWrite"];
    auto it = objects_.find(handle);
    if (it == objects_.end()) return ErrBadHandle;
    // Only interface handles write, and the size must match NcOutFrame exactly; IsRemote accepts
    // only 0 or 255.
    if (!it->second.isInterface || !data || size != sizeof(NcOutFrame)) return ErrBadParameter;
    NcOutFrame out;
    std::memcpy(&out, data, sizeof out);
    if (out.DataLength > 8 || out.ArbitrationId > 0x7FF || (out.IsRemote != 0 && out.IsRemote != 255))
      return ErrBadParameter;
    iface = it->second.iface;
    if (!ifaces_[iface].started) return ErrNotStarted;
    // A scripted failure is logged as a call, while a normal write is logged as a Write entry.
    if (consume(failWrite_)) {
      countCall("ncWrite", "failed");
      return ErrWriteFailed;
    }
    frame.CobId = out.ArbitrationId;
    frame.Remote = out.IsRemote != 0;
    frame.Len = out.DataLength;
    if (!frame.Remote) std::copy_n(out.Data, frame.Len, frame.Data.begin());
    LogEntry e;
    e.kind = LogEntry::Kind::Write;
    e.iface = iface;
    e.frame = frame;
    logEntry(std::move(e));
    // A silent bus still logs the write, so tests see frames that no node received.
    if (silent_) return StatusOk;
    // The node list is copied so nodes can be attached or detached while these run.
    if (auto n = nodes_.find(iface); n != nodes_.end()) nodes = n->second;
    delayMs = replyDelayMs_;
  }
  // The nodes run without the lock: what they send is gathered and delivered afterwards.
  struct Collect : FrameSink {
    std::vector<CanFrame> frames;
    void send(const CanFrame& f) override { frames.push_back(f); }
  } sink;
  // Nodes run in the writer's thread in the order attached; the reply delay applies only to
  // delivering what they sent.
  for (const auto& node : nodes) node->onFrame(frame, sink);
  if (sink.frames.empty()) return StatusOk;
  std::lock_guard lock(m_);
  for (const CanFrame& f : sink.frames) {
    if (delayMs == 0) {
      deliverLocked(iface, f);
    } else {
      Task t;
      t.due = Clock::now() + std::chrono::milliseconds(delayMs);
      t.iface = iface;
      t.frame = f;
      scheduleLocked(std::move(t));
    }
  }
  return StatusOk;
}

void SimBus::deliverLocked(const std::string& iface, const CanFrame& frame) {
  LogEntry e;
  e.kind = LogEntry::Kind::Deliver;
  e.iface = iface;
  e.frame = frame;
  logEntry(std::move(e));
  if (frame.Remote) return;  // objects receive data frames only
  // Each matching object with room gets its own copy of all 8 data bytes, and a notification is
  // scheduled for it.
  for (auto& [h, o] : objects_) {
    if (o.isInterface || o.iface != iface || o.cobId != frame.CobId) continue;
    if (o.rx.size() >= o.readQueueLen) continue;  // queue full: the frame is lost, as on an overrun
    NcInFrame in{};
    in.Timestamp = timestamp100ns();
    std::copy_n(frame.Data.begin(), 8, in.Data);
    o.rx.push_back(in);
    scheduleNotifyLocked(h, o);
  }
}

void SimBus::scheduleNotifyLocked(NcHandle handle, Object& obj) {
  // At most one notification task is queued per object: notifyQueued is set here and cleared when
  // run takes the task, which checks the conditions again.
  if (!(obj.armed & StateReadAvail) || !obj.callback || obj.notifyQueued || obj.rx.empty()) return;
  obj.notifyQueued = true;
  Task t;
  t.due = Clock::now();
  t.handle = handle;
  scheduleLocked(std::move(t));
}

void SimBus::scheduleLocked(Task task) {
  // upper_bound keeps tasks with equal due times in the order they were scheduled, so frames
  // delayed alike arrive in the order they were sent.
  auto pos = std::upper_bound(tasks_.begin(), tasks_.end(), task.due,
                              [](Clock::time_point due, const Task& t) { return due < t.due; });
  tasks_.insert(pos, std::move(task));
  workCv_.notify_all();
}

NcStatus SimBus::getAttribute(NcHandle handle, uint32_t id, uint32_t size, void* attr) {
  std::lock_guard lock(m_);
  ++calls_["ncGetAttribute"];
  auto it = objects_.find(handle);
  if (it == objects_.end()) return ErrBadHandle;
  if (!attr || size < 4) return ErrBadParameter;
  uint32_t value = 0;
  switch (id) {
    case AttrState:
      // Every state read uses up one scripted error-state count.
      value = (it->second.rx.empty() ? 0 : StateReadAvail) | (consume(errorStates_) ? StateError : 0);
      break;
    case AttrBaudRate:
      value = ifaces_[it->second.iface].baudRate;
      break;
    case AttrReadQueueLen:
      value = it->second.readQueueLen;
      break;
    default:
      return ErrBadParameter;
  }
  std::memcpy(attr, &value, 4);
  return StatusOk;
}

// Only interface handles take actions. Reset stops the interface and clears the scripted error
// states, which are shared by all interfaces; stop only stops it.
NcStatus SimBus::action(NcHandle handle, uint32_t opcode, uint32_t) {
  std::lock_guard lock(m_);
  auto it = objects_.find(handle);
  const char* what = opcode == OpReset ? "reset" : opcode == OpStart ? "start" : opcode == OpStop ? "stop" : "?";
  countCall("ncAction", what);
  if (it == objects_.end()) return ErrBadHandle;
  if (!it->second.isInterface) return ErrBadParameter;
  Interface& i = ifaces_[it->second.iface];
  switch (opcode) {
    case OpReset:
      i.started = false;
      errorStates_ = 0;  // a reset clears the controller's error state
      return StatusOk;
    case OpStart:
      i.started = true;
      return StatusOk;
    case OpStop:
      i.started = false;
      return StatusOk;
    default:
      return ErrBadParameter;
  }
}

NcStatus SimBus::notification(NcHandle handle, NcState desired, uint32_t, void* ref, NcNotifyCallback cb) {
  std::unique_lock lock(m_);
  ++calls_["ncCreateNotification"];
  auto it = objects_.find(handle);
  if (it == objects_.end()) return ErrBadHandle;
  // Desired 0 disarms and, except on the worker thread, waits until a callback running for this
  // handle has returned.
  if (desired == 0) {
    it->second.armed = 0;
    it->second.callback = nullptr;
    it->second.ref = nullptr;
    waitNotInFlight(lock, handle);
    return StatusOk;
  }
  // Only read-available and error may be armed; run calls back only for read-available, so arming
  // error alone never calls.
  if (!cb || (desired & ~(StateReadAvail | StateError))) return ErrBadParameter;
  if (consume(failNotification_)) return ErrHardware;
  Object& o = it->second;
  o.armed = desired;
  o.callback = cb;
  o.ref = ref;
  scheduleNotifyLocked(handle, o);  // an object that already holds frames fires at once
  return StatusOk;
}

NcStatus SimBus::reset(const char* name, uint32_t) {
  std::unique_lock lock(m_);
  const std::string text = name ? name : "";
  countCall("ncReset", text);
  const Name n = parseName(text);
  // Only interface names are taken. Every handle on the interface is closed, waiting for callbacks
  // in flight, and its interface and object settings are forgotten, so config is needed again
  // before open.
  if (!n.valid || n.isObject) return ErrBadName;
  // Closes everything open on the interface and forgets its configuration.
  std::vector<NcHandle> handles;
  for (const auto& [h, o] : objects_)
    if (o.iface == n.iface) handles.push_back(h);
  for (NcHandle h : handles)
    if (objects_.count(h)) closeLocked(lock, h);
  ifaces_.erase(n.iface);
  std::erase_if(objectConfigs_, [&](const auto& kv) { return parseName(kv.first).iface == n.iface; });
  return StatusOk;
}

// Tasks with handle 0 are delayed deliveries, the rest are notifications. A callback runs with the
// lock released, so it can call back into the bus, for example ncRead, without blocking on m_.
void SimBus::run() {
  std::unique_lock lock(m_);
  while (true) {
    if (stop_) return;
    if (tasks_.empty()) {
      // flush waits for this signal.
      idleCv_.notify_all();
      workCv_.wait(lock);
      continue;
    }
    const auto due = tasks_.front().due;
    if (Clock::now() < due) {
      // The wait can end early, for example when an earlier task is scheduled, so the loop starts
      // over from the top.
      workCv_.wait_until(lock, due);
      continue;
    }
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    if (t.handle == 0) {
      deliverLocked(t.iface, t.frame);
      continue;
    }
    auto it = objects_.find(t.handle);
    if (it == objects_.end()) continue;
    Object& o = it->second;
    o.notifyQueued = false;
    // Checked again because the object may have been disarmed or emptied since the task was
    // scheduled.
    if (!(o.armed & StateReadAvail) || !o.callback || o.rx.empty()) continue;
    const NcNotifyCallback cb = o.callback;
    void* ref = o.ref;
    inFlight_ = t.handle;
    busy_ = true;
    lock.unlock();
    const NcState next = cb(t.handle, StateReadAvail, StatusOk, ref);
    lock.lock();
    inFlight_ = 0;
    busy_ = false;
    // The callback's answer is the state to arm next, unless it was re-armed or disarmed meanwhile.
    if (auto again = objects_.find(t.handle); again != objects_.end() && again->second.callback == cb &&
                                              again->second.ref == ref && next == 0)
      again->second.armed = 0;
    idleCv_.notify_all();
  }
}

// Closes every handle as closeLocked does, waiting for callbacks in flight, then clears all other
// state; handle numbers keep counting up and the worker keeps running.
void SimBus::resetAll() {
  std::unique_lock lock(m_);
  std::vector<NcHandle> handles;
  for (const auto& kv : objects_) handles.push_back(kv.first);
  for (NcHandle h : handles)
    if (objects_.count(h)) closeLocked(lock, h);
  ifaces_.clear();
  objectConfigs_.clear();
  nodes_.clear();
  tasks_.clear();
  failConfig_ = failWrite_ = failNotification_ = errorStates_ = 0;
  failOpen_.clear();
  silent_ = false;
  replyDelayMs_ = 0;
  log_.clear();
  calls_.clear();
}

void SimBus::attachNode(const std::string& iface, std::shared_ptr<SimNode> node) {
  std::lock_guard lock(m_);
  nodes_[iface].push_back(std::move(node));
}
void SimBus::detachNodes(const std::string& iface) {
  // Declared before the lock guard, so it is destroyed after the guard unlocks and node
  // destructors run without m_.
  std::vector<std::shared_ptr<SimNode>> gone;  // released outside the lock
  std::lock_guard lock(m_);
  gone.swap(nodes_[iface]);
}
// Counts follow consume: the next n calls, or every call when n is negative.
void SimBus::failConfig(int n) { std::lock_guard lock(m_); failConfig_ = n; }
void SimBus::failOpen(const std::string& name, int n) { std::lock_guard lock(m_); failOpen_[name] = n; }
void SimBus::failWrite(int n) { std::lock_guard lock(m_); failWrite_ = n; }
void SimBus::failNotification(int n) { std::lock_guard lock(m_); failNotification_ = n; }
void SimBus::errorStates(int n) { std::lock_guard lock(m_); errorStates_ = n; }
void SimBus::setSilent(bool silent) { std::lock_guard lock(m_); silent_ = silent; }
void SimBus::setReplyDelay(uint32_t ms) { std::lock_guard lock(m_); replyDelayMs_ = ms; }
// Skips the nodes, the silent switch and the reply delay: the frame goes straight into matching
// queues and is logged as Deliver, not Write.
void SimBus::inject(const std::string& iface, const CanFrame& frame) {
  std::lock_guard lock(m_);
  deliverLocked(iface, frame);
}
std::vector<LogEntry> SimBus::log() {
  std::lock_guard lock(m_);
  return {log_.begin(), log_.end()};
}
// Call counts are cleared along with the log.
void SimBus::clearLog() {
  std::lock_guard lock(m_);
  log_.clear();
  calls_.clear();
}
// Taken from the log, so writes before ClearLog or beyond the log limit are not included.
std::vector<CanFrame> SimBus::written() {
  std::lock_guard lock(m_);
  std::vector<CanFrame> out;
  for (const auto& e : log_)
    if (e.kind == LogEntry::Kind::Write) out.push_back(e.frame);
  return out;
}
int SimBus::callCount(const std::string& entryPoint) {
  std::lock_guard lock(m_);
  auto it = calls_.find(entryPoint);
  return it == calls_.end() ? 0 : it->second;
}
std::size_t SimBus::openObjectCount() {
  std::lock_guard lock(m_);
  return objects_.size();
}
std::size_t SimBus::armedCount() {
  std::lock_guard lock(m_);
  return static_cast<std::size_t>(
      std::count_if(objects_.begin(), objects_.end(), [](const auto& kv) { return kv.second.armed != 0; }));
}
// Waits until the task list is empty and no callback is running, so tasks a callback schedules
// keep it waiting. It must not be called from a callback on the worker thread, since busy_ stays
// set until that callback returns.
void SimBus::flush() {
  std::unique_lock lock(m_);
  idleCv_.wait(lock, [&] { return tasks_.empty() && !busy_; });
}

}  // namespace zov::nican
