#include <gtest/gtest.h>

#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"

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
  cases.push_back({"16-bit rgb",
                   {.width = 1, .height = 1, .bitDepth = 16, .rows = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}}, 24, 24,
                   {{0xFF, 0xAB, 0x12, 255}}});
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

}  // namespace
}  // namespace rastello
