/*
 * These static functions are the exported control API, and each one forwards its arguments
 * unchanged to the single IbsController. A program that links the shared object and a driver that
 * loads it by name therefore drive the same boards. Nothing is checked here; range checks, locking
 * and logging are whatever the controller methods do.
 */
#include "sim/ibs/ibddi/IbsController.h"
#include "sim/ibs/ibddi/IbsSim.h"

namespace zov::ibssim {

namespace {
// Asks instance() on every call instead of keeping a reference at namespace scope, so no
// forwarding function depends on the order in which files' statics are set up.
IbsController& ctl() { return IbsController::instance(); }
}  // namespace

void SimControl::Reset() { ctl().reset(); }
// Moving the shared_ptr hands the caller's reference on, so the controller and whoever else kept a
// copy share ownership of the device.
void SimControl::AttachDevice(int board, std::shared_ptr<IbsDevice> device) { ctl().attach(board, std::move(device)); }
void SimControl::DetachDevices(int board) { ctl().detach(board); }
void SimControl::SetConfigWord(int board, uint16_t word) { ctl().setConfigWord(board, word); }
void SimControl::SetDiagnostic(int board, int32_t status) { ctl().setDiagnostic(board, status); }
void SimControl::SetRunning(int board, bool running) { ctl().setRunning(board, running); }
bool SimControl::Running(int board) { return ctl().running(board); }
void SimControl::FailEntry(const std::string& entryPoint, int n, int32_t status, int after) {
  ctl().failEntry(entryPoint, n, status, after);
}
void SimControl::FailMessage(uint16_t code, int n, bool silent, int after) { ctl().failMessage(code, n, silent, after); }
// The handle arrives as uint32_t and is converted to IbsNode when passed on.
void SimControl::SetNextHandle(uint32_t handle) { ctl().setNextHandle(handle); }
void SimControl::SetReplyDelay(uint32_t ms) { ctl().setReplyDelay(ms); }
void SimControl::SetClock(uint64_t (*nowMicros)()) { ctl().setClock(nowMicros); }
void SimControl::Indicate(int board, const Message& msg) { ctl().indicate(board, msg); }
void SimControl::InjectRaw(int board, const std::vector<uint8_t>& raw) { ctl().injectRaw(board, raw); }
// Returns by value, so the caller gets a snapshot that later traffic does not change.
std::vector<LogEntry> SimControl::Log() { return ctl().log(); }
void SimControl::ClearLog() { ctl().clearLog(); }
std::vector<Message> SimControl::Sent() { return ctl().sent(); }
int SimControl::CallCount(const std::string& entryPoint) { return ctl().callCount(entryPoint); }
std::size_t SimControl::OpenNodeCount() { return ctl().openNodeCount(); }
std::size_t SimControl::PendingCount(int board) { return ctl().pendingCount(board); }
std::vector<uint8_t> SimControl::OutputImage(int board) { return ctl().outputImage(board); }

}  // namespace zov::ibssim
