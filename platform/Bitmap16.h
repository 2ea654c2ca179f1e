#pragma once
// 16-colour bitmaps drawn as text pictures in the source, turned into 4-bit-per-pixel BMP images in
// memory, and a registry of named bitmap resources that a library fills by an explicit call.
//
// A picture is a list of rows of equal length, one character per pixel:
//   '0'..'9', 'A'..'F' (or 'a'..'f')  the palette index as a hex digit
//   '.'                                 olive (index 3), the background that glyphs leave out
// so a picture can be redrawn in any text editor.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zov::platform {

struct TRgb {
  uint8_t R, G, B;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

// The standard 16 colours, in palette order.
inline constexpr std::array<TRgb, 16> StandardPalette16{{
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   // black maroon green olive
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128}, // navy purple teal grey
    {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},   // silver red lime yellow
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}, // blue fuchsia aqua white
}};
inline constexpr uint8_t kOliveIndex = 3;

// A parsed picture: palette indices row by row, top row first.
struct TPicture16 {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height indices 0..15
  uint8_t At(int32_t x, int32_t y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

// Largest side accepted, so that a mistyped picture cannot ask for a huge image.
inline constexpr int32_t kMaxPictureSide = 1024;

// nullopt for no rows, an empty or over-long row, rows of different lengths, or a character that
// names no colour.
std::optional<TPicture16> ParsePicture16(std::span<const std::string_view> rows);

// The picture as the bytes of a BMP file: file header, 40-byte info header, the 16-entry
// standard palette, then the rows bottom-up, two pixels per byte (left pixel in the high nibble),
// each row padded to a multiple of four bytes.
std::vector<uint8_t> EncodeBmp16(const TPicture16& picture);

// Named bitmap resources of the process. Names compare without regard to case, as resource names
// do. Thread-safe.
//
// Registers (or replaces) the resource `name` drawn by `rows`; false, and nothing registered, when
// the picture is malformed.
bool RegisterBitmapResource(std::string_view name, std::span<const std::string_view> rows);
bool RegisterBitmapResource(std::string_view name, std::initializer_list<std::string_view> rows);
// A named picture of a library's table of bitmaps.
struct TNamedPicture {
  std::string_view Name;
  std::span<const std::string_view> Rows;
};
// Registers every picture of the table, in its order; false when any of them is malformed (the
// others are registered all the same).
bool RegisterBitmapResources(std::span<const TNamedPicture> pictures);
// The BMP bytes of a resource, or nullptr when there is none of that name. The bytes stay valid
// while the caller holds the pointer, even if the resource is replaced or removed meanwhile.
std::shared_ptr<const std::vector<uint8_t>> FindBitmapResource(std::string_view name);
void UnregisterBitmapResource(std::string_view name);
// Registered names, in registration order.
std::vector<std::string> BitmapResourceNames();

}  // namespace zov::platform
