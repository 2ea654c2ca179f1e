/*
 * Turns what the operator typed in the communication box into a 72-byte service record. SkipTo
 * moves the service spin off unused numbers, and Fields tells which entry fields a service shows.
 * FillServRec then converts each relevant text with StrToInt and writes it into the record's
 * layout for that service. Each value is cut to its field's width by keeping the low bits.
 */
#include "demo/ServiceComposer.h"

#include <string_view>

#include "demo/IntegerText.h"

namespace zov::demo {

namespace {

// Values are stored in their field's width by keeping the low bits.
uint8_t b8(const std::string& s) { return static_cast<uint8_t>(StrToInt(s)); }
uint16_t w16(const std::string& s) { return static_cast<uint16_t>(StrToInt(s)); }
// Going through uint16_t keeps the 16-bit pattern: "65535" gives -1 and "40000" gives -25536.
int16_t i16(const std::string& s) { return static_cast<int16_t>(static_cast<uint16_t>(StrToInt(s))); }
int32_t i32(const std::string& s) { return StrToInt(s); }

// substr cuts what follows each comma to this many characters, so later bytes past that point are
// lost.
constexpr std::size_t ShortStringMax = 255;  // the rest of the list is kept to this many characters

}  // namespace

// Numbers between used ones move to a neighbour: 14, 19..30 and 34..46 move up (to 16, 32, 48),
// while 15, 31 and 47 move down (to 13, 18, 33). A single step in either direction therefore
// crosses the whole gap.
std::optional<int> ServiceComposer::SkipTo(int service) {
  if (service == 14) return 16;
  if (service == 15) return 13;
  if (service >= 19 && service <= 30) return 32;
  if (service == 31) return 18;
  if (service >= 34 && service <= 46) return 48;
  if (service == 47) return 33;
  return std::nullopt;
}

// An empty caption hides that label and its edit. EdData2Text presets the third edit. Service 18
// shows no field at all but is still composed, while a number that returns nothing here is not
// composed.
std::optional<TServiceFields> ServiceComposer::Fields(int service) {
  constexpr const char* Addr = "Address:";
  constexpr const char* Data = "Data:";
  constexpr const char* Lang = "Language:";
  constexpr const char* Text = "Plaintextindex:";
  constexpr const char* Set = "1: Act. Set / 0: Ind.";
  switch (service) {
    case -1: return TServiceFields{Addr, Data, "", nullptr};
    case 0: return TServiceFields{Addr, Data, "Setmask:", "1"};
    case 1: return TServiceFields{Addr, Data, Set, "0"};
    case 2: case 3: case 4: case 5: case 7: case 10: return TServiceFields{Addr, "", "", nullptr};
    case 6: case 11: return TServiceFields{Addr, "", Lang, "0"};
    case 8: return TServiceFields{Text, "Subindex:", Lang, "0"};
    case 9: return TServiceFields{Text, "Defindex:", "Subindex:", "0"};
    case 12: return TServiceFields{Text, "Defindex:", Lang, "0"};
    // The preset gives DLen 1 followed by four data bytes, all zero.
    case 13: return TServiceFields{"Index:", "Subindex:", "DLen,D[0],D[n]:", "1,0,0,0,0", true};
    case 16: case 48: return TServiceFields{"", "", "", nullptr, false, 2};
    case 17: case 49: return TServiceFields{"", "", "", nullptr, false, 4};
    case 18: return TServiceFields{};
    case 32: return TServiceFields{Addr, "", "Setmask:", "1"};
    case 33: return TServiceFields{Addr, "", Set, "0"};
    case 50: return TServiceFields{Addr, Data, "", nullptr, false, 3};
    default: return std::nullopt;
  }
}

// Trace: "2,10,20" gives DLen 2, DataBytes[0] 10 and DataBytes[1] 20. A text without a comma sets
// DLen to 0 and leaves DataBytes alone. Bytes past the last one written keep their earlier values,
// and DLen is taken as typed, not counted.
void ServiceComposer::FillServ13List(const std::string& text, TSrvFunc& f) {
  auto comma = text.find(',');
  if (comma == std::string::npos) {
    f.DLen = 0;
    return;
  }
  f.DLen = b8(text.substr(0, comma));
  std::string rest = text.substr(comma + 1, ShortStringMax);
  std::size_t n = 0;
  while (!rest.empty()) {
    // The check comes before each write, so a list of exactly MaxDataBytes bytes fits; the final
    // byte returns without n++. One byte more throws. A trailing comma leaves rest empty and
    // simply ends the loop.
    if (n == MaxDataBytes)
      throw EServ13ListTooLong("The list holds more than " + std::to_string(MaxDataBytes) +
                               " data bytes, more than the service record takes");
    comma = rest.find(',');
    if (comma == std::string::npos) {
      f.DataBytes[n] = b8(rest);
      return;
    }
    f.DataBytes[n++] = b8(rest.substr(0, comma));
    rest = rest.substr(comma + 1, ShortStringMax);
  }
}

// Fields gates the switch, so any number outside its list returns false before r is touched. In
// each case, fields that the entries do not set keep the values the caller's record already had.
bool ServiceComposer::FillServRec(int service, const TServiceEntries& e, TServRec& rec) {
  if (!Fields(service)) return false;
  TServRec r = rec;  // built aside, so that a conversion error leaves the caller's record as it was
  switch (service) {
    case -1:
      r.modify<TSrvParamWord>([&](auto& x) {
        x.Address = w16(e.EdAddress);
        x.Data = i16(e.edData1);
      });
      break;
    case 0:
    case 32:
      r.modify<TSrvValueMask>([&](auto& x) {
        x.Address = w16(e.EdAddress);
        // Services 32 and 33 share the layout of 0 and 1 but have no Data entry, so Data stays as
        // it was in the record.
        if (service == 0) x.Data = i32(e.edData1);
        x.SetMask = b8(e.EdData2);
      });
      break;
    case 1:
    case 33:
      r.modify<TSrvValueSet>([&](auto& x) {
        x.Address = w16(e.EdAddress);
        if (service == 1) x.Data = i32(e.edData1);
        x.ActiveSet = b8(e.EdData2);
      });
      break;
    case 2: case 3: case 4: case 5: case 7: case 10:
      r.modify<TSrvParamWord>([&](auto& x) { x.Address = w16(e.EdAddress); });
      break;
    case 6:
    case 11:
      r.modify<TSrvName>([&](auto& x) {
        x.Address = w16(e.EdAddress);
        x.Language = b8(e.EdData2);
      });
      break;
    case 8:
      r.modify<TSrvSegText>([&](auto& x) {
        x.TextIndex = w16(e.EdAddress);
        x.SubIndex = w16(e.edData1);
        x.Language = b8(e.EdData2);
      });
      break;
    case 9:
      r.modify<TSrvText>([&](auto& x) {
        x.TextIndex = w16(e.EdAddress);
        x.DefIndex = b8(e.edData1);
        x.SubIndex = b8(e.EdData2);
        // Service 9's third entry is its subindex, so Language is fixed at 0.
        x.Language = 0;
      });
      break;
    case 12:
      r.modify<TSrvTextDef>([&](auto& x) {
        x.TextIndex = w16(e.EdAddress);
        x.DefIndex = b8(e.edData1);
        x.Language = b8(e.EdData2);
      });
      break;
    case 13:
      r.modify<TSrvFunc>([&](auto& x) {
        x.ObjIndex = w16(e.EdAddress);
        x.SubIndex = b8(e.edData1);
        // The list's item index becomes the function code byte directly, so the list order must
        // match the function codes.
        x.FuncCode = static_cast<uint8_t>(e.Serv13Fkt);
        FillServ13List(e.EdData2, x);
      });
      break;
    case 16:
    case 48:
      r.modify<TSrvPd32>([&](auto& x) {
        x.PD1 = i32(e.edPD[0]);
        x.PD2 = i32(e.edPD[1]);
      });
      break;
    case 17:
    case 49:
      r.modify<TSrvPd16>([&](auto& x) {
        x.PD1 = i16(e.edPD[0]);
        x.PD2 = i16(e.edPD[1]);
        x.PD3 = i16(e.edPD[2]);
        x.PD4 = i16(e.edPD[3]);
      });
      break;
    // Service 18 takes no entries: the record comes back unchanged and the call reports success.
    case 18:
      break;
    case 50:
      r.modify<TSrvPdParam>([&](auto& x) {
        x.Address = w16(e.EdAddress);
        x.Data = i32(e.edData1);
        x.PD1 = i32(e.edPD[0]);
        x.PD2 = i16(e.edPD[1]);
        x.PD3 = i16(e.edPD[2]);
      });
      break;
  }
  // The record is committed only after every conversion, including a possible EServ13ListTooLong,
  // has succeeded.
  rec = r;
  return true;
}

}  // namespace zov::demo
