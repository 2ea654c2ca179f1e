/*
 * Simulates the nc* CAN entry points on one process-wide bus guarded by the single mutex m_.
 * ncConfig stores settings per interface or per object name, open hands out handles into objects_,
 * and writes go to the nodes attached to that interface. Frames that reach the bus are queued into
 * every open object whose COB-ID matches. A worker thread runs tasks_ in order of due time:
 * delayed deliveries and notification callbacks, so callbacks never run on the caller's thread.
 * The control methods inject fault counters, inspect state, and through flush() let tests wait for
 * scheduled work to finish.
 */
#pragma once
// The simulated CAN bus behind the stand-in's entry points (internal to the shared object).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/can/NiCanApi.h"
#include "sim/can/nican/NiCanSim.h"

namespace zov::nican {

class SimBus {
 public:
  // The shared bus that SimControl and the entry points all use, so its state lasts across tests
  // until resetAll().
  static SimBus& instance();
  SimBus();
  ~SimBus();
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  // Entry points.
  NcStatus config(const char* name, uint32_t count, const uint32_t* ids, const uint32_t* values);
  NcStatus open(const char* name, NcHandle* handle);
  NcStatus close(NcHandle handle);
  NcStatus read(NcHandle handle, uint32_t size, void* data);
  NcStatus write(NcHandle handle, uint32_t size, const void* data);
  NcStatus getAttribute(NcHandle handle, uint32_t id, uint32_t size, void* attr);
  NcStatus action(NcHandle handle, uint32_t opcode, uint32_t param);
  NcStatus notification(NcHandle handle, NcState desired, uint32_t timeout, void* ref, NcNotifyCallback cb);
  NcStatus reset(const char* name, uint32_t param);

  // Control.
  void resetAll();
  void attachNode(const std::string& iface, std::shared_ptr<SimNode> node);
  void detachNodes(const std::string& iface);
  void failConfig(int n);
  void failOpen(const std::string& name, int n);
  void failWrite(int n);
  void failNotification(int n);
  void errorStates(int n);
  void setSilent(bool silent);
  void setReplyDelay(uint32_t ms);
  void inject(const std::string& iface, const CanFrame& frame);
  std::vector<LogEntry> log();
  void clearLog();
  std::vector<CanFrame> written();
  int callCount(const std::string& entryPoint);
  std::size_t openObjectCount();
  std::size_t armedCount();
  void flush();

 private:
  using Clock = std::chrono::steady_clock;

  // Per interface name; the tests show that the reset action stops it and OpStart lets writes
  // through again.
  struct Interface {
    bool configured = false;
    bool open = false;
    bool started = false;
    bool startOnOpen = false;
    uint32_t baudRate = 0;
    uint32_t readQueueLen = 10;
  };
  struct ObjectConfig {
    bool configured = false;
    uint32_t readQueueLen = 10;
  };
  // An open handle: either the interface itself or one CAN object; when rx is empty, reads return
  // last again with WarnOldData.
  struct Object {
    std::string name;
    std::string iface;
    bool isInterface = false;
    // From the name's STD number in decimal, e.g. "CAN0::STD1414" gives 0x586.
    uint32_t cobId = 0;
    // The tests show that frames arriving at a full rx are dropped and the queued ones are kept.
    uint32_t readQueueLen = 10;
    std::deque<NcInFrame> rx;
    NcInFrame last{};
    NcState armed = 0;
    NcNotifyCallback callback = nullptr;
    void* ref = nullptr;
    bool notifyQueued = false;
  };
  struct Task {
    Clock::time_point due;
    NcHandle handle = 0;   // notification of this object, or 0 for a delivery
    std::string iface;
    CanFrame frame{};
  };
  // A parsed object name: the interface, and the COB-ID when it names a CAN object.
  struct Name {
    bool valid = false;
    std::string iface;
    bool isObject = false;
    uint32_t cobId = 0;
  };
  // The tests show names such as "CAN", "CAN0::STD", "CAN0::STD2048" (beyond 0x7FF), "CAN0::EXT5"
  // and "CAN0::STD12a" refused as bad names.
  static Name parseName(const std::string& name);

  static bool consume(int& counter);
  void countCall(const char* entryPoint, const std::string& what);
  void logEntry(LogEntry entry);
  void deliverLocked(const std::string& iface, const CanFrame& frame);
  void scheduleNotifyLocked(NcHandle handle, Object& obj);
  void scheduleLocked(Task task);
  // Lets a disarm or close return only after a callback already running for that handle has
  // finished; the lock is released while waiting.
  void waitNotInFlight(std::unique_lock<std::mutex>& lock, NcHandle handle);
  // Takes the unique_lock rather than assuming it is held, because it may have to wait for an
  // in-flight callback.
  void closeLocked(std::unique_lock<std::mutex>& lock, NcHandle handle);
  void run();

  std::mutex m_;
  std::condition_variable workCv_;
  std::condition_variable idleCv_;
  std::map<std::string, Interface> ifaces_;
  std::map<std::string, ObjectConfig> objectConfigs_;
  // Handles start at nextHandle_ = 1, so 0 never names an object and Task uses it to mean a
  // delivery.
  std::map<NcHandle, Object> objects_;
  std::map<std::string, std::vector<std::shared_ptr<SimNode>>> nodes_;
  std::deque<Task> tasks_;  // ordered by due time
  NcHandle nextHandle_ = 1;
  NcHandle inFlight_ = 0;
  bool busy_ = false;
  bool stop_ = false;

  // Fault counters: tests show that FailWrite(2) fails the next two writes and then passes, while
  // FailOpen with -1 keeps failing.
  int failConfig_ = 0;
  std::map<std::string, int> failOpen_;
  int failWrite_ = 0;
  int failNotification_ = 0;
  int errorStates_ = 0;
  bool silent_ = false;
  // A non-zero delay turns node answers into delivery tasks, so they show up only after the delay
  // has passed.
  uint32_t replyDelayMs_ = 0;

  std::deque<LogEntry> log_;
  std::map<std::string, int> calls_;

  std::thread worker_;  // last: started when everything above exists
};

}  // namespace zov::nican
