/*
 * Gives the QBX7 telegram layout: a table derives each telegram's length from its service byte,
 * and seal and open add or check the XOR check byte over id byte, service byte and body. Out
 * writes big-endian fields into a body and In reads them back. Both the responder's reception,
 * which cuts a byte stream into telegrams, and its answer building rely on these functions.
 */
#include "sim/qbx7/Qbx7Wire.h"

#include <algorithm>

namespace zov::sim::qbx7wire {
namespace {

// Fixed lengths, or (position of the length byte, constant) for telegrams with a counted string.
struct Len {
  // fixed is the whole length. When lenPos is non-zero, the length is the byte at lenPos plus
  // `plus`.
  int fixed = 0;
  int lenPos = 0;
  int plus = 0;
};

// An unknown combination returns an empty Len. telegramLength turns it into 0, which callers treat
// as an unknown telegram.
Len lengthOf(uint8_t serviceByte) {
  const int s = serviceByte & 0x3F;
  const bool write = serviceByte & kWrite;
  const bool answer = serviceByte & kAnswer;
  if (answer && write) {
    // The PC answers a write of any service up to 33 with its status alone.
    if (s <= 33) return {4};
    if (s == 48 || s == 49) return {12};
    if (s == 50) return {16};
    return {};
  }
  if (answer) {
    switch (s) {
      case 0: case 1: case 3: return {8};
      case 2: case 4: case 5: case 7: case 10: case 16: case 17: case 48: case 49: return {12};
      // For example, answer 6 with 3 characters is id, service, count, 3 characters, status and
      // check byte, which comes to 3 + 5 = 8 bytes.
      case 6: case 11: return {0, 2, 5};
      case 8: return {14};
      case 9: case 12: return {0, 7, 10};
      case 18: return {18};
      case 32: case 33: return {4};
      case 50: return {16};
      default: return {};
    }
  }
  if (write) {
    switch (s) {
      case 0: case 1: return {10};
      case 2: case 4: case 5: case 7: case 10: return {13};
      case 3: return {9};
      case 6: case 11: return {0, 5, 7};
      case 8: return {18};
      case 9: return {0, 12, 14};
      case 12: return {0, 11, 13};
      case 16: case 17: case 48: case 49: return {11};
      case 18: case 50: return {17};
      case 32: case 33: return {6};
      default: return {};
    }
  }
  switch (s) {
    case 0: case 1: case 6: case 11: case 32: case 33: return {6};
    case 2: case 3: case 4: case 5: case 7: case 10: return {5};
    case 8: case 9: return {8};
    case 12: return {7};
    case 16: case 17: case 18: return {3};
    case 48: case 49: return {11};
    case 50: return {17};
    default: return {};
  }
}

}  // namespace

// Returns -1 while the service byte or the length byte has not arrived yet.
int telegramLength(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return -1;
  const Len l = lengthOf(bytes[1]);
  if (l.lenPos == 0) return l.fixed;
  if (bytes.size() <= static_cast<std::size_t>(l.lenPos)) return -1;
  return bytes[static_cast<std::size_t>(l.lenPos)] + l.plus;
}

uint8_t xorOf(std::span<const uint8_t> bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

std::vector<uint8_t> seal(const Frame& f) {
  std::vector<uint8_t> t(f.body.size() + 2);
  t[0] = f.idByte;
  t[1] = f.serviceByte;
  std::copy(f.body.begin(), f.body.end(), t.begin() + 2);
  // The check byte covers id, service and body, so XOR over a whole sealed telegram is 0.
  t.push_back(xorOf(t));
  return t;
}

bool open(std::span<const uint8_t> telegram, Frame& f, std::string* why) {
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  // The checks run in this order, so `why` names the first one that fails.
  if (telegram.size() < 3) return fail("shorter than 3 bytes");
  const int len = telegramLength(telegram);
  if (len <= 0) return fail("no such telegram");
  if (static_cast<std::size_t>(len) != telegram.size()) return fail("length differs from the table");
  if (xorOf(telegram.first(telegram.size() - 1)) != telegram.back()) return fail("wrong check byte");
  f.idByte = telegram[0];
  f.serviceByte = telegram[1];
  f.body.assign(telegram.begin() + 2, telegram.end() - 1);
  return true;
}

Out& Out::u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); return *this; }
// Big-endian: u16(0x1234) gives 0x12 then 0x34. u32 takes the low 32 bits in the same order.
Out& Out::u16(uint32_t v) { return u8(v >> 8).u8(v); }
Out& Out::u32(uint32_t v) { return u16(v >> 16).u16(v); }
Out& Out::chars(const std::string& s, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  return *this;
}
Out& Out::counted(const std::string& s) {
  // Strings longer than 24 characters are cut to 24.
  const std::size_t n = std::min<std::size_t>(s.size(), 24);
  u8(static_cast<uint32_t>(n));
  return chars(s, n);
}

// Reading past the end returns 0 and clears ok, and later reads stay 0, so a short body decodes as
// zeros without stopping.
uint32_t In::u8() {
  if (pos >= bytes.size()) {
    ok = false;
    return 0;
  }
  return bytes[pos++];
}
uint32_t In::u16() { const uint32_t hi = u8(); return hi << 8 | u8(); }
uint32_t In::u32() { const uint32_t hi = u16(); return hi << 16 | u16(); }
std::string In::chars(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(u8()));
  return s;
}
std::string In::counted() { return chars(u8()); }

}  // namespace zov::sim::qbx7wire
