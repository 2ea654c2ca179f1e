/*
 * Forwards each static SimControl call unchanged to the process-wide SimBus singleton. Tests
 * therefore steer and inspect the same bus state that the nc* entry points act on.
 */
#include "sim/can/nican/NiCanSim.h"
#include "sim/can/nican/SimBus.h"

namespace zov::nican {

namespace {
// Looked up on every call, so no copy of the bus reference is kept here.
SimBus& bus() { return SimBus::instance(); }
}  // namespace

void SimControl::Reset() { bus().resetAll(); }
void SimControl::AttachNode(const std::string& iface, std::shared_ptr<SimNode> node) {
  // Moving hands the caller's reference on without an extra count change.
  bus().attachNode(iface, std::move(node));
}
// Removes the nodes attached to that interface name, so later writes there find no answering node.
void SimControl::DetachNodes(const std::string& iface) { bus().detachNodes(iface); }
void SimControl::FailConfig(int n) { bus().failConfig(n); }
void SimControl::FailOpen(const std::string& name, int n) { bus().failOpen(name, n); }
void SimControl::FailWrite(int n) { bus().failWrite(n); }
void SimControl::FailNotification(int n) { bus().failNotification(n); }
void SimControl::ErrorStates(int n) { bus().errorStates(n); }
void SimControl::SetSilent(bool silent) { bus().setSilent(silent); }
void SimControl::SetReplyDelay(uint32_t ms) { bus().setReplyDelay(ms); }
void SimControl::InjectFrame(const std::string& iface, const CanFrame& frame) { bus().inject(iface, frame); }
std::vector<LogEntry> SimControl::Log() { return bus().log(); }
void SimControl::ClearLog() { bus().clearLog(); }
std::vector<CanFrame> SimControl::Written() { return bus().written(); }
int SimControl::CallCount(const std::string& entryPointName) { return bus().callCount(entryPointName); }
std::size_t SimControl::OpenObjectCount() { return bus().openObjectCount(); }
std::size_t SimControl::ArmedCount() { return bus().armedCount(); }
void SimControl::Flush() { bus().flush(); }

}  // namespace zov::nican
