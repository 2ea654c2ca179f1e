#pragma once
// The simulated inverter's own reading of QBX7 telegrams: lengths, check byte, big-endian fields.
// Written from the telegram format, apart from the library's coder, so that tests compare two
// readings of the format.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zov::sim::qbx7wire {

inline constexpr uint8_t kWrite = 0x40;
inline constexpr uint8_t kAnswer = 0x80;

// Whole length of the telegram that starts the bytes: -1 while more bytes are needed to know it,
// 0 when the service byte names no telegram.
int telegramLength(std::span<const uint8_t> bytes);

// XOR of the bytes.
uint8_t xorOf(std::span<const uint8_t> bytes);

// A telegram taken apart: id byte, service byte, the bytes between them and the check byte.
struct Frame {
  uint8_t idByte = 0;
  uint8_t serviceByte = 0;
  std::vector<uint8_t> body;
  int service() const { return serviceByte & 0x3F; }
  bool write() const { return (serviceByte & kWrite) != 0; }
  bool answer() const { return (serviceByte & kAnswer) != 0; }
};
// The telegram with its check byte appended.
std::vector<uint8_t> seal(const Frame& f);
// Takes a whole telegram apart; false when its length or check byte is wrong.
bool open(std::span<const uint8_t> telegram, Frame& f, std::string* why = nullptr);

// Body writer and reader, most significant byte first.
struct Out {
  std::vector<uint8_t> bytes;
  Out& u8(uint32_t v);
  Out& u16(uint32_t v);
  Out& u32(uint32_t v);
  Out& chars(const std::string& s, std::size_t width);  // exactly width bytes, 0-padded
  Out& counted(const std::string& s);                   // length byte, at most 24 characters
};
struct In {
  std::span<const uint8_t> bytes;
  std::size_t pos = 0;
  bool ok = true;  // false once a read ran past the end
  uint32_t u8();
  uint32_t u16();
  uint32_t u32();
  std::string chars(std::size_t n);
  std::string counted();
};

}  // namespace zov::sim::qbx7wire
