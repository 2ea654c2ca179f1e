/*
 * Keeps the simulated inverter's parameters, texts and process data in maps and arrays behind one
 * mutex, and answers each access with 0 or a refusal code. Every counted access first passes
 * admit, which counts it, pops a queued refusal if there is one, and otherwise asks the fault
 * script outside the lock. Only when admit returns 0 does the method lock again and look the item
 * up. The set-up and observation methods (addParameter, addText, setActiveSet, setPdOut,
 * setPdStatus, setScript, refuseNext) skip admit, so they are never refused or counted.
 */
#include "sim/model/InverterModel.h"

#include <utility>

#include "protocol/common/Types.h"

namespace zov::sim {

void InverterModel::fillSample(InverterModel& model) {
  // Builds a parameter whose four set values are value, value+1, value+2 and value+3, so a read
  // shows which set it came from; 1500 gives {1500, 1501, 1502, 1503}. Names go under language 0
  // and language 1.
  auto param = [](uint16_t address, int32_t value, const char* en, const char* de) {
    Parameter p;
    p.Address = address;
    p.Values = {value, value + 1, value + 2, value + 3};
    p.DefaultValue = value;
    p.Names = {{0, en}, {1, de}};
    return p;
  };
  // Only speed gets scaling, property words, index/count words and an information record; the
  // others keep the struct defaults.
  Parameter speed = param(0x0001, 1500, "Speed setpoint", "Drehzahlsollwert");
  speed.LowLimit = 0;
  speed.HighLimit = 3000;
  speed.Property1 = 0x00010002;
  speed.Property2 = 0x80000000u;
  speed.Divisor = 10;
  speed.Multiplier = 3;
  speed.Offset = -2;
  speed.Flags = 0x0101;
  speed.IndexDis = 1;
  speed.CntDis = 2;
  speed.IndexCV = 3;
  speed.CntCV = 4;
  speed.InfoIndex = 7;
  speed.InfoTxt = "rpm";
  speed.PropWord = 0x0012;
  speed.HPara = 3;
  speed.Cnt = 5;
  model.addParameter(speed);
  Parameter ramp = param(0x0002, 50, "Ramp time", "Rampenzeit");
  ramp.LowLimit = 1;
  ramp.HighLimit = 600;
  model.addParameter(ramp);
  // The limits stay at the defaults, so the negative value is in range; ReadOnly makes every write
  // to it return ack::ReadOnly.
  Parameter current = param(0x0003, -25, "Motor current", "Motorstrom");
  current.ReadOnly = true;
  model.addParameter(current);
  model.addParameter(param(0x0004, 0x12345678, "A parameter with a long name", "Langer Name"));
  model.addParameter(param(0x0005, 0, "Control word", "Steuerwort"));
  model.addParameter(param(0x2000, 5, "Short value", "Kurzwert"));

  // Entries are addressed by their position in Subs (0..2), not by their Data. readTextTitle
  // reports 3 entries for this text.
  Text state;
  state.TextIndex = 1;
  state.DefIndex = 2;
  state.Data = 100;
  state.Titles = {{0, "Drive state"}, {1, "Antriebszustand"}};
  state.Subs = {
      {0, 1, "StOP ", {{0, "Stopped"}, {1, "Gestoppt"}}},
      {1, 1, "run  ", {{0, "Running"}, {1, "Laeuft"}}},
      {2, 1, "Err  ", {{0, "Fault"}, {1, "Stoerung"}}},
  };
  model.addText(state);
  // Only language 0 has a title here, so readTextTitle with language 1 returns
  // ack::InvalidLanguage.
  Text unit;
  unit.TextIndex = 2;
  unit.DefIndex = 1;
  unit.Data = 7;
  unit.Titles = {{0, "Unit"}};
  unit.Subs = {{7, 2, "Hz   ", {{0, "Hertz"}}}};
  model.addText(unit);
}

// Assigning into the map replaces any parameter already at that address.
void InverterModel::addParameter(Parameter p) {
  std::lock_guard lock(mutex_);
  params_[p.Address] = std::move(p);
}

void InverterModel::addText(Text t) {
  std::lock_guard lock(mutex_);
  texts_[t.TextIndex] = std::move(t);
}

// The refusal queue is checked before the script, and a queued refusal keeps the script from being
// asked at all. The script is copied under the lock and called after the lock is released. Because
// std::mutex is not recursive, a script that calls the model would deadlock if it ran while the
// lock was held.
int InverterModel::admit(Op op, uint32_t index) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    ++accesses_;
    if (!refusals_.empty()) {
      const int code = refusals_.front();
      refusals_.pop_front();
      return code;
    }
    script = script_;
  }
  return script ? script(Access{op, index}) : 0;
}

// Returns a pointer into params_; callers hold mutex_ while they use it.
InverterModel::Parameter* InverterModel::find(uint16_t address) {
  auto it = params_.find(address);
  return it == params_.end() ? nullptr : &it->second;
}

InverterModel::Text* InverterModel::findText(uint16_t textIndex) {
  auto it = texts_.find(textIndex);
  return it == texts_.end() ? nullptr : &it->second;
}

int InverterModel::readParameter(uint16_t address, Parameter& out) {
  // A refusal from admit leaves out untouched.
  if (int r = admit(Op::ReadParameter, address)) return r;
  std::lock_guard lock(mutex_);
  const Parameter* p = find(address);
  if (!p) return ack::InvalidParamAddress;
  out = *p;
  return 0;
}

int InverterModel::readValue(uint16_t address, int set, int32_t& value) {
  if (int r = admit(Op::ReadParameter, address)) return r;
  std::lock_guard lock(mutex_);
  const Parameter* p = find(address);
  if (!p) return ack::InvalidParamAddress;
  // Any negative set, not only -1, selects the active set; with activeSet_ 2, set -3 reads
  // Values[2].
  if (set >= SetCount) return ack::InvalidSetSelector;
  value = p->Values[static_cast<std::size_t>(set < 0 ? activeSet_ : set)];
  return 0;
}

int InverterModel::writeValue(uint16_t address, uint8_t setMask, int32_t value) {
  if (int r = admit(Op::WriteValue, address)) return r;
  std::lock_guard lock(mutex_);
  Parameter* p = find(address);
  if (!p) return ack::InvalidParamAddress;
  if (p->ReadOnly) return ack::ReadOnly;
  // Non-zero when any bit at position SetCount or above is set; 0x10 >> 4 is 1, so it is refused.
  // All checks run before the loop, so a refused write changes no set.
  if (setMask >> SetCount) return ack::InvalidSetSelector;
  if (value < p->LowLimit || value > p->HighLimit) return ack::InvalidData;
  // With activeSet_ 2, a mask of 0 becomes 0b0100.
  if (setMask == 0) setMask = static_cast<uint8_t>(1u << activeSet_);
  for (int s = 0; s < SetCount; ++s)
    if (setMask & (1u << s)) p->Values[static_cast<std::size_t>(s)] = value;
  return 0;
}

int InverterModel::readName(uint16_t address, uint8_t language, std::string& name) {
  if (int r = admit(Op::ReadParameter, address)) return r;
  std::lock_guard lock(mutex_);
  const Parameter* p = find(address);
  if (!p) return ack::InvalidParamAddress;
  auto it = p->Names.find(language);
  if (it == p->Names.end()) return ack::InvalidLanguage;
  name = it->second;
  return 0;
}

// Only validates: the mask is neither stored nor applied to activeSet_.
int InverterModel::selectSet(uint16_t address, uint8_t setMask) {
  if (int r = admit(Op::SelectSet, address)) return r;
  std::lock_guard lock(mutex_);
  if (!find(address)) return ack::InvalidParamAddress;
  if (setMask >> SetCount) return ack::InvalidSetSelector;
  return 0;
}

int InverterModel::activeSet() const {
  std::lock_guard lock(mutex_);
  return activeSet_;
}

void InverterModel::setActiveSet(int set) {
  std::lock_guard lock(mutex_);
  // An out-of-range set is ignored without a result.
  if (set >= 0 && set < SetCount) activeSet_ = set;
}

int InverterModel::readTextTitle(uint16_t textIndex, uint8_t language, int32_t& data, uint8_t& cntSub,
                                 std::string& title) {
  if (int r = admit(Op::ReadText, textIndex)) return r;
  std::lock_guard lock(mutex_);
  const Text* t = findText(textIndex);
  if (!t) return ack::InvalidParamAddress;
  auto it = t->Titles.find(language);
  if (it == t->Titles.end()) return ack::InvalidLanguage;
  data = t->Data;
  // The entry count is cut to 8 bits.
  cntSub = static_cast<uint8_t>(t->Subs.size());
  title = it->second;
  return 0;
}

int InverterModel::readTextEntry(uint16_t textIndex, uint8_t subIndex, uint8_t language, TextEntry& entry,
                                 std::string& text) {
  if (int r = admit(Op::ReadText, textIndex)) return r;
  std::lock_guard lock(mutex_);
  const Text* t = findText(textIndex);
  // An unknown text and a sub-index past the end both give ack::InvalidParamAddress.
  if (!t || subIndex >= t->Subs.size()) return ack::InvalidParamAddress;
  const TextEntry& e = t->Subs[subIndex];
  auto it = e.Texts.find(language);
  if (it == e.Texts.end()) return ack::InvalidLanguage;
  // Copies the whole entry, including its texts in every language.
  entry = e;
  text = it->second;
  return 0;
}

int InverterModel::writePd(const std::array<int32_t, 4>& values, int count) {
  if (int r = admit(Op::WritePd, 0)) return r;
  std::lock_guard lock(mutex_);
  // Only the first count slots change (at most 4), and the rest keep their old values. A count of
  // 0 or less writes nothing, but the call is still admitted and counted.
  for (int i = 0; i < count && i < 4; ++i) pdIn_[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)];
  return 0;
}

int InverterModel::readPd(ProcessData& out) {
  if (int r = admit(Op::ReadPd, 0)) return r;
  std::lock_guard lock(mutex_);
  // PdOut follows pdIn_ until setPdOut is called. The 16-bit stamp goes up on each read that is
  // not refused and wraps from 65535 to 0.
  out.Values = pdOut_ ? *pdOut_ : pdIn_;
  out.Status = pdStatus_;
  out.TimeStamp = ++timeStamp_;
  return 0;
}

void InverterModel::setPdOut(const std::array<int32_t, 4>& values) {
  std::lock_guard lock(mutex_);
  pdOut_ = values;
}

void InverterModel::setPdStatus(uint8_t status) {
  std::lock_guard lock(mutex_);
  // Keeps the low 4 bits: 0x13 becomes 3.
  pdStatus_ = status & 0x0F;
}

std::array<int32_t, 4> InverterModel::pdIn() const {
  std::lock_guard lock(mutex_);
  return pdIn_;
}

void InverterModel::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void InverterModel::refuseNext(int code, int count) {
  std::lock_guard lock(mutex_);
  // A count of 0 or less queues nothing.
  for (int i = 0; i < count; ++i) refusals_.push_back(code);
}

// Counts every call to admit, refused ones included.
uint64_t InverterModel::accessCount() const {
  std::lock_guard lock(mutex_);
  return accesses_;
}

}  // namespace zov::sim
