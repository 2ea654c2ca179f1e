#pragma once
// Control side of the stand-in CAN interface library: what tests and the demo use to put simulated
// nodes on the bus, inject faults and read the log of frames. Exported from the same shared object
// as the entry points, so a program that links the object and a driver that loads it by name reach
// the same bus.
//
// The simulated bus: interfaces by name ("CAN0", ...), CAN objects by name ("CAN0::STD1414") and
// COB-ID, a receive queue per object, and one thread of the library that runs the notification
// callbacks and delayed deliveries. Frames written on an interface go to the nodes attached to that
// interface (in the writer's thread, or after the reply delay in the library's thread); the frames
// a node sends go to the interface's objects with that COB-ID.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define ZOV_NICAN_EXPORT __attribute__((visibility("default")))

namespace zov::nican {

struct ZOV_NICAN_EXPORT CanFrame {
  uint32_t CobId = 0;
  bool Remote = false;
  uint8_t Len = 0;
  std::array<uint8_t, 8> Data{};

  bool operator==(const CanFrame&) const = default;
};

// Where a node puts the frames it sends.
class ZOV_NICAN_EXPORT FrameSink {
 public:
  virtual void send(const CanFrame& frame) = 0;

 protected:
  ~FrameSink() = default;
};

// A device on the bus: sees every frame written on its interface.
class ZOV_NICAN_EXPORT SimNode {
 public:
  virtual ~SimNode() = default;
  virtual void onFrame(const CanFrame& frame, FrameSink& bus) = 0;
};

struct ZOV_NICAN_EXPORT LogEntry {
  enum class Kind : uint8_t {
    Write,    // a frame written on an interface (frame)
    Deliver,  // a frame put into the receive queues of an interface (frame)
    Call,     // an entry point was called (text: its name and the object's name or handle)
  };
  Kind kind = Kind::Call;
  std::string iface;
  CanFrame frame{};
  std::string text;
};

class ZOV_NICAN_EXPORT SimControl {
 public:
  // Back to the state after loading: no interfaces, objects, nodes or faults; an empty log.
  static void Reset();

  static void AttachNode(const std::string& iface, std::shared_ptr<SimNode> node);
  static void DetachNodes(const std::string& iface);

  // Faults. Counts are for the next n calls; -1 means every call from now on.
  static void FailConfig(int n);                          // ncConfig of any name fails
  static void FailOpen(const std::string& name, int n);   // ncOpenObject of that name fails
  static void FailWrite(int n);                           // ncWrite fails
  static void FailNotification(int n);                    // arming a notification fails
  static void ErrorStates(int n);  // state reads report the error state (-1: until the interface is reset)
  static void SetSilent(bool silent);                     // written frames reach no node
  static void SetReplyDelay(uint32_t ms);                 // node frames arrive that much later
  // A frame that nobody requested, put into the queues of the interface's objects.
  static void InjectFrame(const std::string& iface, const CanFrame& frame);

  // Observation.
  static std::vector<LogEntry> Log();
  static void ClearLog();
  static std::vector<CanFrame> Written();      // frames written, in order
  static int CallCount(const std::string& entryPointName);
  static std::size_t OpenObjectCount();        // CAN objects and interfaces currently open
  static std::size_t ArmedCount();             // objects with a notification armed
  // Waits until delayed deliveries and notifications queued so far have been run.
  static void Flush();
};

}  // namespace zov::nican
