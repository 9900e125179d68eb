#include <gtest/gtest.h>

#include "readers/bmp.h"
#include "core/failure.h"
#include "picture_fixtures.h"
#include "support/tools.h"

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
    {"TwoBitPalette",
     {.width = 4, .height = 1, .bitsPerPixel = 2, .palette = {0xFF0000, 0x0000FF, 0x00FF00, 0x102030},
      .data = {0b00011011, 0, 0, 0}},
     4, 1, 2, {{0, 0, {0, 0, 255}}, {1, 0, {255, 0, 0}}, {2, 0, {0, 255, 0}}, {3, 0, {0x30, 0x20, 0x10}}}},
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
  shortHeader[14] = 8;
  Bytes os2Huffman = small;
  os2Huffman[14] = 64;  // an OS/2 2.x header, where compression 3 means Huffman coding
  os2Huffman[30] = 3;
  return {
      // 30000 x 30000 at 24 bits in a file of 70 bytes: refused before any allocation.
      {"HugeClaimInTinyFile", WriteBmp({.width = 30000, .height = 30000, .bitsPerPixel = 24, .data = Bytes(16, 0)}),
       FailureKind::Truncated},
      {"LastRowShort", Bytes(small.begin(), small.end() - 3), FailureKind::Truncated},
      {"DataOffsetPastTheEnd", WithDataOffset(small, 5000), FailureKind::Corrupt},
      {"ThreeBitsPerPixel", WriteBmp({.width = 2, .height = 1, .bitsPerPixel = 3, .data = Bytes(4, 0)}),
       FailureKind::Unsupported},
      {"SixteenBitRle", WriteBmp({.width = 1, .height = 1, .bitsPerPixel = 16, .compression = 1, .data = Bytes(4, 0)}),
       FailureKind::Unsupported},
      {"ZeroWidth", WriteBmp({.width = 0, .height = 1, .bitsPerPixel = 24, .data = Bytes(4, 0)}),
       FailureKind::TooLarge},
      {"EightByteInfoHeader", shortHeader, FailureKind::Unsupported},
      {"Os2Huffman", os2Huffman, FailureKind::Unsupported},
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

// A file of the given info header (any size), what follows it (masks,
// palette) and the pixels; the data offset points at the pixels unless given.
Bytes BmpFile(const Bytes& info, const Bytes& between, const Bytes& data, std::int64_t dataOffset = -1) {
  Bytes b = {'B', 'M'};
  const std::uint32_t pixelsAt = static_cast<std::uint32_t>(14 + info.size() + between.size());
  Put32(b, static_cast<std::uint32_t>(pixelsAt + data.size()));
  Put32(b, 0);
  Put32(b, dataOffset < 0 ? pixelsAt : static_cast<std::uint32_t>(dataOffset));
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), between.begin(), between.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The first `size` bytes of a Windows info header; longer headers are
// zero-filled past 40 bytes but for the masks given (red, green, blue, alpha at 40).
Bytes InfoOfSize(std::uint32_t size, std::int32_t width, std::int32_t height, std::uint16_t bpp,
                 std::uint32_t compression, std::vector<std::uint32_t> masks = {}) {
  Bytes b = InfoHeader(width, height, bpp, compression, 0);
  b[0] = static_cast<std::uint8_t>(size);
  for (std::uint32_t m : masks) Put32(b, m);
  b.resize(size, 0);
  return b;
}

std::array<int, 4> At(const std::shared_ptr<const Image>& image, int x, int y) { return PixelOf(*image->bitmap, x, y); }

TEST(BmpVariants, HeadersMasksAndOffsetsOtherToolsWrite) {
  ImageTable table;
  // OS/2 1.x: 16-bit sizes, 3-byte palette entries.
  Bytes core;
  Put32(core, 12);
  Put16(core, 2);
  Put16(core, 1);
  Put16(core, 1);
  Put16(core, 8);
  std::shared_ptr<const Image> image = DecodeBytes(table, BmpFile(core, {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(At(image, 0, 0), (std::array<int, 4>{4, 5, 6, 255}));
  EXPECT_EQ(At(image, 1, 0), (std::array<int, 4>{1, 2, 3, 255}));

  // OS/2 2.x, short (16 bytes) and full (64 bytes) headers, 4-byte palette entries.
  for (std::uint32_t size : {16u, 64u}) {
    image = DecodeBytes(table, BmpFile(InfoOfSize(size, 1, 1, 8, 0), {9, 8, 7, 0, 1, 2, 3, 0}, {1, 0, 0, 0}));
    ASSERT_TRUE(image) << size << ": " << DescribeLastFailure();
    EXPECT_EQ(At(image, 0, 0), (std::array<int, 4>{1, 2, 3, 255})) << size;
  }

  // Compression 6: four masks after a 40-byte header; the alpha is kept.
  const std::vector<std::uint32_t> argb = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  Bytes masks;
  for (std::uint32_t m : argb) Put32(masks, m);
  image = DecodeBytes(table, BmpFile(InfoOfSize(40, 1, 1, 32, 6), masks, {10, 20, 30, 40}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(At(image, 0, 0), (std::array<int, 4>{10, 20, 30, 40}));

  // A V5 header declares alpha for plain 32-bit pixels; a V3 header does not.
  image = DecodeBytes(table, BmpFile(InfoOfSize(124, 2, 1, 32, 0, argb), {}, {10, 20, 30, 40, 1, 2, 3, 0}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(At(image, 1, 0), (std::array<int, 4>{1, 2, 3, 0}));
  image = DecodeBytes(table, BmpFile(InfoOfSize(40, 1, 1, 32, 0), {}, {10, 20, 30, 40}));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->depth, 24);
  // Every alpha 0 under an alpha mask: an opaque picture.
  image = DecodeBytes(table, BmpFile(InfoOfSize(124, 1, 1, 32, 3, argb), {}, {10, 20, 30, 0}));
  ASSERT_TRUE(image);
  EXPECT_EQ(At(image, 0, 0), (std::array<int, 4>{10, 20, 30, 255}));
  // A 1-bit alpha of 16-bit pixels is 0 or 255.
  image = DecodeBytes(table, BmpFile(InfoOfSize(56, 2, 1, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}), {},
                                     {0x1F, 0x80, 0x1F, 0x00}));
  ASSERT_TRUE(image);
  EXPECT_EQ(At(image, 0, 0), (std::array<int, 4>{248, 0, 0, 255}));
  EXPECT_EQ(At(image, 1, 0), (std::array<int, 4>{248, 0, 0, 0}));

  // The data offset points at the palette: the pixels follow all 256 entries.
  Bytes palette(256 * 4, 0);
  palette[4 * 7 + 2] = 200;
  image = DecodeBytes(table, BmpFile(InfoOfSize(40, 1, 1, 8, 0), palette, {7, 0, 0, 0}, 54));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(At(image, 0, 0), (std::array<int, 4>{0, 0, 200, 255}));
}

TEST(BmpVariants, EmbeddedPngAndJpegGoToThoseReaders) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  for (const char* name : {"x.png", "x.jpg"}) {
    ASSERT_TRUE(RunTool("convert -size 5x3 gradient:yellow-navy " + Quoted(dir.File(name)))) << name;
    const Bytes inner = ReadBytes(dir.File(name));
    ImageTable table;
    std::shared_ptr<const Image> direct = DecodeBytes(table, inner);
    ASSERT_TRUE(direct) << name;
    const std::uint32_t compression = name[2] == 'p' ? 5 : 4;
    std::shared_ptr<const Image> wrapped = DecodeBytes(table, BmpFile(InfoOfSize(40, 5, 3, 0, compression), {}, inner));
    ASSERT_TRUE(wrapped) << name << ": " << DescribeLastFailure();
    EXPECT_EQ(wrapped->decoderId, kIdBmp);
    ASSERT_EQ(wrapped->width, 5);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(At(wrapped, x, y), At(direct, x, y)) << name;
    Bytes cut = BmpFile(InfoOfSize(40, 5, 3, 0, compression), {}, inner);
    cut.resize(cut.size() * 2 / 3);
    EXPECT_FALSE(DecodeBytes(table, cut)) << name;
  }
}

// ImageMagick writes OS/2 and V5 files and reads them back independently of us.
TEST(BmpVariants, FilesImageMagickWritesReadAsItReadsThem) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_TRUE(RunTool("convert -size 7x5 gradient:red-blue -alpha set -channel A -fx '(i+j)/10' +channel " + Quoted(src)));
  struct Case {
    const char* name;
    std::string options;
  } cases[] = {
      {"OS/2 24-bit", "-alpha off BMP2:"},
      {"OS/2 4-bit palette", "-alpha off -colors 4 BMP2:"},
      {"V5 32-bit with alpha", "BMP:"},
  };
  for (const Case& c : cases) {
    const std::string bmp = dir.File("x.bmp");
    ASSERT_TRUE(RunTool("convert " + Quoted(src) + " " + c.options + Quoted(bmp))) << c.name;
    const Bytes expected = MagickRgba(bmp, dir);
    ASSERT_EQ(expected.size(), 7u * 5 * 4) << c.name;
    ImageTable table;
    const Bytes file = ReadBytes(bmp);
    std::shared_ptr<const Image> image = DecodeBytes(table, file);
    ASSERT_TRUE(image) << c.name << ": " << DescribeLastFailure();
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        const std::array<int, 4> p = At(image, x, y);
        const std::uint8_t* e = &expected[static_cast<std::size_t>((y * 7 + x) * 4)];
        ASSERT_EQ((std::array<int, 4>{p[2], p[1], p[0], p[3]}), (std::array<int, 4>{e[0], e[1], e[2], e[3]}))
            << c.name << " at " << x << "," << y;
      }
    }
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
    EXPECT_FALSE(DecodeBytes(table, cut)) << c.name;
  }
}

}  // namespace
}  // namespace rastello::testing
