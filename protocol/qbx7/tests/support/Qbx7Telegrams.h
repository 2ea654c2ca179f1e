/*
 * Test tables for the QBX7 coder. Each build case fills a record and gives the exact request bytes
 * it must produce. Each decode case gives an answer's bytes, the service, direction and ack that
 * decoding must report, and the fields it must set. Telegrams are space-separated hex bytes, and
 * multi-byte values go high byte first, so 0x1234 becomes 12 34 and -2 becomes FF FF FF FE. The
 * last byte is the XOR of all the bytes before it: for 50 02 12 34 that is 50^02=52, ^12=40,
 * ^34=74.
 */
#pragma once
// Exact QBX7 telegrams with their records, check bytes worked out by hand: requests with id 5 as
// this side builds them, and answers with id 5 with the record fields they carry.
#include <functional>

#include "protocol/common/ServRec.h"

namespace zov::testsupport::qbx7tables {

// A record whose every byte is $AA: fields a coder must not touch or send stand out.
inline TServRec patterned() {
  TServRec r;
  // Fills the whole byte view, so comparing over Bytes shows any byte a coder wrote where the
  // expectation left it alone.
  r.Bytes.fill(0xAA);
  return r;
}

// One request the coder must build: the service and direction give the second byte, fill gives the
// fields, and telegram is the complete expected output.
struct BuildCase {
  const char* name;
  // Sent in the second byte's low bits: read 5 gives 05, and 48 gives 30 when read or 70 when
  // written.
  int32_t service;
  // Adds 40 to the second byte, so service 0 reads as 00 and writes as 40.
  bool write;
  // Sets fields through the service's layout; read18 sets none, and its telegram is only 50 12 42.
  std::function<void(TServRec&)> fill;
  const char* telegram;  // id 5, check byte last
};

// Reads send only the key fields (an address, or text indexes and language), while writes add the
// values. ValueMask's SetMask goes out unchanged, but ValueSet's ActiveSet 1 goes out as 00 and
// both 0 and 2 go out as 01.
inline const BuildCase kBuildCases[] = {
    {"read0", 0, false, [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.SetMask = 1; }); },
     "50 00 12 34 01 77"},
    {"read1_set1", 1, false, [](TServRec& r) { r.modify<TSrvValueSet>([](auto& l) { l.Address = 0x1234; l.ActiveSet = 1; }); },
     "50 01 12 34 00 77"},
    {"read2", 2, false, [](TServRec& r) { r.modify<TSrvLimits>([](auto& l) { l.Address = 0x1234; }); }, "50 02 12 34 74"},
    {"read3", 3, false, [](TServRec& r) { r.modify<TSrvDefault>([](auto& l) { l.Address = 0x1234; }); }, "50 03 12 34 75"},
    {"read4", 4, false, [](TServRec& r) { r.modify<TSrvProperties>([](auto& l) { l.Address = 0x1234; }); }, "50 04 12 34 72"},
    {"read5", 5, false, [](TServRec& r) { r.modify<TSrvScaling>([](auto& l) { l.Address = 0x1234; }); }, "50 05 12 34 73"},
    {"read6", 6, false, [](TServRec& r) { r.modify<TSrvName>([](auto& l) { l.Address = 0x1234; l.Language = 2; }); },
     "50 06 12 34 02 72"},
    {"read7", 7, false, [](TServRec& r) { r.modify<TSrvIndexes>([](auto& l) { l.Address = 0x1234; }); }, "50 07 12 34 71"},
    {"read8", 8, false,
     [](TServRec& r) { r.modify<TSrvSegText>([](auto& l) { l.TextIndex = 7; l.SubIndex = 0x0102; l.Language = 3; }); },
     "50 08 00 07 01 02 03 5F"},
    {"read9", 9, false,
     [](TServRec& r) { r.modify<TSrvText>([](auto& l) { l.TextIndex = 7; l.DefIndex = 4; l.SubIndex = 5; l.Language = 3; }); },
     "50 09 00 07 04 05 03 5C"},
    {"read10", 10, false, [](TServRec& r) { r.modify<TSrvInfo>([](auto& l) { l.Address = 0x1234; }); }, "50 0A 12 34 7C"},
    {"read11", 11, false, [](TServRec& r) { r.modify<TSrvName>([](auto& l) { l.Address = 0x1234; l.Language = 2; }); },
     "50 0B 12 34 02 7F"},
    {"read12", 12, false,
     [](TServRec& r) { r.modify<TSrvTextDef>([](auto& l) { l.TextIndex = 7; l.DefIndex = 4; l.Language = 3; }); },
     "50 0C 00 07 04 03 5C"},
    {"read18", 18, false, [](TServRec&) {}, "50 12 42"},
    {"read32", 32, false, [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.SetMask = 1; }); },
     "50 20 12 34 01 57"},
    {"read33_set0", 33, false, [](TServRec& r) { r.modify<TSrvValueSet>([](auto& l) { l.Address = 0x1234; l.ActiveSet = 0; }); },
     "50 21 12 34 01 56"},
    {"write0", 0, true,
     [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.Data = -2; l.SetMask = 2; }); },
     "50 40 12 34 FF FF FF FE 02 35"},
    {"write1_set2", 1, true,
     [](TServRec& r) { r.modify<TSrvValueSet>([](auto& l) { l.Address = 0x1234; l.Data = 1000; l.ActiveSet = 2; }); },
     "50 41 12 34 00 00 03 E8 01 DD"},
    {"write2", 2, true,
     [](TServRec& r) { r.modify<TSrvLimits>([](auto& l) { l.Address = 0x1234; l.LowLimit = -100; l.HighLimit = 10000; }); },
     "50 42 12 34 FF FF FF 9C 00 00 27 10 60"},
    {"write3", 3, true, [](TServRec& r) { r.modify<TSrvDefault>([](auto& l) { l.Address = 0x1234; l.DefaultValue = 123456; }); },
     "50 43 12 34 00 01 E2 40 96"},
    {"write4", 4, true,
     [](TServRec& r) { r.modify<TSrvProperties>([](auto& l) { l.Address = 0x1234; l.Property1 = 0xDEADBEEF; l.Property2 = 1; }); },
     "50 44 12 34 DE AD BE EF 00 00 00 01 11"},
    {"write5", 5, true,
     [](TServRec& r) {
       // Each of these four fields takes two bytes: 10 gives 00 0A, -1 gives FF FF, -32768 gives
       // 80 00.
       r.modify<TSrvScaling>([](auto& l) { l.Address = 0x1234; l.Divisor = 10; l.Multiplier = -1; l.Offset = -32768; l.Flags = 5; });
     },
     "50 45 12 34 00 0A FF FF 80 00 00 05 BC"},
    {"write6", 6, true,
     [](TServRec& r) { r.modify<TSrvName>([](auto& l) { l.Address = 0x1234; l.Language = 1; l.ParamName.set("ABC"); }); },
     "50 46 12 34 01 03 41 42 43 72"},
    {"write7", 7, true,
     [](TServRec& r) {
       // The four index fields follow the address at two bytes each.
       r.modify<TSrvIndexes>([](auto& l) { l.Address = 0x1234; l.IndexDis = 1; l.CntDis = 2; l.IndexCV = 3; l.CntCV = 4; });
     },
     "50 47 12 34 00 01 00 02 00 03 00 04 35"},
    {"write8_short_segcode", 8, true,
     [](TServRec& r) {
       // SegCode has no length byte and always fills five bytes, so "ABC" is padded to 41 42 43 00
       // 00. Before it come DataType in one byte and Data in four.
       r.modify<TSrvSegText>([](auto& l) {
         l.TextIndex = 7; l.SubIndex = 0x0102; l.Language = 3; l.DataType = 4; l.Data = 42; l.SegCode.set("ABC");
       });
     },
     "50 48 00 07 01 02 03 04 00 00 00 2A 41 42 43 00 00 71"},
    {"write9_no_defindex", 9, true,
     [](TServRec& r) {
       // DefIndex is 9 here, yet the write carries 00 in its place (00 07 00 05 …), while read9
       // sends it as 04. Text goes out with a length byte, as 02 48 49.
       r.modify<TSrvText>([](auto& l) {
         l.TextIndex = 7; l.DefIndex = 9; l.SubIndex = 5; l.Language = 3; l.DataType = 4; l.Data = 42; l.Text.set("HI");
       });
     },
     "50 49 00 07 00 05 03 04 00 00 00 2A 02 48 49 35"},
    {"write10", 10, true,
     [](TServRec& r) {
       // InfoIndex 0x0102 goes out as the single byte 02 and Cnt -2 as FE. Txt takes three bytes,
       // PropWord two and HPara one.
       r.modify<TSrvInfo>([](auto& l) {
         l.Address = 0x1234; l.InfoIndex = 0x0102; l.Txt[0] = 'A'; l.Txt[1] = 'B'; l.Txt[2] = 'C';
         l.PropWord = 0x0010; l.HPara = 7; l.Cnt = -2;
       });
     },
     "50 4A 12 34 02 41 42 43 00 10 07 FE 97"},
    {"write11_empty_name", 11, true,
     [](TServRec& r) { r.modify<TSrvName>([](auto& l) { l.Address = 0x1234; l.Language = 1; l.ParamName.set(""); }); },
     "50 4B 12 34 01 00 3C"},
    {"write12", 12, true,
     [](TServRec& r) {
       // The wire order is TextIndex (two bytes), DefIndex, Language, Data (four), CntSub, then
       // the text's length byte and characters.
       r.modify<TSrvTextDef>([](auto& l) {
         l.TextIndex = 7; l.DefIndex = 4; l.Language = 3; l.Data = 42; l.CntSub = 6; l.Text.set("Z");
       });
     },
     "50 4C 00 07 04 03 00 00 00 2A 06 01 5A 6B"},
    {"write16", 16, true, [](TServRec& r) { r.modify<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = -1; }); },
     "50 50 00 00 00 01 FF FF FF FF 01"},
    {"write17", 17, true,
     [](TServRec& r) { r.modify<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = -3; l.PD4 = 32767; }); },
     "50 51 00 01 00 02 FF FD 7F FF 80"},
    {"write18", 18, true,
     [](TServRec& r) {
       // TimeStamp, PD3 and PD4 take two bytes each and PD1 and PD2 take four, giving 14 data
       // bytes.
       r.modify<TSrvPdStamp>([](auto& l) { l.TimeStamp = 0x1234; l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.PD4 = 4; });
     },
     "50 52 12 34 00 00 00 01 00 00 00 02 00 03 00 04 20"},
    {"write32", 32, true, [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Address = 0x1234; l.SetMask = 1; }); },
     "50 60 12 34 01 17"},
    {"write33", 33, true, [](TServRec& r) { r.modify<TSrvValueSet>([](auto& l) { l.Address = 0x1234; l.ActiveSet = 1; }); },
     "50 61 12 34 00 17"},
    {"write48", 48, true, [](TServRec& r) { r.modify<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = 2; }); },
     "50 70 00 00 00 01 00 00 00 02 23"},
    {"write49", 49, true, [](TServRec& r) { r.modify<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.PD4 = 4; }); },
     "50 71 00 01 00 02 00 03 00 04 25"},
};

// One answer the decoder must accept, with what it must report and the record it must leave.
struct DecodeCase {
  const char* name;
  const char* telegram;  // an answer with id 5
  // Taken from the second byte's low bits: 92 gives 18, B1 gives 49.
  int32_t service;
  // True where the second byte lacks 40: 80 through B2 are reads, C0 and above are writes.
  bool isRead;
  // The byte just before the check, as 03 in read1 and 0B in read33.
  int32_t ack;
  std::function<void(TServRec&)> expect;  // applied to the patterned record: every other byte stays $AA
};

// Read answers carry the values in their layout's order without the key fields, then the ack byte
// and the check byte. Answers to reads 32 and 33 and to the writes, except 48 and 49, carry only
// the ack. Writes 48 and 49 send their values back before it.
inline const DecodeCase kDecodeCases[] = {
    {"read0", "50 80 00 00 03 E8 00 3B", 0, true, 0, [](TServRec& r) { r.modify<TSrvValueMask>([](auto& l) { l.Data = 1000; }); }},
    {"read1", "50 81 FF FF FF FF 03 D2", 1, true, 3, [](TServRec& r) { r.modify<TSrvValueSet>([](auto& l) { l.Data = -1; }); }},
    {"read2", "50 82 FF FF FF 9C 00 00 27 10 00 86", 2, true, 0,
     [](TServRec& r) { r.modify<TSrvLimits>([](auto& l) { l.LowLimit = -100; l.HighLimit = 10000; }); }},
    {"read3", "50 83 00 01 E2 40 00 70", 3, true, 0, [](TServRec& r) { r.modify<TSrvDefault>([](auto& l) { l.DefaultValue = 123456; }); }},
    {"read4", "50 84 DE AD BE EF 00 00 00 01 00 F7", 4, true, 0,
     [](TServRec& r) { r.modify<TSrvProperties>([](auto& l) { l.Property1 = 0xDEADBEEF; l.Property2 = 1; }); }},
    {"read5", "50 85 00 0A FF FF 80 00 00 05 00 5A", 5, true, 0,
     [](TServRec& r) { r.modify<TSrvScaling>([](auto& l) { l.Divisor = 10; l.Multiplier = -1; l.Offset = -32768; l.Flags = 5; }); }},
    {"read6", "50 86 03 41 42 43 00 95", 6, true, 0, [](TServRec& r) { r.modify<TSrvName>([](auto& l) { l.ParamName.set("ABC"); }); }},
    {"read7", "50 87 00 01 00 02 00 03 00 04 00 D3", 7, true, 0,
     [](TServRec& r) { r.modify<TSrvIndexes>([](auto& l) { l.IndexDis = 1; l.CntDis = 2; l.IndexCV = 3; l.CntCV = 4; }); }},
    {"read8_segcode_keeps_zeros", "50 88 00 00 00 2A 04 41 42 00 00 00 00 F5", 8, true, 0,
     [](TServRec& r) {
       // All five SegCode bytes 41 42 00 00 00 are kept: Len is 5, and the zeros are not cut off
       // at the first one.
       r.modify<TSrvSegText>([](auto& l) {
         l.Data = 42; l.DataType = 4; l.SegCode.Len = 5;
         l.SegCode.Chars[0] = 'A'; l.SegCode.Chars[1] = 'B'; l.SegCode.Chars[2] = 0; l.SegCode.Chars[3] = 0; l.SegCode.Chars[4] = 0;
       });
     }},
    {"read9", "50 89 00 00 00 2A 04 02 48 49 00 F4", 9, true, 0,
     [](TServRec& r) { r.modify<TSrvText>([](auto& l) { l.Data = 42; l.DataType = 4; l.Text.set("HI"); }); }},
    {"read10", "50 8A 02 41 42 43 00 10 07 FE 00 71", 10, true, 0,
     [](TServRec& r) {
       // InfoIndex arrives as one byte, so 02 gives 2, and FE gives Cnt -2.
       r.modify<TSrvInfo>([](auto& l) {
         l.InfoIndex = 2; l.Txt[0] = 'A'; l.Txt[1] = 'B'; l.Txt[2] = 'C'; l.PropWord = 0x10; l.HPara = 7; l.Cnt = -2;
       });
     }},
    {"read11_empty", "50 8B 00 00 DB", 11, true, 0, [](TServRec& r) { r.modify<TSrvName>([](auto& l) { l.ParamName.Len = 0; }); }},
    {"read12", "50 8C 00 00 00 2A 06 01 5A 00 AB", 12, true, 0,
     [](TServRec& r) { r.modify<TSrvTextDef>([](auto& l) { l.Data = 42; l.CntSub = 6; l.Text.set("Z"); }); }},
    {"read16", "50 90 00 00 00 01 FF FF FF FF 00 C1", 16, true, 0, [](TServRec& r) { r.modify<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = -1; }); }},
    {"read17", "50 91 00 01 00 02 FF FD 7F FF 00 40", 17, true, 0,
     [](TServRec& r) { r.modify<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = -3; l.PD4 = 32767; }); }},
    {"read18", "50 92 12 34 00 00 00 01 00 00 00 02 00 03 00 04 00 E0", 18, true, 0,
     [](TServRec& r) { r.modify<TSrvPdStamp>([](auto& l) { l.TimeStamp = 0x1234; l.PD1 = 1; l.PD2 = 2; l.PD3 = 3; l.PD4 = 4; }); }},
    {"read32", "50 A0 00 F0", 32, true, 0, [](TServRec&) {}},
    {"read33", "50 A1 0B FA", 33, true, 11, [](TServRec&) {}},
    {"read48", "50 B0 00 00 00 01 FF FF FF FF 00 E1", 48, true, 0, [](TServRec& r) { r.modify<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = -1; }); }},
    {"read49", "50 B1 00 01 00 02 FF FD 7F FF 00 60", 49, true, 0,
     [](TServRec& r) { r.modify<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = -3; l.PD4 = 32767; }); }},
    {"read50_header_only", "50 B2 00 00 00 01 00 02 00 03 00 00 00 05 00 E7", 50, true, 0x5555, [](TServRec&) {}},
    {"write0", "50 C0 00 90", 0, false, 0, [](TServRec&) {}},
    {"write5_readonly", "50 C5 04 91", 5, false, 4, [](TServRec&) {}},
    {"write12", "50 CC 00 9C", 12, false, 0, [](TServRec&) {}},
    {"write18", "50 D2 02 80", 18, false, 2, [](TServRec&) {}},
    {"write33", "50 E1 00 B1", 33, false, 0, [](TServRec&) {}},
    {"write48_values_back", "50 F0 00 00 00 01 FF FF FF FF 06 A7", 48, false, 6,
     [](TServRec& r) { r.modify<TSrvPd32>([](auto& l) { l.PD1 = 1; l.PD2 = -1; }); }},
    {"write49_values_back", "50 F1 00 01 00 02 FF FD 7F FF 00 20", 49, false, 0,
     [](TServRec& r) { r.modify<TSrvPd16>([](auto& l) { l.PD1 = 1; l.PD2 = 2; l.PD3 = -3; l.PD4 = 32767; }); }},
};

}  // namespace zov::testsupport::qbx7tables
