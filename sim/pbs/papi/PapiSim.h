#pragma once
// Control side of the stand-in Profibus master card library: what tests and the demo use to put
// simulated DP slaves on the bus, inject faults and read the log of every call. Exported from the
// same shared object as the entry points, so a program that links the object and a driver that
// loads it by name reach the same card.
//
// The simulated card: started by profi_set_default, stopped by profi_end. Every request is handled
// inside profi_snd_req_res; its confirmation (and any indication it causes) waits in a queue that
// profi_rcv_con_ind empties one block per call, a confirmation once its delay (if any) has passed.
// The cyclic data of the slaves live in one input and one output area, exchanged with the slaves at
// every profi_get_data and profi_set_data while the card is in Operate. Nothing runs on a thread of
// its own: the card is driven by the calls alone.
//
// Environment: when the object is loaded, ZOV_SIM_PBS (a comma-separated list of station addresses,
// e.g. "3,5") attaches one simulated inverter of the sample model at each of them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/pbs/PapiApi.h"

#define ZOV_PAPI_EXPORT __attribute__((visibility("default")))

namespace zov::papi {

// What a slave answers to a DPV1 data transport.
struct ZOV_PAPI_EXPORT DpAnswer {
  bool confirmed = true;    // false: no confirmation ever comes
  uint8_t errorCode1 = 0;   // not 0: a negative confirmation with this DPV1 error code
  std::vector<uint8_t> frame;
};

// A DP slave on the bus.
class ZOV_PAPI_EXPORT SimSlave {
 public:
  virtual ~SimSlave() = default;
  virtual uint8_t station() const = 0;
  // The master with this station address parameterises and configures the slave with the set it
  // downloaded (from its length field on).
  virtual void parameterise(uint8_t master, std::span<const uint8_t> paraSet) = 0;
  // The first six diagnosis bytes; false while the slave does not answer at all.
  virtual bool diagnosis(std::array<uint8_t, 6>& diag) = 0;
  // The configuration identifiers the slave has.
  virtual std::vector<uint8_t> configuration() = 0;
  // Cyclic data: out as the master wrote it, in to be filled; only while parameterised correctly.
  virtual bool exchanging() = 0;
  virtual void exchange(std::span<const uint8_t> out, std::span<uint8_t> in) = 0;
  // DPV1.
  virtual bool initiate() = 0;
  virtual void abort() = 0;
  virtual DpAnswer transport(std::span<const uint8_t> frame) = 0;
};

// One call of an entry point: its name, the service block and data of a request, the result.
struct ZOV_PAPI_EXPORT CallEntry {
  std::string entry;
  T_REQ_BLOCK block{};
  std::vector<uint8_t> data;
  uint32_t result = 0;
};

class ZOV_PAPI_EXPORT SimControl {
 public:
  // Back to the state after loading: the slaves of ZOV_SIM_PBS only, no faults, an empty log.
  static void Reset();

  static void AttachSlave(std::shared_ptr<SimSlave> slave);
  static void DetachSlaves();

  // Faults. Counts are for the next n calls; -1 means every call from now on.
  static void FailVersions(bool fail);                           // profi_get_versions answers 1
  static void SetDefaultResults(std::vector<uint16_t> results);  // profi_set_default answers these first
  static void Busy(const std::string& entryPoint, int n);        // snd_req_res, get_data or set_data: 23
  static void RefuseService(uint8_t service, uint16_t result, int n);  // snd_req_res refuses it
  static void NegativeConfirmation(uint8_t service, int16_t result, int n);
  static void Unconfirmed(uint8_t service, int n);               // accepted, never confirmed
  static void FatalNext();                                        // next profi_rcv_con_ind answers 7
  static void EndNeverStops(bool never);                          // profi_end never answers 0
  static void ModeByIndication(bool on);                          // mode requests answered by indications
  // Every confirmation is received only this long after its request (0: at once), and holds the
  // blocks queued behind it; measured on the given clock (nullptr: the real monotonic clock).
  static void ConfirmationDelay(uint32_t micros);
  static void SetClock(uint64_t (*nowMicros)());
  // Blocks that nobody requested, put into the queue.
  static void InjectBlock(const T_REQ_BLOCK& block, std::span<const uint8_t> data);
  static void IndicateMode(uint8_t mode);
  static void IndicateAbort(uint16_t reference);
  // The slave at station reports its diagnosis anew (an indication).
  static void RaiseDiagnosis(uint8_t station);

  // Observation.
  static std::vector<CallEntry> Log();
  static void ClearLog();
  static int CallCount(const std::string& entryPoint);
  // Data of the requests of one service, in order (accepted or not).
  static std::vector<std::vector<uint8_t>> Requests(uint8_t service);
  static uint8_t Mode();
  static bool Started();
  static std::vector<uint16_t> OpenConnections();  // references of DPV1 connections up
  static std::size_t QueuedBlocks();                // blocks that profi_rcv_con_ind has still to deliver
};

}  // namespace zov::papi
