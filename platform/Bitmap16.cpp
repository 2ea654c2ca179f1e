/*
 * Turns text pictures into 4-bit BMP bytes and keeps them in a process-wide list of named
 * resources. ParsePicture16 checks the rows and maps each character to a palette index.
 * EncodeBmp16 writes the headers, the standard palette and the packed rows. RegisterBitmapResource
 * chains the two and stores the bytes under a name. One mutex guards the list; parsing and
 * encoding run before it is taken, and the stored bytes are shared pointers, so a lookup's result
 * outlives a later replacement or removal.
 */
#include "platform/Bitmap16.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/PropertyTable.h"

namespace zov::platform {
namespace {

// Maps one picture character to a palette index. Any other character gives nullopt, which makes
// the whole picture malformed.
std::optional<uint8_t> ColourOf(char c) {
  if (c == '.') return kOliveIndex;
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// Little-endian, as every multi-byte BMP header field is; Put32 writes the low half first.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Together these give the offset of the pixel data: 14 + 40 + 64 = 118 bytes.
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 16 * 4;

struct Entry {
  std::string Name;
  std::shared_ptr<const std::vector<uint8_t>> Bytes;
};

struct Resources {
  std::mutex Mutex;
  std::vector<Entry> Entries;

  // Linear search matching names with SameIdent.
  std::vector<Entry>::iterator Find(std::string_view name) {
    return std::find_if(Entries.begin(), Entries.end(), [&](const Entry& e) { return SameIdent(e.Name, name); });
  }
};

// A function-local static, built on first use with thread-safe initialisation, so a library's
// start-up code can register before or after other static objects exist.
Resources& TheResources() {
  static Resources resources;
  return resources;
}

}  // namespace

std::optional<TPicture16> ParsePicture16(std::span<const std::string_view> rows) {
  // Both sides are limited to kMaxPictureSide. Width is taken from the first row, and every later
  // row must match it. For example {"0.", "F1"} gives a 2 by 2 picture with indices 0, 3, 15, 1.
  if (rows.empty() || rows.size() > static_cast<std::size_t>(kMaxPictureSide)) return std::nullopt;
  const std::size_t width = rows.front().size();
  if (width == 0 || width > static_cast<std::size_t>(kMaxPictureSide)) return std::nullopt;
  TPicture16 picture;
  picture.Width = static_cast<int32_t>(width);
  picture.Height = static_cast<int32_t>(rows.size());
  picture.Pixels.reserve(width * rows.size());
  for (std::string_view row : rows) {
    if (row.size() != width) return std::nullopt;
    for (char c : row) {
      const auto colour = ColourOf(c);
      if (!colour) return std::nullopt;
      picture.Pixels.push_back(*colour);
    }
  }
  return picture;
}

std::vector<uint8_t> EncodeBmp16(const TPicture16& picture) {
  const auto width = static_cast<uint32_t>(picture.Width);
  const auto height = static_cast<uint32_t>(picture.Height);
  // Each row holds width times 4 bits, rounded up to whole 32-bit words. Width 24 gives (96 + 31)
  // / 32 * 4 = 12 bytes. Width 5 gives (20 + 31) / 32 * 4 = 4 bytes, of which 3 carry pixels.
  const uint32_t stride = (width * 4 + 31) / 32 * 4;
  const uint32_t imageSize = stride * height;
  const uint32_t offset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;

  std::vector<uint8_t> out;
  out.reserve(offset + imageSize);
  out.push_back('B');
  out.push_back('M');
  // Total file size; a 24 by 24 picture gives 118 + 12 * 24 = 406.
  Put32(out, offset + imageSize);
  Put32(out, 0);  // two reserved words
  Put32(out, offset);

  Put32(out, kInfoHeaderSize);
  Put32(out, width);
  Put32(out, height);  // positive: rows are stored bottom-up
  Put16(out, 1);       // planes
  // This field lands at byte 28 of the file (14 + 4 + 4 + 4 + 2).
  Put16(out, 4);       // bits per pixel
  Put32(out, 0);       // no compression
  Put32(out, imageSize);
  Put32(out, 2835);  // 72 dots per inch, horizontally and vertically
  Put32(out, 2835);
  Put32(out, 16);  // colours used
  Put32(out, 0);   // all colours important

  for (const TRgb& c : StandardPalette16) {
    out.push_back(c.B);
    out.push_back(c.G);
    out.push_back(c.R);
    out.push_back(0);
  }

  // BMP rows run bottom-up, so the last picture row is written first.
  for (int32_t y = picture.Height - 1; y >= 0; --y) {
    const std::size_t rowStart = out.size();
    for (int32_t x = 0; x < picture.Width; x += 2) {
      const uint8_t hi = picture.At(x, y) & 0x0F;
      // On an odd width the final byte's low nibble has no pixel and stays 0.
      const uint8_t lo = x + 1 < picture.Width ? (picture.At(x + 1, y) & 0x0F) : 0;
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // Pads the row with zeros up to the stride.
    out.resize(rowStart + stride, 0);
  }
  return out;
}

bool RegisterBitmapResource(std::string_view name, std::span<const std::string_view> rows) {
  auto picture = ParsePicture16(rows);
  if (!picture) return false;
  // Parsing and encoding are done before the lock is taken, so the mutex covers only the list
  // update.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(EncodeBmp16(*picture));
  Resources& r = TheResources();
  std::lock_guard lock(r.Mutex);
  // Replacing keeps the entry's place in registration order; only its bytes pointer changes.
  // Readers still holding the old pointer keep the old bytes.
  if (auto it = r.Find(name); it != r.Entries.end())
    it->Bytes = std::move(bytes);
  else
    r.Entries.push_back({std::string(name), std::move(bytes)});
  return true;
}

bool RegisterBitmapResource(std::string_view name, std::initializer_list<std::string_view> rows) {
  return RegisterBitmapResource(name, std::span<const std::string_view>(rows.begin(), rows.size()));
}

bool RegisterBitmapResources(std::span<const TNamedPicture> pictures) {
  bool all = true;
  // The call comes before "&& all", so a malformed picture does not stop the remaining ones from
  // being registered.
  for (const TNamedPicture& p : pictures) all = RegisterBitmapResource(p.Name, p.Rows) && all;
  return all;
}

std::shared_ptr<const std::vector<uint8_t>> FindBitmapResource(std::string_view name) {
  Resources& r = TheResources();
  std::lock_guard lock(r.Mutex);
  auto it = r.Find(name);
  return it == r.Entries.end() ? nullptr : it->Bytes;
}

void UnregisterBitmapResource(std::string_view name) {
  Resources& r = TheResources();
  std::lock_guard lock(r.Mutex);
  // Holders of bytes returned by FindBitmapResource keep them after the entry is erased.
  if (auto it = r.Find(name); it != r.Entries.end()) r.Entries.erase(it);
}

std::vector<std::string> BitmapResourceNames() {
  Resources& r = TheResources();
  std::lock_guard lock(r.Mutex);
  std::vector<std::string> names;
  for (const Entry& e : r.Entries) names.push_back(e.Name);
  return names;
}

}  // namespace zov::platform
