#include <gtest/gtest.h>

#include "support/encoded_fixtures.h"
#include "convert/conversion_job.h"
#include "core/failure.h"
#include "core/image.h"
#include "readers/png.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::EncodePng;
using testing::PixelOf;
using testing::PngFixture;
using Bgra = std::array<int, 4>;

struct PngCase {
  const char* name;
  PngFixture fixture;
  int depth;
  int originalDepth;
  std::vector<Bgra> expect;  // top row first, left to right
};

class PngRead : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRead, DepthsAndPixels) {
  const PngCase& c = GetParam();
  ImageTable table;
  const testing::Samples file = EncodePng(c.fixture);
  ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDecoderId(1), kIdPng);
  EXPECT_EQ(table.ImageDepth(1), c.depth);
  EXPECT_EQ(table.ImageOriginalDepth(1), c.originalDepth);
  ASSERT_EQ(static_cast<int>(c.expect.size()), c.fixture.width * c.fixture.height);
  for (int y = 0; y < c.fixture.height; ++y)
    for (int x = 0; x < c.fixture.width; ++x)
      EXPECT_EQ(PixelOf(table, 1, x, y), c.expect[static_cast<std::size_t>(y * c.fixture.width + x)]) << x << "," << y;
}

std::vector<PngCase> Cases() {
  std::vector<PngCase> cases;
  cases.push_back({"rgb", {.width = 2, .height = 2, .rows = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3}}, 24, 24,
                   {{30, 20, 10, 255}, {60, 50, 40, 255}, {90, 80, 70, 255}, {3, 2, 1, 255}}});
  cases.push_back({"rgba",
                   {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_RGB_ALPHA, .rows = {1, 2, 3, 4, 5, 6, 7, 0}},
                   32, 32, {{3, 2, 1, 4}, {7, 6, 5, 0}}});
  cases.push_back({"palette with transparency",
                   {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_PALETTE, .rows = {0, 1},
                    .palette = {{200, 100, 50}, {1, 2, 3}}, .paletteAlpha = {0}},
                   32, 32, {{50, 100, 200, 0}, {3, 2, 1, 255}}});
  cases.push_back({"4-bit palette",
                   {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_PALETTE, .bitDepth = 4, .rows = {0x10},
                    .palette = {{9, 8, 7}, {200, 100, 50}}},
                   24, 4, {{50, 100, 200, 255}, {7, 8, 9, 255}}});
  cases.push_back({"opaque grey", {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .rows = {77, 255}}, 24,
                   8, {{77, 77, 77, 255}, {255, 255, 255, 255}}});
  cases.push_back({"1-bit grey", {.width = 3, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .bitDepth = 1,
                                  .rows = {0xA0}},
                   24, 1, {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}});
  cases.push_back({"grey with colour key",
                   {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .rows = {5, 6}, .greyKey = true,
                    .key = {0, 0, 0, 0, 5}},
                   32, 8, {{5, 5, 5, 0}, {6, 6, 6, 255}}});
  cases.push_back({"grey with alpha",
                   {.width = 1, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = {40, 128}}, 32, 8,
                   {{40, 40, 40, 128}}});
  // Rounded to the nearest level, not cut: 0xFF00 is nearer 0xFE than 0xFF.
  cases.push_back({"16-bit rgb",
                   {.width = 1, .height = 1, .bitDepth = 16, .rows = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}}, 24, 24,
                   {{0xFE, 0xAB, 0x12, 255}}});
  // Every pixel distinct, so a pass landing on the wrong row shows.
  PngCase interlaced{"interlaced", {.width = 9, .height = 9, .interlaced = true}, 24, 24, {}};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      interlaced.fixture.rows.insert(interlaced.fixture.rows.end(), {static_cast<std::uint8_t>(x * 20),
                                                               static_cast<std::uint8_t>(y * 20), 7});
      interlaced.expect.push_back({7, y * 20, x * 20, 255});
    }
  cases.push_back(interlaced);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Png, PngRead, ::testing::ValuesIn(Cases()), [](const auto& param) {
  std::string name = param.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

PngFixture Noise(int width, int height) {
  PngFixture fixture{.width = width, .height = height};
  std::uint32_t seed = 12345;
  for (int i = 0; i < width * height * 3; ++i) {
    seed = seed * 1103515245 + 12345;
    fixture.rows.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  return fixture;
}

TEST(PngBadInput, CutOrDamagedFilesFail) {
  const testing::Samples file = EncodePng(Noise(64, 64));
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, file), 0);

  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, testing::TwoThirds(file)), 0);
  EXPECT_FALSE(table.IsImage(1));
  EXPECT_NE(LastFailure().kind, FailureKind::None);

  // A header chunk whose checksum does not match.
  testing::Samples damaged = file;
  damaged[20] ^= 0x01;
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, damaged), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Corrupt) << DescribeLastFailure();

  // The signature alone, and every prefix of the header.
  for (std::size_t n : {8u, 16u, 33u}) {
    EXPECT_EQ(table.DecodeImageMemory(1, testing::Samples(file.begin(), file.begin() + n)), 0) << n;
  }
}

// Some tools leave PNGs whose last chunk is cut off: every row is there, so
// the picture loads (by either path) with a warning; a cut in the picture
// data still fails.
TEST(PngBadInput, EndCutAfterThePictureLoadsWithAWarning) {
  // Large enough for libpng to keep zlib's full window, which the fast path needs.
  const testing::Samples whole = EncodePng(Noise(160, 120));
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, whole), 0);
  ASSERT_TRUE(LastPngDecodeWasFast());
  const testing::Samples pixels = table.Find(1)->bitmap ? testing::Samples(table.Find(1)->bitmap->data.get(),
      table.Find(1)->bitmap->data.get() + table.Find(1)->bitmap->ByteSize()) : testing::Samples();
  EXPECT_TRUE(table.Find(1)->facts.loadWarning.empty());
  const struct {
    std::size_t cut;  // bytes taken off the end
    bool loads;
  } cases[] = {{1, true}, {4, true}, {8, true}, {11, true}, {12, true},  // IEND cut, or missing
               {13, false}, {16, false}, {40, false}};                    // the last IDAT cut
  for (const auto& c : cases) {
    const testing::Samples file(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(c.cut));
    for (const bool fast : {true, false}) {
      SetPngFastPathForTesting(fast);
      ClearFailure();
      const bool loaded = table.DecodeImageMemory(1, file) != 0;
      SetPngFastPathForTesting(true);
      EXPECT_EQ(loaded, c.loads) << c.cut << (fast ? " fast" : " libpng") << ": " << DescribeLastFailure();
      if (!loaded) {
        EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << c.cut;
        continue;
      }
      EXPECT_EQ(LastPngDecodeWasFast(), fast) << c.cut;
      const auto image = table.Find(1);
      EXPECT_EQ(testing::Samples(image->bitmap->data.get(), image->bitmap->data.get() + image->bitmap->ByteSize()),
                pixels) << c.cut;
      EXPECT_NE(image->facts.loadWarning.find(c.cut == 12 ? "without its IEND chunk" : "after the picture data"),
                std::string::npos)
          << image->facts.loadWarning;
    }
  }
}

// The warning reaches the row's report; the output is written.
TEST(PngBadInput, CutEndWarningReachesTheReport) {
  testing::TempDir dir;
  const testing::Samples whole = EncodePng(Noise(8, 8));
  testing::WriteBytes(dir.File("cut.png"), testing::Samples(whole.begin(), whole.end() - 5));
  struct Naming final : RowNaming {
    std::string EarlierOutput(std::int64_t, const std::string&, const OutputStem&) override { return {}; }
    void InTurn(std::int64_t, const std::function<void(RunNames&)>& naming) override { naming(names); }
    RunNames names;
  } naming;
  JobOptions options;
  options.format = OutputFormat::Ppm;
  options.destination = dir.File("") + "/";
  RowRequest request;
  request.source = dir.File("cut.png");
  request.destination = options.destination;
  ImageTable table;
  const RowResult result = ConvertRow(table, ApplyTagConditions(options), request, naming);
  EXPECT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_NE(result.warning.find("PNG: the file is cut off"), std::string::npos) << result.warning;
  EXPECT_TRUE(std::filesystem::exists(result.outputPath));
}

}  // namespace
}  // namespace rastello
