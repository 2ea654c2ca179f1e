#pragma once
// The 72-byte service record and its layouts, one per group of services.
//
// TServRec is the raw record as it crosses every interface. Each layout below is a packed 72-byte
// struct that names the fields of its services at their fixed offsets; a record is read in a layout
// with as<L>() and written back with assign(), both byte copies, so no field is ever read through a
// pointer of another type. Multi-byte fields are little-endian (the processor's order on every target
// this builds for).
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zov {

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

#pragma pack(push, 1)

// A counted string: one length byte, then up to N 8-bit characters, no terminator.
template <std::size_t N>
struct TCountedStr {
  uint8_t Len;
  char Chars[N];

  static constexpr std::size_t Capacity = N;
  // The characters the length announces, cut to the capacity.
  std::string str() const { return std::string(Chars, std::min<std::size_t>(Len, N)); }
  // Keeps at most N characters and stores the number kept.
  void set(std::string_view s) {
    const std::size_t n = std::min(s.size(), N);
    std::memcpy(Chars, s.data(), n);
    Len = static_cast<uint8_t>(n);
  }
};

// -1: one parameter by its address, 16-bit value.
struct TSrvParamWord {
  uint16_t Address;
  int16_t Data;
  uint8_t Rest[68];
};

// 0 and 32: value with a set mask (32 carries no value).
struct TSrvValueMask {
  uint16_t Address;
  uint8_t SetMask;
  uint8_t Fill3;
  int32_t Data;
  uint8_t Rest[64];
};

// 1 and 33: value with an active-set selector (33 carries no value).
struct TSrvValueSet {
  uint16_t Address;
  uint8_t ActiveSet;
  uint8_t Fill3;
  int32_t Data;
  uint8_t Rest[64];
};

// 2: lower and upper limit.
struct TSrvLimits {
  uint16_t Address;
  uint8_t Fill2[2];
  int32_t LowLimit;
  int32_t HighLimit;
  uint8_t Rest[60];
};

// 3: default value.
struct TSrvDefault {
  uint16_t Address;
  uint8_t Fill2[2];
  int32_t DefaultValue;
  uint8_t Rest[64];
};

// 4: two property words.
struct TSrvProperties {
  uint16_t Address;
  uint8_t Fill2[2];
  uint32_t Property1;
  uint32_t Property2;
  uint8_t Rest[60];
};

// 5: scaling.
struct TSrvScaling {
  uint16_t Address;
  int16_t Divisor;
  int16_t Multiplier;
  int16_t Offset;
  uint16_t Flags;
  uint8_t Rest[62];
};

// 6 and 11: parameter name in a chosen language.
struct TSrvName {
  uint16_t Address;
  uint8_t Language;
  TCountedStr<24> ParamName;
  uint8_t Rest[44];
};

// 7: index and count words.
struct TSrvIndexes {
  uint16_t Address;
  uint16_t IndexDis;
  uint16_t CntDis;
  uint16_t IndexCV;
  uint16_t CntCV;
  uint8_t Rest[62];
};

// 8: plain text with a five-character segment code.
struct TSrvSegText {
  uint8_t Language;
  uint8_t Fill1;
  uint16_t TextIndex;
  uint16_t SubIndex;
  uint8_t Fill6[2];
  int32_t Data;
  uint8_t DataType;
  TCountedStr<5> SegCode;
  uint8_t Rest[53];
};

// 9: plain text with definition index.
struct TSrvText {
  uint8_t Language;
  uint8_t Fill1;
  uint16_t TextIndex;
  uint8_t DefIndex;
  uint8_t SubIndex;
  uint8_t Fill6[2];
  int32_t Data;
  uint8_t DataType;
  TCountedStr<24> Text;
  uint8_t Rest[34];
};

// 10: information.
struct TSrvInfo {
  uint16_t Address;
  uint16_t InfoIndex;
  char Txt[3];
  uint8_t Fill7;
  uint16_t PropWord;
  uint8_t HPara;
  int8_t Cnt;
  uint8_t Rest[60];
};

// 12: text by text index and definition index.
struct TSrvTextDef {
  uint16_t TextIndex;
  uint8_t DefIndex;
  uint8_t Language;
  int32_t Data;
  uint8_t CntSub;
  TCountedStr<24> Text;
  uint8_t Rest[38];
};

// 13: fieldbus function.
struct TSrvFunc {
  uint8_t FuncCode;  // TServ13Func
  uint8_t Fill1;
  uint16_t ObjIndex;
  uint8_t SubIndex;
  uint8_t DLen;
  uint8_t DataBytes[66];  // value big-endian, DLen bytes
};

// 16 and 48: two 32-bit process data.
struct TSrvPd32 {
  int32_t PD1;
  int32_t PD2;
  uint16_t PDStatus;
  uint8_t Rest[62];
};

// 17 and 49: four 16-bit process data.
struct TSrvPd16 {
  int16_t PD1;
  int16_t PD2;
  int16_t PD3;
  int16_t PD4;
  uint16_t PDStatus;
  uint8_t Rest[62];
};

// 18: time-stamped process data.
struct TSrvPdStamp {
  uint16_t TimeStamp;
  uint8_t Fill2[2];
  int32_t PD1;
  int32_t PD2;
  int16_t PD3;
  int16_t PD4;
  uint8_t Rest[56];
};

// 50: process data with a parameter address and its value. In DIN 66019 II answers the status
// replaces the address at offset 8 (PDStatus).
struct TSrvPdParam {
  int32_t PD1;
  int16_t PD2;
  int16_t PD3;
  uint16_t Address;  // PDStatus in a DIN 66019 II answer
  uint8_t Fill10[2];
  int32_t Data;
  uint8_t Rest[56];
};

#pragma pack(pop)

// The raw record.
struct TServRec {
  static constexpr std::size_t Size = 72;
  std::array<uint8_t, Size> Bytes{};

  template <class Layout>
  Layout as() const {
    static_assert(sizeof(Layout) == Size && std::is_trivially_copyable_v<Layout>);
    return std::bit_cast<Layout>(Bytes);
  }
  template <class Layout>
  void assign(const Layout& layout) {
    static_assert(sizeof(Layout) == Size && std::is_trivially_copyable_v<Layout>);
    Bytes = std::bit_cast<std::array<uint8_t, Size>>(layout);
  }
  // Reads the record in a layout, lets f change it, and writes it back.
  template <class Layout, class F>
  void modify(F&& f) {
    Layout l = as<Layout>();
    f(l);
    assign(l);
  }

  uint8_t* data() { return Bytes.data(); }
  const uint8_t* data() const { return Bytes.data(); }
  std::span<uint8_t, Size> span() { return Bytes; }
  std::span<const uint8_t, Size> span() const { return Bytes; }
  bool operator==(const TServRec&) const = default;
};

static_assert(sizeof(TServRec) == 72 && std::is_standard_layout_v<TServRec>);

// Layout sizes and the offsets every encoder and decoder relies on.
#define ZOV_OFFSET(L, F, O) static_assert(offsetof(L, F) == (O), #L "." #F)
static_assert(sizeof(TCountedStr<24>) == 25 && sizeof(TCountedStr<5>) == 6);
ZOV_OFFSET(TSrvParamWord, Address, 0); ZOV_OFFSET(TSrvParamWord, Data, 2);
ZOV_OFFSET(TSrvValueMask, Address, 0); ZOV_OFFSET(TSrvValueMask, SetMask, 2); ZOV_OFFSET(TSrvValueMask, Data, 4);
ZOV_OFFSET(TSrvValueSet, ActiveSet, 2); ZOV_OFFSET(TSrvValueSet, Data, 4);
ZOV_OFFSET(TSrvLimits, LowLimit, 4); ZOV_OFFSET(TSrvLimits, HighLimit, 8);
ZOV_OFFSET(TSrvDefault, DefaultValue, 4);
ZOV_OFFSET(TSrvProperties, Property1, 4); ZOV_OFFSET(TSrvProperties, Property2, 8);
ZOV_OFFSET(TSrvScaling, Divisor, 2); ZOV_OFFSET(TSrvScaling, Multiplier, 4); ZOV_OFFSET(TSrvScaling, Offset, 6);
ZOV_OFFSET(TSrvScaling, Flags, 8);
ZOV_OFFSET(TSrvName, Language, 2); ZOV_OFFSET(TSrvName, ParamName, 3);
ZOV_OFFSET(TSrvIndexes, IndexDis, 2); ZOV_OFFSET(TSrvIndexes, CntDis, 4); ZOV_OFFSET(TSrvIndexes, IndexCV, 6);
ZOV_OFFSET(TSrvIndexes, CntCV, 8);
ZOV_OFFSET(TSrvSegText, Language, 0); ZOV_OFFSET(TSrvSegText, TextIndex, 2); ZOV_OFFSET(TSrvSegText, SubIndex, 4);
ZOV_OFFSET(TSrvSegText, Data, 8); ZOV_OFFSET(TSrvSegText, DataType, 12); ZOV_OFFSET(TSrvSegText, SegCode, 13);
ZOV_OFFSET(TSrvText, TextIndex, 2); ZOV_OFFSET(TSrvText, DefIndex, 4); ZOV_OFFSET(TSrvText, SubIndex, 5);
ZOV_OFFSET(TSrvText, Data, 8); ZOV_OFFSET(TSrvText, DataType, 12); ZOV_OFFSET(TSrvText, Text, 13);
ZOV_OFFSET(TSrvInfo, InfoIndex, 2); ZOV_OFFSET(TSrvInfo, Txt, 4); ZOV_OFFSET(TSrvInfo, PropWord, 8);
ZOV_OFFSET(TSrvInfo, HPara, 10); ZOV_OFFSET(TSrvInfo, Cnt, 11);
ZOV_OFFSET(TSrvTextDef, TextIndex, 0); ZOV_OFFSET(TSrvTextDef, DefIndex, 2); ZOV_OFFSET(TSrvTextDef, Language, 3);
ZOV_OFFSET(TSrvTextDef, Data, 4); ZOV_OFFSET(TSrvTextDef, CntSub, 8); ZOV_OFFSET(TSrvTextDef, Text, 9);
ZOV_OFFSET(TSrvFunc, FuncCode, 0); ZOV_OFFSET(TSrvFunc, ObjIndex, 2); ZOV_OFFSET(TSrvFunc, SubIndex, 4);
ZOV_OFFSET(TSrvFunc, DLen, 5); ZOV_OFFSET(TSrvFunc, DataBytes, 6);
ZOV_OFFSET(TSrvPd32, PD1, 0); ZOV_OFFSET(TSrvPd32, PD2, 4); ZOV_OFFSET(TSrvPd32, PDStatus, 8);
ZOV_OFFSET(TSrvPd16, PD1, 0); ZOV_OFFSET(TSrvPd16, PD2, 2); ZOV_OFFSET(TSrvPd16, PD3, 4); ZOV_OFFSET(TSrvPd16, PD4, 6);
ZOV_OFFSET(TSrvPd16, PDStatus, 8);
ZOV_OFFSET(TSrvPdStamp, TimeStamp, 0); ZOV_OFFSET(TSrvPdStamp, PD1, 4); ZOV_OFFSET(TSrvPdStamp, PD2, 8);
ZOV_OFFSET(TSrvPdStamp, PD3, 12); ZOV_OFFSET(TSrvPdStamp, PD4, 14);
ZOV_OFFSET(TSrvPdParam, PD1, 0); ZOV_OFFSET(TSrvPdParam, PD2, 4); ZOV_OFFSET(TSrvPdParam, PD3, 6);
ZOV_OFFSET(TSrvPdParam, Address, 8); ZOV_OFFSET(TSrvPdParam, Data, 12);
#undef ZOV_OFFSET

}  // namespace zov
