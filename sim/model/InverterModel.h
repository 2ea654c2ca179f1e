#pragma once
// The simulated inverter: one model behind every simulated protocol (DIN 66019 II on a line or over
// IP, QBX7, CANopen, InterBus, Profibus). It knows values, never telegrams: a responder decodes a
// request in its own protocol, calls the model, and encodes what the model returns.
//
// What the model holds
// - Parameters by 16-bit address: a value per parameter set (4 sets, one of them active), limits,
//   default, two property words, scaling (divisor, multiplier, offset, flags), a name per language
//   (0..15), four index/count words, and an information record (index, 3 characters, property word,
//   HPara, Cnt). A read-only parameter refuses writes.
// - Plain texts by text index: a definition index, a title per language, and entries by sub-index
//   (value, data type, 5-character segment code, text per language).
// - Process data: four values written by the master (PdIn) and four sent back (PdOut, which follow
//   PdIn unless set on their own), a 4-bit status, and a 16-bit time stamp that counts reads.
//
// Results: every access returns 0 or a refusal code 1..15 with the meanings the protocols share
// (ack:: in protocol/Types.h): 13 unknown parameter or text, 4 read only, 3 value outside the limits,
// 11 invalid set, 12 no text in that language, and whatever a fault script returns (6 busy, ...).
//
// Fault scripts: before each access the model asks its script (setScript) and then its queue of
// refusals (refuseNext); a non-zero answer refuses the access without touching the model.
//
// Thread safety: every method may be called from any thread; the model locks itself. The script runs
// outside the lock, so it may call the model.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zov::sim {

class InverterModel {
 public:
  static constexpr int SetCount = 4;

  struct Parameter {
    uint16_t Address = 0;
    std::array<int32_t, SetCount> Values{};
    int32_t LowLimit = INT32_MIN;
    int32_t HighLimit = INT32_MAX;
    int32_t DefaultValue = 0;
    uint32_t Property1 = 0;
    uint32_t Property2 = 0;
    int16_t Divisor = 1;
    int16_t Multiplier = 1;
    int16_t Offset = 0;
    uint16_t Flags = 0;
    std::map<uint8_t, std::string> Names;  // by language
    uint16_t IndexDis = 0, CntDis = 0, IndexCV = 0, CntCV = 0;
    uint8_t InfoIndex = 0;
    std::string InfoTxt = "   ";  // 3 characters
    uint16_t PropWord = 0;
    uint8_t HPara = 0;
    int8_t Cnt = 0;
    bool ReadOnly = false;
  };

  struct TextEntry {
    int32_t Data = 0;
    uint8_t DataType = 0;
    std::string SegCode = "     ";  // 5 characters
    std::map<uint8_t, std::string> Texts;  // by language
  };

  struct Text {
    uint16_t TextIndex = 0;
    uint8_t DefIndex = 0;
    int32_t Data = 0;
    std::map<uint8_t, std::string> Titles;  // by language
    std::vector<TextEntry> Subs;            // by sub-index
  };

  // What a fault script is asked about.
  enum class Op { ReadParameter, WriteValue, SelectSet, ReadText, ReadPd, WritePd };
  struct Access {
    Op op;
    uint32_t index;  // parameter address, text index, or 0 for process data
  };
  using Script = std::function<int(const Access&)>;

  InverterModel() = default;
  // A ready-made inverter for tests, the demo and the command-line program: parameters $0001..$0005
  // and $2000, texts 1 and 2, names in languages 0 and 1 (see the source for the values).
  static void fillSample(InverterModel& model);

  void addParameter(Parameter p);
  void addText(Text t);

  // --- parameters ---
  // A copy of the parameter's description (values of every set included), or a refusal.
  int readParameter(uint16_t address, Parameter& out);
  // Value of one set; set -1 means the active set.
  int readValue(uint16_t address, int set, int32_t& value);
  // Writes the sets whose bits are in setMask (0: the active set). Refused as a whole when read-only
  // or outside the limits.
  int writeValue(uint16_t address, uint8_t setMask, int32_t value);
  int readName(uint16_t address, uint8_t language, std::string& name);
  // Checks a set selection for a parameter (the protocols' "set mask / active set" services).
  int selectSet(uint16_t address, uint8_t setMask);
  int activeSet() const;
  void setActiveSet(int set);

  // --- texts ---
  // Title of a text (CntSub is its number of entries).
  int readTextTitle(uint16_t textIndex, uint8_t language, int32_t& data, uint8_t& cntSub, std::string& title);
  int readTextEntry(uint16_t textIndex, uint8_t subIndex, uint8_t language, TextEntry& entry, std::string& text);

  // --- process data ---
  struct ProcessData {
    std::array<int32_t, 4> Values{};
    uint8_t Status = 0;
    uint16_t TimeStamp = 0;
  };
  int writePd(const std::array<int32_t, 4>& values, int count);
  int readPd(ProcessData& out);
  void setPdOut(const std::array<int32_t, 4>& values);  // from now on PdOut no longer follows PdIn
  void setPdStatus(uint8_t status);
  std::array<int32_t, 4> pdIn() const;

  // --- fault scripts ---
  void setScript(Script script);
  // The next count accesses are refused with code.
  void refuseNext(int code, int count = 1);
  // Accesses that reached the model (refused ones included).
  uint64_t accessCount() const;

 private:
  int admit(Op op, uint32_t index);
  Parameter* find(uint16_t address);
  Text* findText(uint16_t textIndex);

  mutable std::mutex mutex_;
  std::map<uint16_t, Parameter> params_;
  std::map<uint16_t, Text> texts_;
  int activeSet_ = 0;
  std::array<int32_t, 4> pdIn_{};
  std::optional<std::array<int32_t, 4>> pdOut_;
  uint8_t pdStatus_ = 0;
  uint16_t timeStamp_ = 0;
  Script script_;
  std::deque<int> refusals_;
  uint64_t accesses_ = 0;
};

}  // namespace zov::sim
