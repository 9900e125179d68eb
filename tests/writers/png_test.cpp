#include "writers/png.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/colour_reducer.h"
#include "core/image.h"
#include "core/safe_output.h"
#include "support/encode_call.h"
#include "writers/encode_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Picture;
using testing::TempDir;

// The settings' depth is replaced by `depth`.
int Encode(const Picture& p, const std::string& path, int depth, EncodeSettings settings = {}) {
  settings.depth = depth;
  return testing::EncodeFile(p.depth == 32 ? PngEncode32 : PngEncode24, path, testing::ViewOf(p), settings);
}

TEST(PngWriterTest, ColourTypesDepthsAndChunks) {
  struct Case {
    int sourceDepth, depth, colourType, bitDepth;
    std::size_t paletteBytes;
  };
  const Case cases[] = {
      {24, 24, 2, 8, 0}, {32, 32, 6, 8, 0}, {24, 32, 2, 8, 0}, {32, 24, 6, 8, 0}, {24, 8, 3, 8, 768},
      {24, 4, 3, 4, 48}, {24, 2, 3, 2, 12}, {24, 1, 3, 1, 6},  {32, 8, 3, 8, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceDepth) + " at " + std::to_string(c.depth));
    TempDir dir;
    ASSERT_EQ(Encode(testing::Pattern(11, 6, c.sourceDepth), dir.File("a.png"), c.depth), 1);
    const testing::PngChunks png = testing::ParsePng(testing::ReadBytes(dir.File("a.png")));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 11u);
    EXPECT_EQ(png.height, 6u);
    EXPECT_EQ(png.colourType, c.colourType);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    const std::vector<std::string> expected = c.paletteBytes
                                                  ? std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}
                                                  : std::vector<std::string>{"IHDR", "IDAT", "IEND"};
    EXPECT_EQ(png.names, expected);
    EXPECT_EQ(png.palette.size(), c.paletteBytes);
    const std::size_t stride = png.raw.size() / png.height;
    for (std::uint32_t y = 0; y < png.height; ++y) EXPECT_EQ(png.raw[y * stride], 0) << "filter of row " << y;
  }
}

TEST(PngWriterTest, TruecolourPixelsExactTopRowFirst) {
  TempDir dir;
  for (int depth : {24, 32}) {
    Picture p = testing::Pattern(7, 5, depth);
    ASSERT_EQ(Encode(p, dir.File("a.png"), depth), 1);
    const testing::Decoded d = testing::DecodePng(dir.File("a.png"), depth == 32);
    ASSERT_TRUE(d.ok);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const std::uint8_t* s = p.At(x, y);
        const std::uint8_t* o = d.At(x, y);
        EXPECT_EQ(o[0], s[2]);
        EXPECT_EQ(o[1], s[1]);
        EXPECT_EQ(o[2], s[0]);
        if (depth == 32) {
          EXPECT_EQ(o[3], s[3]);
        }
      }
  }
}

TEST(PngWriterTest, PaletteFilesHoldTheReducersPaletteAndRows) {
  TempDir dir;
  Picture p = testing::Pattern(9, 8, 24);
  for (int depth : {1, 2, 4, 8})
    for (bool dither : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + " " + std::to_string(dither));
      ASSERT_EQ(Encode(p, dir.File("a.png"), depth, {.dither = dither}), 1);
      const testing::PngChunks png = testing::ParsePng(testing::ReadBytes(dir.File("a.png")));
      ASSERT_TRUE(png.ok);
      auto reducer = CreateColourReducer(p.bytes.data(), 9, 8, 24, p.pitch, depth, dither ? kDiffuseErrors : 0);
      ASSERT_TRUE(reducer);
      reducer->spreadToLowerRows = true;
      for (int i = 0; i < (1 << depth); ++i) {
        const PaletteEntry& e = reducer->palette[i];
        EXPECT_EQ(Bytes(png.palette.begin() + 3 * i, png.palette.begin() + 3 * i + 3), (Bytes{e[2], e[1], e[0]}));
      }
      const std::size_t packed = static_cast<std::size_t>(PackedRowBytes(9, depth));
      for (int y = 0; y < 8; ++y) {
        const std::uint8_t* r = ReduceRow(*reducer, 7 - y);
        const auto row = png.raw.begin() + static_cast<std::ptrdiff_t>(y * (packed + 1) + 1);
        EXPECT_EQ(Bytes(row, row + packed), Bytes(r, r + packed)) << y;
      }
    }
  // 1 bit: black and white.
  ASSERT_EQ(Encode(p, dir.File("b.png"), 1), 1);
  EXPECT_EQ(testing::ParsePng(testing::ReadBytes(dir.File("b.png"))).palette, (Bytes{0, 0, 0, 255, 255, 255}));
}

TEST(PngWriterTest, SaveDispatchPicksTheEntry) {
  TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 2, 2, 32, -1), 0);
  std::uint8_t* px = table.StartDrawing(1)->Address();
  px[3] = 128;  // (0, 0, 0, 128) at the bottom left
  // 32-bit picture at depth 24: colour type 2, flattened onto white.
  ASSERT_EQ(table.SaveImageFile(1, dir.File("a.png"), kIdPng, 0, 24), 1);
  EXPECT_EQ(testing::ParsePng(testing::ReadBytes(dir.File("a.png"))).colourType, 2);
  const testing::Decoded d = testing::DecodePng(dir.File("a.png"), false);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(Bytes(d.At(0, 1), d.At(0, 1) + 3), (Bytes{127, 127, 127}));
  EXPECT_EQ(Bytes(d.At(0, 0), d.At(0, 0) + 3), (Bytes{255, 255, 255}));
  // At depth 32: colour type 6, alpha kept.
  ASSERT_EQ(table.SaveImageFile(1, dir.File("b.png"), kIdPng, 0, 32), 1);
  EXPECT_EQ(testing::ParsePng(testing::ReadBytes(dir.File("b.png"))).colourType, 6);
  EXPECT_EQ(testing::DecodePng(dir.File("b.png"), true).At(0, 1)[3], 128);
  // A 24-bit picture at depth 32: colour type 2.
  ASSERT_NE(table.NewImage(2, 3, 1, 24, Rgb(1, 2, 3)), 0);
  ASSERT_EQ(table.SaveImageFile(2, dir.File("c.png"), kIdPng, 0, 32), 1);
  EXPECT_EQ(testing::ParsePng(testing::ReadBytes(dir.File("c.png"))).colourType, 2);
}

// A smooth picture with grain, as photos are.
Picture Smooth(int width, int height, int depth) {
  Picture p = testing::MakePicture(width, height, depth);
  std::uint32_t seed = 5;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      const int grain = static_cast<int>(seed >> 29);
      p.Set(x, y, x * 2 + grain, y * 3 + grain, (x + y) + grain, 200 + (x & 31));
    }
  return p;
}

// Smaller files: the same pixels in fewer bytes, rows filtered by libpng's
// choice; palette files are left as they were (unfiltered indices).
TEST(PngWriterTest, SmallerFilesKeepThePixels) {
  TempDir dir;
  for (const int depth : {24, 32}) {
    const Picture p = Smooth(120, 90, depth);
    ASSERT_EQ(Encode(p, dir.File("plain.png"), depth), 1);
    ASSERT_EQ(Encode(p, dir.File("small.png"), depth, {.smallerFiles = true}), 1);
    const testing::Decoded plain = testing::DecodePng(dir.File("plain.png"), depth == 32);
    const testing::Decoded small = testing::DecodePng(dir.File("small.png"), depth == 32);
    ASSERT_TRUE(plain.ok && small.ok);
    EXPECT_EQ(small.pixels, plain.pixels) << depth;
    EXPECT_LT(std::filesystem::file_size(dir.File("small.png")), std::filesystem::file_size(dir.File("plain.png")))
        << depth;
    const testing::PngChunks png = testing::ParsePng(testing::ReadBytes(dir.File("small.png")));
    ASSERT_TRUE(png.ok);
    const std::size_t stride = png.raw.size() / png.height;
    int filtered = 0;
    for (std::uint32_t y = 0; y < png.height; ++y) filtered += png.raw[y * stride] != 0;
    EXPECT_GT(filtered, 0) << depth;
  }
  const Picture p = Smooth(40, 30, 24);
  ASSERT_EQ(Encode(p, dir.File("plain8.png"), 8, {.dither = true}), 1);
  ASSERT_EQ(Encode(p, dir.File("small8.png"), 8, {.dither = true, .smallerFiles = true}), 1);
  EXPECT_EQ(testing::ReadBytes(dir.File("small8.png")), testing::ReadBytes(dir.File("plain8.png")));
}

TEST(PngWriterTest, WriteFailuresLeaveNoFileAndKeepTheOldOne) {
  const Picture p = testing::Pattern(40, 30, 24);
  for (int depth : {24, 8, 1}) {
    SCOPED_TRACE(depth);
    testing::ExpectFailedWritesKeepOldFile([&](const std::string& path) { return Encode(p, path, depth); });
  }
  TempDir dir;
  EXPECT_EQ(Encode(p, dir.File("a.png"), 16), 0);
  EXPECT_TRUE(dir.List().empty());
}

}  // namespace
}  // namespace rastello
