/*
 * Declares the card state that the entry points and the control functions share, all guarded by
 * one mutex. request passes accepted requests to handle, which queues Block entries that receive
 * drains; each download gives its station an Io slice of the two cyclic areas, which exchangeAll
 * trades with the slaves. Fault settings are counters that consume spends once per call, and every
 * recorded call lands in the bounded log.
 */
#pragma once
// The simulated master card behind the stand-in's entry points (internal to the shared object).
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pbs/papi/PapiSim.h"

namespace zov::papi {

class SimCard {
 public:
  static SimCard& instance();

  // Entry points.
  uint32_t getVersions(char* text1, char* text2);
  uint32_t setDefault();
  uint32_t serialNumber(uint8_t* serial);
  uint32_t end();
  uint32_t receive(T_REQ_BLOCK* block, uint8_t* data, uint16_t* length);
  uint32_t getData(uint8_t area, uint16_t offset, uint16_t* length, uint8_t* buffer);
  uint32_t request(T_REQ_BLOCK* block, const void* data);
  uint32_t setData(uint8_t area, uint16_t offset, uint16_t length, const uint8_t* buffer);
  uint32_t lastError();

  // Control.
  void reset();
  void attach(std::shared_ptr<SimSlave> slave);
  void detachAll();
  void failVersions(bool fail);
  void setDefaultResults(std::vector<uint16_t> results);
  void busy(const std::string& entry, int n);
  void refuse(uint8_t service, uint16_t result, int n);
  void negative(uint8_t service, int16_t result, int n);
  void unconfirmed(uint8_t service, int n);
  void fatalNext();
  void endNeverStops(bool never);
  void modeByIndication(bool on);
  void confirmationDelay(uint32_t micros);
  void clock(uint64_t (*nowMicros)());
  void inject(const T_REQ_BLOCK& block, std::span<const uint8_t> data);
  void indicateMode(uint8_t mode);
  void indicateAbort(uint16_t reference);
  void raiseDiagnosis(uint8_t station);
  std::vector<CallEntry> log();
  void clearLog();
  int callCount(const std::string& entry);
  std::vector<std::vector<uint8_t>> requests(uint8_t service);
  uint8_t mode();
  bool started();
  std::vector<uint16_t> connections();
  std::size_t queued();

 private:
  struct Block {
    T_REQ_BLOCK block{};
    std::vector<uint8_t> data;
    // receive holds this block, and every block behind it, until the card's clock reaches due.
    uint64_t due = 0;  // microseconds on the card's clock; 0 at once
  };
  struct Io {
    // Where a station's cyclic data sit in in_ and out_; assigned at download and never moved
    // until stopLocked.
    uint16_t inOffset = 0, outOffset = 0;
    uint8_t inLen = 0, outLen = 0;
  };
  // Counted::value is the result code the fault answers with.
  struct Counted {  // a fault for the next n calls, -1 for ever
    int n = 0;
    uint16_t value = 0;
  };
  static constexpr std::size_t AreaSize = 2048;
  // Oldest log entries are dropped past this many.
  static constexpr std::size_t LogLimit = 65536;

  static bool consume(int& n);
  void record(const std::string& entry, const T_REQ_BLOCK* block, std::vector<uint8_t> data, uint32_t result);
  void confirm(const T_REQ_BLOCK& req, int16_t result, std::vector<uint8_t> data = {});
  void indicate(uint8_t service, uint16_t reference, std::vector<uint8_t> data);
  void handle(const T_REQ_BLOCK& req, const uint8_t* d);
  void changeMode(const T_REQ_BLOCK& req, uint8_t wanted);
  void queueDiagnosis(uint8_t station, bool indication);
  std::vector<uint8_t> diagnosisData(uint8_t station, uint16_t more);
  void exchangeAll();
  SimSlave* slaveAt(uint8_t station);
  static std::size_t requestLength(const T_REQ_BLOCK& req, const uint8_t* d);
  static void lengthsOf(std::span<const uint8_t> cfg, uint8_t& in, uint8_t& out);
  // Requires m_ to be held by the caller.
  void stopLocked();
  uint64_t now() const;

  // Taken by every public method, so entry points and control calls may come from different
  // threads.
  std::mutex m_;
  // Card.
  bool started_ = false;
  uint8_t mode_ = ModeOffline;
  uint8_t master_ = 0;
  std::vector<uint8_t> busSet_;
  std::map<uint8_t, std::vector<uint8_t>> paraSets_;
  std::map<uint8_t, Io> io_;
  // Next free offsets in the input and output areas; slices are handed out from here and only
  // stopLocked rewinds them.
  uint16_t nextIn_ = 0, nextOut_ = 0;
  std::array<uint8_t, AreaSize> in_{};
  std::array<uint8_t, AreaSize> out_{};
  std::deque<Block> queue_;
  // Stations whose diagnosis SlaveDiag requests still have to hand out.
  std::deque<uint8_t> diagQueue_;
  std::map<uint16_t, uint8_t> connections_;  // reference -> station
  std::map<uint8_t, std::shared_ptr<SimSlave>> slaves_;
  // Faults.
  bool failVersions_ = false;
  std::deque<uint16_t> defaultResults_;
  // Keyed by entry point name; only snd_req_res, get_data and set_data consult it.
  std::map<std::string, int> busy_;
  std::map<uint8_t, Counted> refuse_;
  std::map<uint8_t, Counted> negative_;
  std::map<uint8_t, int> unconfirmed_;
  bool fatalNext_ = false;
  bool endNeverStops_ = false;
  bool modeByIndication_ = false;
  uint32_t confirmDelayMicros_ = 0;
  uint64_t (*clock_)() = nullptr;  // nullptr: the real monotonic clock
  uint32_t lastError_ = 0;
  // Observation.
  std::deque<CallEntry> log_;
  // Counts calls per entry point, including empty receive polls that are not logged.
  std::map<std::string, int> calls_;
};

// Attaches the slaves that ZOV_SIM_PBS names (EnvSlaves.cpp).
void AttachEnvironmentSlaves(SimCard& card);

}  // namespace zov::papi
