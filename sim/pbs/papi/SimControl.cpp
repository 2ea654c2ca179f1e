/*
 * Forwards each exported SimControl function to the card that SimCard::instance returns, the same
 * object the entry points use, so tests steer and inspect the state a driver sees. The card takes
 * its own lock in every method, so these wrappers add none.
 */
#include "sim/pbs/papi/PapiSim.h"
#include "sim/pbs/papi/SimCard.h"

namespace zov::papi {

namespace {
// Fetched on every call instead of being cached here.
SimCard& card() { return SimCard::instance(); }
}  // namespace

void SimControl::Reset() { card().reset(); }
void SimControl::AttachSlave(std::shared_ptr<SimSlave> slave) { card().attach(std::move(slave)); }
void SimControl::DetachSlaves() { card().detachAll(); }
void SimControl::FailVersions(bool fail) { card().failVersions(fail); }
void SimControl::SetDefaultResults(std::vector<uint16_t> results) { card().setDefaultResults(std::move(results)); }
// Only "profi_snd_req_res", "profi_get_data" and "profi_set_data" are consulted; any other name is
// stored but never fires.
void SimControl::Busy(const std::string& entryPoint, int n) { card().busy(entryPoint, n); }
void SimControl::RefuseService(uint8_t service, uint16_t result, int n) { card().refuse(service, result, n); }
// The signed code is stored as its 16-bit pattern and comes back as the confirmation's result and
// as its two data bytes.
void SimControl::NegativeConfirmation(uint8_t service, int16_t result, int n) { card().negative(service, result, n); }
void SimControl::Unconfirmed(uint8_t service, int n) { card().unconfirmed(service, n); }
void SimControl::FatalNext() { card().fatalNext(); }
void SimControl::EndNeverStops(bool never) { card().endNeverStops(never); }
void SimControl::ModeByIndication(bool on) { card().modeByIndication(on); }
void SimControl::ConfirmationDelay(uint32_t micros) { card().confirmationDelay(micros); }
void SimControl::SetClock(uint64_t (*nowMicros)()) { card().clock(nowMicros); }
void SimControl::InjectBlock(const T_REQ_BLOCK& block, std::span<const uint8_t> data) { card().inject(block, data); }
void SimControl::IndicateMode(uint8_t mode) { card().indicateMode(mode); }
void SimControl::IndicateAbort(uint16_t reference) { card().indicateAbort(reference); }
void SimControl::RaiseDiagnosis(uint8_t station) { card().raiseDiagnosis(station); }
std::vector<CallEntry> SimControl::Log() { return card().log(); }
void SimControl::ClearLog() { card().clearLog(); }
int SimControl::CallCount(const std::string& entryPoint) { return card().callCount(entryPoint); }
std::vector<std::vector<uint8_t>> SimControl::Requests(uint8_t service) { return card().requests(service); }
uint8_t SimControl::Mode() { return card().mode(); }
bool SimControl::Started() { return card().started(); }
std::vector<uint16_t> SimControl::OpenConnections() { return card().connections(); }
std::size_t SimControl::QueuedBlocks() { return card().queued(); }

}  // namespace zov::papi
