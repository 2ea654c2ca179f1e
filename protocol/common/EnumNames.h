/*
 * Each table holds, at index n, the identifier of the enumerator whose ordinal is n. A value's
 * name is therefore read by indexing with static_cast<std::size_t>(value). The checks below tie
 * each table's size to its enumeration.
 */
#pragma once
// Value names of the line-setting enumerations, by ordinal, as published properties store them.
#include <array>
#include <string_view>

#include "protocol/common/Types.h"

namespace zov {

// Spelled exactly as the TProt enumerators, in declaration order; prOffline sits at index 0 to
// match its explicit value 0.
inline constexpr std::array<std::string_view, 7> TProtNames{"prOffline", "prANSI", "prQBX7", "prIBS",
                                                            "prIP",      "prCAN",  "prPBS"};
inline constexpr std::array<std::string_view, 9> TComPortNames{"Com1", "Com2", "Com3", "Com4", "Com5",
                                                               "Com6", "Com7", "Com8", "Com9"};
inline constexpr std::array<std::string_view, 8> TBaudRateNames{"B_1200",  "B_2400",  "B_4800",  "B_9600",
                                                                "B_19200", "B_38400", "B_57600", "B_115200"};
inline constexpr std::array<std::string_view, 15> TCanBaudRateNames{
    "B_5K",   "B_8K",   "B_10K",  "B_20K",  "B_25K",  "B_40K",  "B_50K",   "B_100K",
    "B_125K", "B_200K", "B_250K", "B_400K", "B_500K", "B_800K", "B_1000K",
};
// These are the enumerator spellings, not the display text of PbsBaudText. Index 5, for example,
// is B_0M5 here and 500K there.
inline constexpr std::array<std::string_view, 11> TPbsBaudRateNames{
    "B_9K6", "B_19K2", "B_45K45", "B_93K75", "B_187K5", "B_0M5", "B_0M75", "B_1M5", "B_3M", "B_6M", "B_12M"};

// The tables must name every value of their enumeration.
static_assert(TProtNames.size() == static_cast<std::size_t>(TProt::prPBS) + 1);
// Each check compares the size with the last enumerator's ordinal plus one: Com9 is 8, so 9 names
// are needed. It catches an added or removed value but not a reordered one.
static_assert(TComPortNames.size() == static_cast<std::size_t>(TComPort::Com9) + 1);
static_assert(TBaudRateNames.size() == static_cast<std::size_t>(TBaudRate::B_115200) + 1);
static_assert(TCanBaudRateNames.size() == static_cast<std::size_t>(TCanBaudRate::B_1000K) + 1);
static_assert(TPbsBaudRateNames.size() == static_cast<std::size_t>(TPbsBaudRate::B_12M) + 1);

}  // namespace zov
