#pragma once
// Control side of the stand-in InterBus board library: what tests and the demo use to put simulated
// devices on a board's bus, inject indications and faults, and read the log of messages. Exported
// from the same shared object as the entry points, so a program that links the object and a driver
// that loads it by name reach the same boards.
//
// The simulated controller: boards 1..8, each with a mailbox node ("IBB<n>N1_M") and a data node
// ("IBB<n>N1_D"), its diagnostic status, a mailbox of messages for the PC and the two 1024-byte
// process images. A board's bus is a list of devices in configuration order: entry E of the
// configuration is the E-th device attached, its process data follow those of the devices before it
// in both images. The controller answers its own services (start, configuration, map, bus
// information) and routes the PCP services to the device that its communication reference names.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#define ZOV_IBS_EXPORT __attribute__((visibility("default")))

namespace zov::ibssim {

// A controller message, words in host order: code, parameter count, parameters.
using Message = std::vector<uint16_t>;
ZOV_IBS_EXPORT Message makeMessage(uint16_t code, std::vector<uint16_t> params);

// Where a device puts the messages it sends to the PC (confirmations, indications).
class ZOV_IBS_EXPORT MessageSink {
 public:
  virtual void send(const Message& msg) = 0;

 protected:
  ~MessageSink() = default;
};

// A device on a board's bus.
class ZOV_IBS_EXPORT IbsDevice {
 public:
  virtual ~IbsDevice() = default;
  virtual uint8_t idCode() const = 0;
  // Length of its process data in bytes, even, 0..30; the same in both directions.
  virtual uint8_t pdBytes() const = 0;
  // The PC wrote the output image: the device's words of it.
  virtual void onOutputs(std::span<const uint16_t> words) = 0;
  // The PC reads the input image: the device's words of it.
  virtual void inputs(std::span<uint16_t> words) = 0;
  // A PCP request whose communication reference is this device's (Initiate, Identify, Read, Write,
  // the frame message).
  virtual void onPcp(const Message& request, MessageSink& mailbox) {
    (void)request;
    (void)mailbox;
  }
};

struct ZOV_IBS_EXPORT LogEntry {
  enum class Kind : uint8_t {
    ToBoard,  // a message the PC sent (raw: its big-endian bytes)
    ToPc,     // a message the PC received
    Call,     // an entry point was called (text: its name and the node)
  };
  Kind kind = Kind::Call;
  int board = 0;
  std::vector<uint8_t> raw;
  std::string text;
};

class ZOV_IBS_EXPORT SimControl {
 public:
  // Back to the state after loading: no devices, no faults, every board stopped and ready, an empty
  // log, the real clock, no delay.
  static void Reset();

  static void AttachDevice(int board, std::shared_ptr<IbsDevice> device);
  static void DetachDevices(int board);

  // The configuration header word the board reports (0x0C01 unless set).
  static void SetConfigWord(int board, uint16_t word);
  // Diagnostic status: bits 0x80 ready, 0x20 running, 0x10 fault. A set value replaces the
  // computed one; a negative value gives the computed one back.
  static void SetDiagnostic(int board, int32_t status);
  static void SetRunning(int board, bool running);
  static bool Running(int board);

  // Faults. Counts are for the next n calls or messages; -1 means every one from now on.
  // `after` calls or messages pass first.
  // The entry point fails with status (the low 16 bits count) and does nothing else.
  static void FailEntry(const std::string& entryPoint, int n, int32_t status = 0x82, int after = 0);
  // The next n requests with this code get a confirmation with result word 0x0A01 (silent: none).
  static void FailMessage(uint16_t code, int n, bool silent = false, int after = 0);
  // The handle the next opened node gets; the ones after it count up from there (1 after loading;
  // Reset leaves it). 0 is a handle like any other.
  static void SetNextHandle(uint32_t handle);
  // Messages for the PC can be received that long after they were queued.
  static void SetReplyDelay(uint32_t ms);
  // The clock the delays are measured on, in microseconds (nullptr: the real monotonic clock).
  static void SetClock(uint64_t (*nowMicros)());

  // A message the controller sends on its own (indications), or raw bytes as they stand.
  static void Indicate(int board, const Message& msg);
  static void InjectRaw(int board, const std::vector<uint8_t>& raw);

  // Observation.
  static std::vector<LogEntry> Log();
  static void ClearLog();
  // Messages the PC sent, in host words, in order.
  static std::vector<Message> Sent();
  static int CallCount(const std::string& entryPoint);
  static std::size_t OpenNodeCount();
  static std::size_t PendingCount(int board);  // messages waiting in the mailbox
  // The output image as the PC last wrote it (big-endian bytes).
  static std::vector<uint8_t> OutputImage(int board);
};

}  // namespace zov::ibssim
