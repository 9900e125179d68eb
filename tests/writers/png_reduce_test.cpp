#include "writers/png_reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/deep_picture.h"
#include "core/safe_output.h"
#include "support/encode_call.h"
#include "writers/encode_fixtures.h"
#include "writers/png.h"

namespace rastello {
namespace {

using testing::Picture;
using testing::TempDir;

int EncodeSmaller(const Picture& p, const std::string& path, EncodeSettings settings = {}) {
  settings.depth = p.depth;
  settings.smallerFiles = true;
  return testing::EncodeFile(p.depth == 32 ? PngEncode32 : PngEncode24, path, testing::ViewOf(p), settings);
}

// Every pixel of the file, read back as RGBA by libpng, is the source's.
void ExpectSamePixels(const Picture& source, const std::string& path) {
  const testing::Decoded d = testing::DecodePng(path, true);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, source.width);
  ASSERT_EQ(d.height, source.height);
  Picture p = source;
  int wrong = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      const std::uint8_t* o = d.At(x, y);
      const int alpha = p.depth == 32 ? s[3] : 255;
      wrong += o[0] != s[2] || o[1] != s[1] || o[2] != s[0] || o[3] != alpha;
    }
  EXPECT_EQ(wrong, 0);
}

// A picture whose pixel (x, y) is colour(x, y) as blue, green, red, alpha.
Picture Painted(int width, int height, int depth, const std::function<std::uint32_t(int, int)>& colour) {
  Picture p = testing::MakePicture(width, height, depth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colour(x, y);
      p.Set(x, y, c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF, c >> 24);
    }
  return p;
}

std::uint32_t Grey(int level, int alpha = 255) {
  const auto v = static_cast<std::uint32_t>(level);
  return v | v << 8 | v << 16 | static_cast<std::uint32_t>(alpha) << 24;
}
std::uint32_t Colour(int n) {  // distinct colours for n up to 4096, never grey
  return static_cast<std::uint32_t>((n * 7 & 0xF) << 4 | (n >> 4 & 0xF) << 12 | ((n >> 8) + 1) << 20 | 3) |
         0xFF000000u;
}

TEST(PngReduceTest, EachLayoutExactlyWhenItHoldsThePixels) {
  struct Case {
    const char* name;
    int depth;
    std::function<std::uint32_t(int, int)> colour;
    int colourType, bitDepth, paletteEntries;
    bool transparency;
  };
  const Case cases[] = {
      {"black and white", 24, [](int x, int y) { return Grey((x + y) % 2 * 255); }, kPngGrey, 1, 0, false},
      {"grey on the 2-bit steps", 24, [](int x, int) { return Grey(x % 4 * 85); }, kPngGrey, 2, 0, false},
      {"grey on the 4-bit steps", 24, [](int x, int y) { return Grey((x + y) % 16 * 17); }, kPngGrey, 4, 0, false},
      {"every grey level", 24, [](int x, int y) { return Grey((x * 7 + y * 31) % 256); }, kPngGrey, 8, 0, false},
      {"three greys off the steps: a palette", 24, [](int x, int) { return Grey(x % 3 * 100); }, kPngPalette, 2, 3,
       false},
      {"two colours", 24, [](int x, int) { return Colour(x % 2); }, kPngPalette, 1, 2, false},
      {"four colours", 24, [](int x, int y) { return Colour((x + y) % 4); }, kPngPalette, 2, 4, false},
      {"sixteen colours", 24, [](int x, int y) { return Colour((x + 3 * y) % 16); }, kPngPalette, 4, 16, false},
      {"seventeen colours", 24, [](int x, int y) { return Colour((x + 3 * y) % 17); }, kPngPalette, 8, 17, false},
      {"256 colours", 24, [](int x, int y) { return Colour((x + 40 * y) % 256); }, kPngPalette, 8, 256, false},
      {"257 colours", 24, [](int x, int y) { return Colour((x + 40 * y) % 257); }, kPngRgb, 8, 0, false},
      {"opaque alpha dropped", 32, [](int x, int y) { return Colour(x + 40 * y); }, kPngRgb, 8, 0, false},
      {"some alpha kept", 32,
       [](int x, int y) { return (Colour(x + 40 * y) & 0xFFFFFF) | (x == 3 && y == 2 ? 0x80000000u : 0xFF000000u); },
       kPngRgba, 8, 0, false},
      {"opaque greys lose alpha", 32, [](int x, int) { return Grey(x % 2 * 255); }, kPngGrey, 1, 0, false},
      {"grey with alpha", 32, [](int x, int y) { return Grey(x * 6 % 256, (y * 9 + x) % 256); }, kPngGreyAlpha, 8, 0, false},
      {"few colours, one clear", 32,
       [](int x, int y) { return x == 0 && y == 0 ? 0u : Colour((x + y) % 5); }, kPngPalette, 4, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An odd width: the last byte of each packed row is partly filled. Large
    // enough for a palette's chunks to weigh little.
    const Picture p = Painted(151, 150, c.depth, c.colour);
    const PngLayout layout = SmallestLayout(testing::ViewOf(p));
    EXPECT_EQ(layout.colourType, c.colourType);
    EXPECT_EQ(layout.bitDepth, c.bitDepth);
    EXPECT_EQ(static_cast<int>(layout.palette.size()), c.paletteEntries);
    TempDir dir;
    ASSERT_EQ(EncodeSmaller(p, dir.File("a.png")), 1);
    const testing::PngChunks png = testing::ParsePng(testing::ReadBytes(dir.File("a.png")));
    EXPECT_EQ(png.colourType, c.colourType);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    EXPECT_EQ(png.palette.size(), static_cast<std::size_t>(c.paletteEntries) * 3);
    EXPECT_EQ(std::count(png.names.begin(), png.names.end(), "tRNS"), c.transparency ? 1 : 0);
    ExpectSamePixels(p, dir.File("a.png"));
  }
}

// 256 smooth colours in a 16 x 16 icon: the rows filter to almost nothing
// as RGB, while the palette alone would take 780 bytes.
TEST(PngReduceTest, ASmallPictureDropsAPaletteThatWeighsMore) {
  const Picture p = Painted(16, 16, 32, [](int x, int y) {
    return static_cast<std::uint32_t>(x * 16 | y * 16 << 8 | 128 << 16) | 0xFF000000u;
  });
  EXPECT_EQ(SmallestLayout(testing::ViewOf(p)).colourType, kPngPalette);
  TempDir dir;
  ASSERT_EQ(EncodeSmaller(p, dir.File("a.png")), 1);
  EXPECT_EQ(testing::ParsePng(testing::ReadBytes(dir.File("a.png"))).colourType, kPngRgb);
  EXPECT_LT(testing::ReadBytes(dir.File("a.png")).size(), 780u);
  ExpectSamePixels(p, dir.File("a.png"));
}

TEST(PngReduceTest, TinyAndTallPicturesKeepTheirPixels) {
  for (const auto& [width, height, depth] : {std::tuple{1, 1, 24}, {1, 1, 32}, {1, 300, 32}, {300, 1, 24}, {9, 7, 32}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    TempDir dir;
    const Picture p = testing::Pattern(width, height, depth);
    ASSERT_EQ(EncodeSmaller(p, dir.File("a.png")), 1);
    ExpectSamePixels(p, dir.File("a.png"));
  }
}

// An 8-bit grey source kept grey is reduced as the colour pictures are.
TEST(PngReduceTest, EightBitGreySourcesAreReducedToo) {
  constexpr int kWidth = 200, kHeight = 120;  // a palette's chunks weigh little
  struct Case {
    int channels;
    int colourType, bitDepth;
  };
  for (const Case& c : {Case{1, kPngGrey, 2}, Case{2, kPngPalette, 2}}) {
    SCOPED_TRACE(c.channels);
    const std::unique_ptr<DeepPicture> deep = CreateDeepPicture(kWidth, kHeight, c.channels, 8);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint16_t* p = deep->Row(y) + static_cast<std::ptrdiff_t>(x) * c.channels;
        p[0] = static_cast<std::uint16_t>((x + y) % 4 * 85 * 257);
        if (c.channels == 2) p[1] = static_cast<std::uint16_t>((x + y) % 4 == 1 ? 0 : 65535);
      }
    const DeepView view = deep->View();
    TempDir dir;
    OutputFileSink sink(dir.File("a.png"));
    EncodeRequest request{.pixels = {}, .settings = {.smallerFiles = true}, .sink = sink, .deep = &view};
    ASSERT_EQ(PngEncodeDeep(request), 1);
    ASSERT_TRUE(sink.Commit());
    const testing::PngChunks png = testing::ParsePng(testing::ReadBytes(dir.File("a.png")));
    EXPECT_EQ(png.colourType, c.colourType);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    const testing::Decoded d = testing::DecodePng(dir.File("a.png"), true);
    ASSERT_TRUE(d.ok);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int level = (x + y) % 4 * 85, alpha = c.channels == 2 && (x + y) % 4 == 1 ? 0 : 255;
        EXPECT_EQ(d.At(x, y)[0], level);
        EXPECT_EQ(d.At(x, y)[2], level);
        EXPECT_EQ(d.At(x, y)[3], alpha);
      }
  }
}

// The trial picks the filter that suits the picture, on sampled bands for
// one too large to try whole.
TEST(PngReduceTest, FilterChosenByTrial) {
  const auto noise = [](int n) { return static_cast<std::uint32_t>(n * 2654435761u >> 13); };
  struct Case {
    const char* name;
    std::function<std::uint32_t(int, int)> colour;
    std::vector<PngFilterStrategy> allowed;
  };
  const Case cases[] = {
      // Each row a ramp from its own random start: only the left neighbour predicts.
      {"ramps along rows", [&](int x, int y) { return (noise(y) + static_cast<std::uint32_t>(x) * 0x030201u) | 0xFF000000u; },
       {PngFilterStrategy::Sub}},
      // Random columns, each pixel the one above plus one: only the row above
      // predicts (the adaptive choice takes Up on every row but the first).
      {"ramps down columns", [&](int x, int y) { return (noise(x) + static_cast<std::uint32_t>(y) * 0x010101u) | 0xFF000000u; },
       {PngFilterStrategy::Up, PngFilterStrategy::Adaptive}},
  };
  for (const Case& c : cases)
    for (const auto& [width, height] : {std::pair{120, 80}, std::pair{1200, 400}}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      const Picture p = Painted(width, height, 24, c.colour);
      const PixelView view = testing::ViewOf(p);
      const PngLayout layout = SmallestLayout(view);
      ASSERT_EQ(layout.colourType, kPngRgb);
      const PngPacked packed = PackPngRows(view, layout, {});
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), packed.strategy), c.allowed.end())
          << static_cast<int>(packed.strategy);
      EXPECT_FALSE(packed.zlib.empty());
    }
}

TEST(PngReduceTest, ZopfliPacksSmallerAndGivesUpAtTheTimeCap) {
  if (!PngHasZopfli()) GTEST_SKIP() << "built without zopfli";
  TempDir dir;
  const Picture small = Painted(90, 60, 32, [](int x, int y) { return Grey((x * y) % 200, 255 - x); });
  ASSERT_EQ(EncodeSmaller(small, dir.File("normal.png")), 1);
  ASSERT_EQ(EncodeSmaller(small, dir.File("max.png"), {.smallestFiles = true}), 1);
  ExpectSamePixels(small, dir.File("max.png"));
  EXPECT_LT(testing::ReadBytes(dir.File("max.png")).size(), testing::ReadBytes(dir.File("normal.png")).size());

  // More than one part of data (quick to pack: every row the same); a clock
  // an hour on at every reading.
  const Picture large = Painted(600, 600, 24, [](int x, int) { return Colour(x); });
  const PixelView view = testing::ViewOf(large);
  const PngLayout layout = SmallestLayout(view);
  auto time = std::chrono::steady_clock::now();
  PngPackOptions options{.zopfli = true, .seconds = 60, .now = [&] { return time += std::chrono::hours(1); }};
  const PngPacked late = PackPngRows(view, layout, options);
  EXPECT_NE(late.note.find("zopfli stopped after 60 s"), std::string::npos) << late.note;
  const PngPacked normal = PackPngRows(view, layout, {});
  EXPECT_EQ(late.zlib, normal.zlib);
}

}  // namespace
}  // namespace rastello
