#include "platform/Bitmap16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zov::platform {
namespace {

// Reads the BMP fields at their file offsets, independently of the encoder.
struct BmpReader {
  const std::vector<uint8_t>& b;
  uint32_t U16(std::size_t at) const { return b.at(at) | b.at(at + 1) << 8; }
  uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
  int32_t Width() const { return static_cast<int32_t>(U32(18)); }
  int32_t Height() const { return static_cast<int32_t>(U32(22)); }
  uint32_t Stride() const { return (U32(2) - U32(10)) / static_cast<uint32_t>(Height()); }
  // Palette index of pixel (x, y), y counted from the top of the picture.
  uint8_t Pixel(int32_t x, int32_t y) const {
    const std::size_t row = U32(10) + static_cast<std::size_t>(Height() - 1 - y) * Stride();
    const uint8_t byte = b.at(row + static_cast<std::size_t>(x) / 2);
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
  }
};

std::vector<uint8_t> Encode(std::vector<std::string_view> rows) {
  auto picture = ParsePicture16(rows);
  EXPECT_TRUE(picture.has_value());
  return picture ? EncodeBmp16(*picture) : std::vector<uint8_t>{};
}

TEST(Bitmap16, HeadersAndRowPaddingForEachWidth) {
  struct Case {
    int32_t width;
    uint32_t stride;  // 4 bits per pixel, rounded up to whole 32-bit words
  };
  for (const Case c : {Case{1, 4}, Case{2, 4}, Case{8, 4}, Case{9, 8}, Case{18, 12}, Case{24, 12}}) {
    SCOPED_TRACE(c.width);
    const std::string row(static_cast<std::size_t>(c.width), '.');
    const auto bytes = Encode({row, row, row});
    const BmpReader r{bytes};
    ASSERT_EQ(bytes.size(), 118u + 3 * c.stride);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(r.U32(2), bytes.size());
    EXPECT_EQ(r.U32(10), 118u);  // 14 + 40 + 16 palette entries of 4 bytes
    EXPECT_EQ(r.U32(14), 40u);
    EXPECT_EQ(r.Width(), c.width);
    EXPECT_EQ(r.Height(), 3);  // positive: bottom-up
    EXPECT_EQ(r.U16(26), 1u);
    EXPECT_EQ(r.U16(28), 4u);
    EXPECT_EQ(r.U32(30), 0u);
    EXPECT_EQ(r.U32(34), 3 * c.stride);
    EXPECT_EQ(r.U32(46), 16u);
    EXPECT_EQ(r.Stride(), c.stride);
  }
}

TEST(Bitmap16, PaletteIsTheStandardSixteenColoursAsBlueGreenRed) {
  const auto bytes = Encode({"0"});
  const std::vector<std::vector<uint8_t>> expected{
      {0, 0, 0},     {0, 0, 128},   {0, 128, 0},   {0, 128, 128},   {128, 0, 0},     {128, 0, 128},
      {128, 128, 0}, {128, 128, 128}, {192, 192, 192}, {0, 0, 255}, {0, 255, 0},     {0, 255, 255},
      {255, 0, 0},   {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const std::size_t at = 54 + 4 * i;
    EXPECT_EQ((std::vector<uint8_t>{bytes[at], bytes[at + 1], bytes[at + 2]}), expected[i]);
    EXPECT_EQ(bytes[at + 3], 0);
  }
}

TEST(Bitmap16, PixelsBottomUpLeftPixelInHighNibbleWithZeroPadding) {
  // Asymmetric on both axes, so a flipped or mirrored encoding shows.
  const std::vector<std::string_view> rows{"0123.", "89abc", "DEF7F"};
  const auto bytes = Encode(rows);
  const BmpReader r{bytes};
  const auto picture = ParsePicture16(rows);
  ASSERT_TRUE(picture);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(r.Pixel(x, y), picture->At(x, y)) << x << "," << y;
  // Top row read explicitly: it is the last row in the file.
  EXPECT_EQ(r.Pixel(0, 0), 0);
  EXPECT_EQ(r.Pixel(3, 0), 3);
  EXPECT_EQ(r.Pixel(4, 0), 3);  // '.' is olive
  EXPECT_EQ(r.Pixel(2, 1), 10);
  EXPECT_EQ(r.Pixel(4, 2), 15);
  // The low nibble after the odd fifth pixel and the padding bytes are zero.
  const std::size_t lastRow = 118 + 2 * 4;
  EXPECT_EQ(bytes[lastRow + 2] & 0x0F, 0);
  EXPECT_EQ(bytes[lastRow + 3], 0);
}

TEST(Bitmap16, MalformedPicturesAreRejected) {
  const std::string tooWide(kMaxPictureSide + 1, '.');
  const std::vector<std::string_view> tall(kMaxPictureSide + 1, ".");
  const std::vector<std::vector<std::string_view>> bad{
      {}, {""}, {"..", "."}, {"..", "..."}, {".g"}, {". "}, {"3", ""}, {tooWide}, tall};
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(ParsePicture16(bad[i]).has_value()) << "case " << i;
}

TEST(Bitmap16, RegistryFindsByNameWithoutCaseAndKeepsHeldBytes) {
  ASSERT_TRUE(RegisterBitmapResource("TESTPIC", {"9.", ".9"}));
  auto held = FindBitmapResource("testPic");
  ASSERT_TRUE(held);
  EXPECT_EQ(BmpReader{*held}.Pixel(0, 0), 9);

  // Replacing gives new bytes to new lookups; the old ones stay valid for whoever holds them.
  ASSERT_TRUE(RegisterBitmapResource("TestPic", {"C.", ".C"}));
  EXPECT_EQ(BmpReader{*FindBitmapResource("TESTPIC")}.Pixel(0, 0), 12);
  EXPECT_EQ(BmpReader{*held}.Pixel(0, 0), 9);

  // A malformed picture registers nothing and leaves the existing resource as it was.
  EXPECT_FALSE(RegisterBitmapResource("TESTPIC", {"xx"}));
  EXPECT_EQ(BmpReader{*FindBitmapResource("TESTPIC")}.Pixel(0, 0), 12);
  EXPECT_FALSE(RegisterBitmapResource("TESTBAD", {"x"}));
  EXPECT_EQ(FindBitmapResource("TESTBAD"), nullptr);

  const auto names = BitmapResourceNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "TESTPIC"), 1);

  UnregisterBitmapResource("testpic");
  EXPECT_EQ(FindBitmapResource("TESTPIC"), nullptr);
  EXPECT_EQ(BmpReader{*held}.Pixel(1, 1), 9);
}

}  // namespace
}  // namespace zov::platform
