/*
 * A single shared controller stands behind both the DDI entry points and SimControl: instance()
 * hands out the one object, and the private constructor is open only to sim::StandInState. Each of
 * the eight Board records keeps its attached devices, its communication references, a timed
 * mailbox for the PC, its output image and its status. Open nodes, injected faults, the log and
 * call counts live beside the boards, with one mutex m_ declared next to them. Entry points take
 * an IbsNode handle that selects a Node, and through it the Board it belongs to.
 */
#pragma once
// The simulated InterBus controller behind the stand-in's entry points (internal to the shared
// object).
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ibs/IbsApi.h"
#include "sim/StandInState.h"
#include "sim/ibs/ibddi/IbsSim.h"

namespace zov::ibssim {

class IbsController {
 public:
  // Board numbers 1..8 are accepted in node names; the tests show "IBB9N1_M" and "IBB0N1_M"
  // refused.
  static constexpr int Boards = 8;
  static IbsController& instance();

  // Entry points.
  IbsResult openNode(const char* name, int32_t mode, IbsNode* handle);
  IbsResult closeNode(IbsNode handle);
  IbsResult send(IbsNode handle, TMxiAccess* access);
  IbsResult receive(IbsNode handle, TMxiAccess* access);
  IbsResult diagnostic(IbsNode handle, TIbsDiag* diag);
  IbsResult readData(IbsNode handle, TDtiAccess* access);
  IbsResult writeData(IbsNode handle, TDtiAccess* access);

  // Control.
  void reset();
  void attach(int board, std::shared_ptr<IbsDevice> device);
  void detach(int board);
  void setConfigWord(int board, uint16_t word);
  void setDiagnostic(int board, int32_t status);
  void setRunning(int board, bool running);
  bool running(int board);
  void failEntry(const std::string& name, int n, int32_t status, int after);
  void failMessage(uint16_t code, int n, bool silent, int after);
  void setNextHandle(IbsNode handle);
  void setReplyDelay(uint32_t ms);
  void setClock(uint64_t (*now)());
  void indicate(int board, const Message& msg);
  void injectRaw(int board, const std::vector<uint8_t>& raw);
  std::vector<LogEntry> log();
  void clearLog();
  std::vector<Message> sent();
  int callCount(const std::string& name);
  std::size_t openNodeCount();
  std::size_t pendingCount(int board);
  std::vector<uint8_t> outputImage(int board);

 private:
  // A message waiting for the PC, kept as the big-endian bytes the receive call hands out; due is
  // a time on the controller's clock before which it is held back.
  struct Queued {
    uint64_t due = 0;
    std::vector<uint8_t> raw;
  };
  struct Board {
    std::vector<std::shared_ptr<IbsDevice>> devices;
    std::map<uint8_t, std::size_t> crs;  // communication reference -> device index
    std::size_t setUpCursor = 0;         // next PCP device a set-up message binds
    std::deque<Queued> mailbox;
    std::array<uint8_t, ibs::ImageBytes> out{};
    // The default header word reported by the configuration service; the test expects 0x0C01 as
    // the last word of the first entry's confirmation.
    uint16_t cfgWord = 0x0C01;
    // -1 means the status is computed, so a started board reads 0xA0 (ready 0x80 | running 0x20).
    int32_t diagOverride = -1;
    bool running = false;
    // Byte offsets in both images, by device.
    std::vector<int> offsets;
  };
  struct Node {
    // Which board a handle names, and whether it is that board's mailbox node (_M) or data node
    // (_D); each kind of access is refused with StatusBadNode on the other kind.
    int board = 1;
    bool mailbox = true;
  };
  struct Fault {
    // count is the number of failures left, with -1 meaning every call; after is the number of
    // calls that still pass first.
    int count = 0;
    int32_t status = 0;
    int after = 0;
  };
  struct MessageFault {
    int count = 0;
    bool silent = false;
    int after = 0;
  };

  friend class sim::StandInState<IbsController>;
  IbsController();
  bool enter(const char* entry, const std::string& what, IbsResult& failure);
  Board* boardOf(IbsNode handle, bool mailbox);
  uint64_t now() const;
  void queue(int board, const Message& msg);
  void serve(int board, const Message& msg);
  void layout(Board& b);
  Message configuration(Board& b, const Message& req);
  Message map(Board& b, const Message& req);
  void logEntry(LogEntry e);

  std::mutex m_;
  std::array<Board, Boards> boards_{};
  std::map<IbsNode, Node> nodes_;
  // The handle given to the next opened node; later handles count up from it.
  IbsNode nextHandle_ = 1;
  std::map<std::string, Fault> entryFaults_;
  std::map<uint16_t, MessageFault> messageFaults_;
  uint32_t delayMs_ = 0;
  uint64_t (*clock_)() = nullptr;
  std::deque<LogEntry> log_;
  // Per entry-point name, the number of calls made, including those an injected fault failed (five
  // in the faults test, one of them failed).
  std::map<std::string, int> calls_;
};

}  // namespace zov::ibssim
