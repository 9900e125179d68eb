#include <gtest/gtest.h>

#include "core/builtin/bmp.h"
#include "core/failure.h"
#include "picture_fixtures.h"

namespace rastello::testing {
namespace {

struct PixelExpect {
  int x, y;  // y from the top
  std::array<int, 3> bgr;
};

struct GoodCase {
  const char* name;
  BmpParts parts;
  int width, height, originalDepth;
  std::vector<PixelExpect> pixels;
};

// 0xRRGGBB palette entries
const std::vector<std::uint32_t> kPalette = {0xFF0000, 0x0000FF, 0x00FF00};

Bytes Words16(std::initializer_list<std::uint16_t> values) {
  Bytes b;
  for (std::uint16_t v : values) Put16(b, v);
  return b;
}

const GoodCase kGood[] = {
    {"OneBitKeepsPaletteColours",
     {.width = 3, .height = 2, .bitsPerPixel = 1, .palette = {0xFF0000, 0x0000FF},
      .data = {0b01000000, 0, 0, 0, 0b10100000, 0, 0, 0}},
     3, 2, 1,
     {{0, 0, {255, 0, 0}}, {1, 0, {0, 0, 255}}, {2, 0, {255, 0, 0}}, {0, 1, {0, 0, 255}}, {1, 1, {255, 0, 0}}}},
    {"FourBitHighNibbleFirst",
     {.width = 3, .height = 1, .bitsPerPixel = 4, .palette = kPalette, .data = {0x12, 0x00, 0, 0}},
     3, 1, 4, {{0, 0, {255, 0, 0}}, {1, 0, {0, 255, 0}}, {2, 0, {0, 0, 255}}}},
    {"EightBitIndexPastPaletteIsBlack",
     {.width = 2, .height = 1, .bitsPerPixel = 8, .palette = kPalette, .data = {2, 200, 0, 0}},
     2, 1, 8, {{0, 0, {0, 255, 0}}, {1, 0, {0, 0, 0}}}},
    {"TopDownRows",
     {.width = 1, .height = -2, .bitsPerPixel = 24, .data = {1, 2, 3, 0, 4, 5, 6, 0}},
     1, 2, 24, {{0, 0, {1, 2, 3}}, {0, 1, {4, 5, 6}}}},
    {"SixteenBit555",
     {.width = 2, .height = 1, .bitsPerPixel = 16, .data = Words16({0x7C00 | 0x0001, 0x03E0})},
     2, 1, 16, {{0, 0, {8, 0, 248}}, {1, 0, {0, 248, 0}}}},
    {"SixteenBit565WithoutMasks",
     {.width = 2, .height = 1, .bitsPerPixel = 16, .compression = 3, .data = Words16({0xF800 | 0x0001, 0x07E0})},
     2, 1, 16, {{0, 0, {8, 0, 248}}, {1, 0, {0, 252, 0}}}},
    {"SixteenBitMasksHonoured",
     {.width = 1, .height = 1, .bitsPerPixel = 16, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F},
      .data = Words16({0x0ABC})},
     1, 1, 16, {{0, 0, {0xC0, 0xB0, 0xA0}}}},
    {"ThirtyTwoBitDropsFourthByte",
     {.width = 2, .height = 1, .bitsPerPixel = 32, .data = {10, 20, 30, 0, 40, 50, 60, 255}},
     2, 1, 32, {{0, 0, {10, 20, 30}}, {1, 0, {40, 50, 60}}}},
    {"ThirtyTwoBitMasksHonoured",
     {.width = 1, .height = 1, .bitsPerPixel = 32, .compression = 3, .masks = {0x000000FF, 0x0000FF00, 0x00FF0000},
      .data = {10, 20, 30, 0}},
     1, 1, 32, {{0, 0, {30, 20, 10}}}},
    // Bottom row: run of 2, delta (1 right, 1 up), run of 1 on the middle
    // row, end of line, a padded literal of 3 on the top row, end of picture.
    {"Rle8DeltaAndEndCodes",
     {.width = 4, .height = 3, .bitsPerPixel = 8, .compression = 1, .palette = kPalette,
      .data = {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 3, 0, 2, 1, 0, 0, 1}},
     4, 3, 8,
     {{0, 2, {255, 0, 0}}, {1, 2, {255, 0, 0}}, {2, 2, {0, 0, 0}}, {3, 1, {0, 255, 0}}, {0, 1, {0, 0, 0}},
      {0, 0, {0, 0, 255}}, {1, 0, {0, 255, 0}}, {2, 0, {255, 0, 0}}, {3, 0, {0, 0, 0}}}},
    // A run longer than the row is cut at the edge (not wrapped), a delta
    // beyond the last row ends the picture.
    {"Rle8RunsOffThePictureClipped",
     {.width = 2, .height = 2, .bitsPerPixel = 8, .compression = 1, .palette = kPalette,
      .data = {9, 1, 0, 2, 0, 7, 5, 2}},
     2, 2, 8, {{0, 1, {255, 0, 0}}, {1, 1, {255, 0, 0}}, {0, 0, {0, 0, 0}}}},
    {"Rle4RunAndLiteral",
     {.width = 4, .height = 1, .bitsPerPixel = 4, .compression = 2, .palette = kPalette,
      .data = {3, 0x12, 0, 0, 0, 1}},
     4, 1, 4, {{0, 0, {255, 0, 0}}, {1, 0, {0, 255, 0}}, {2, 0, {255, 0, 0}}, {3, 0, {0, 0, 0}}}},
    {"Rle4Literal",
     {.width = 3, .height = 1, .bitsPerPixel = 4, .compression = 2, .palette = kPalette,
      .data = {0, 3, 0x21, 0x00, 0, 1}},
     3, 1, 4, {{0, 0, {0, 255, 0}}, {1, 0, {255, 0, 0}}, {2, 0, {0, 0, 255}}}},
};

class BmpGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(BmpGood, Decodes) {
  const GoodCase& c = GetParam();
  ImageTable table;
  std::shared_ptr<const Image> image = DecodeBytes(table, WriteBmp(c.parts));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->decoderId, kIdBmp);
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  EXPECT_EQ(image->depth, 24);
  EXPECT_EQ(image->originalDepth, c.originalDepth);
  for (const PixelExpect& p : c.pixels) {
    const std::array<int, 4> got = PixelOf(*image->bitmap, p.x, p.y);
    EXPECT_EQ((std::array<int, 3>{got[0], got[1], got[2]}), p.bgr) << "pixel " << p.x << "," << p.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpGood, ::testing::ValuesIn(kGood),
                         [](const auto& param) { return std::string(param.param.name); });

struct BadCase {
  const char* name;
  Bytes bytes;
  FailureKind kind;
};

Bytes WithDataOffset(Bytes b, std::uint32_t offset) {
  b[10] = static_cast<std::uint8_t>(offset);
  b[11] = static_cast<std::uint8_t>(offset >> 8);
  b[12] = static_cast<std::uint8_t>(offset >> 16);
  b[13] = static_cast<std::uint8_t>(offset >> 24);
  return b;
}

std::vector<BadCase> BadCases() {
  const Bytes small = WriteBmp({.width = 2, .height = 2, .bitsPerPixel = 24, .data = Bytes(16, 7)});
  Bytes shortHeader = small;
  shortHeader[14] = 12;
  return {
      // 30000 x 30000 at 24 bits in a file of 70 bytes: refused before any allocation.
      {"HugeClaimInTinyFile", WriteBmp({.width = 30000, .height = 30000, .bitsPerPixel = 24, .data = Bytes(16, 0)}),
       FailureKind::Truncated},
      {"LastRowShort", Bytes(small.begin(), small.end() - 3), FailureKind::Truncated},
      {"DataOffsetPastTheEnd", WithDataOffset(small, 5000), FailureKind::Corrupt},
      {"TwoBitsPerPixel", WriteBmp({.width = 2, .height = 1, .bitsPerPixel = 2, .data = Bytes(4, 0)}),
       FailureKind::Unsupported},
      {"SixteenBitRle", WriteBmp({.width = 1, .height = 1, .bitsPerPixel = 16, .compression = 1, .data = Bytes(4, 0)}),
       FailureKind::Unsupported},
      {"ZeroWidth", WriteBmp({.width = 0, .height = 1, .bitsPerPixel = 24, .data = Bytes(4, 0)}),
       FailureKind::TooLarge},
      {"CoreHeader", shortHeader, FailureKind::Unsupported},
      {"RleEndsEarly",
       WriteBmp({.width = 4, .height = 4, .bitsPerPixel = 8, .compression = 1, .palette = kPalette,
                 .data = {4, 1, 0, 0, 4, 1}}),
       FailureKind::Truncated},
  };
}

TEST(Bmp, BadFilesFailWithAReason) {
  for (const BadCase& c : BadCases()) {
    ImageTable table;
    EXPECT_FALSE(DecodeBytes(table, c.bytes)) << c.name;
    EXPECT_EQ(LastFailure().kind, c.kind) << c.name << ": " << DescribeLastFailure();
  }
}

TEST(Bmp, RunLengthShortfallNamesTheRow) {
  ImageTable table;
  ClearFailure();
  EXPECT_FALSE(DecodeBytes(table, WriteBmp({.width = 4, .height = 4, .bitsPerPixel = 8, .compression = 1,
                                            .palette = kPalette, .data = {4, 1, 0, 0, 4, 1}})));
  EXPECT_EQ(LastFailure().detail, "BMP run-length data ends in row 2 of 4");
}

TEST(Bmp, NotABmpIsLeftToOtherReaders) {
  ImageTable table;
  Bytes b = WriteBmp({.width = 1, .height = 1, .bitsPerPixel = 24, .data = Bytes(4, 0)});
  b[6] = 1;  // reserved words must be 0
  EXPECT_FALSE(DecodeBytes(table, b));
  EXPECT_EQ(LastFailure().kind, FailureKind::NoDecoder);
}

TEST(Bmp, EveryPrefixAnswersWithoutCrashing) {
  for (const GoodCase& c : kGood) DecodeEveryPrefix(WriteBmp(c.parts));
}

}  // namespace
}  // namespace rastello::testing
