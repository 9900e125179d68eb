#include <gtest/gtest.h>

#include <cstdlib>

#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"
#include "readers/jpeg.h"

namespace rastello {
namespace {

using testing::EncodeJpeg;
using testing::PixelOf;
using testing::Samples;

Samples Filled(int width, int height, std::initializer_list<std::uint8_t> pixel) {
  Samples s;
  for (int i = 0; i < width * height; ++i) s.insert(s.end(), pixel);
  return s;
}

void ExpectNear(std::array<int, 4> got, std::array<int, 3> bgr, int tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_LE(std::abs(got[static_cast<std::size_t>(i)] - bgr[static_cast<std::size_t>(i)]), tolerance) << i;
}

TEST(JpegRead, GreyBecomesRgb) {
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg(16, 16, 1, JCS_GRAYSCALE, Filled(16, 16, {100}))), 0);
  EXPECT_EQ(table.ImageDecoderId(1), kIdJpeg);
  EXPECT_EQ(table.ImageDepth(1), 24);
  EXPECT_EQ(table.ImageOriginalDepth(1), 24);
  ExpectNear(PixelOf(table, 1, 5, 5), {100, 100, 100}, 1);
}

TEST(JpegRead, ColourRowsLandBottomUpInBlueGreenRed) {
  // Top half red, bottom half blue.
  Samples rgb = Filled(16, 8, {250, 10, 10});
  const Samples bottom = Filled(16, 8, {10, 10, 250});
  rgb.insert(rgb.end(), bottom.begin(), bottom.end());
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg(16, 16, 3, JCS_RGB, rgb)), 0);
  ExpectNear(PixelOf(table, 1, 3, 2), {10, 10, 250}, 6);
  ExpectNear(PixelOf(table, 1, 3, 13), {250, 10, 10}, 6);
}

TEST(JpegRead, CmykUsesBlackAsTheScale) {
  struct Case {
    std::uint8_t c, m, y, k;
    std::array<int, 3> bgr;
  };
  for (const Case& t : {Case{255, 128, 0, 255, {0, 128, 255}}, Case{255, 128, 0, 0, {0, 0, 0}},
                        Case{200, 100, 50, 128, {25, 50, 100}}}) {
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg(16, 16, 4, JCS_CMYK, Filled(16, 16, {t.c, t.m, t.y, t.k}))), 0)
        << DescribeLastFailure();
    EXPECT_EQ(table.ImageDepth(1), 24);
    EXPECT_EQ(table.ImageOriginalDepth(1), 32);
    ExpectNear(PixelOf(table, 1, 7, 7), t.bgr, 2);
  }
}

Samples NoiseRgb(int width, int height) {
  Samples s;
  std::uint32_t seed = 99;
  for (int i = 0; i < width * height * 3; ++i) {
    seed = seed * 1103515245 + 12345;
    s.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  return s;
}

TEST(JpegBadInput, CutFilesFailInsteadOfComingOutGrey) {
  ImageTable table;
  for (bool progressive : {false, true}) {
    const Samples file = EncodeJpeg(64, 64, 3, JCS_RGB, NoiseRgb(64, 64), 90, progressive);
    ASSERT_NE(table.DecodeImageMemory(1, file), 0);
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, testing::TwoThirds(file)), 0) << progressive;
    EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << DescribeLastFailure();
    EXPECT_FALSE(table.IsImage(1));
    // The same cut with an end marker after it: the data still ends early.
    Samples ended = testing::TwoThirds(file);
    ended.insert(ended.end(), {0xFF, 0xD9});
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, ended), 0) << progressive;
    EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << DescribeLastFailure();
  }
}

TEST(JpegBadInput, HeadersTheLibraryCannotReadAreRefused) {
  const Samples file = EncodeJpeg(8, 8, 3, JCS_RGB, NoiseRgb(8, 8));
  ImageTable table;
  for (std::size_t n : {2u, 3u, 20u, 100u}) {
    EXPECT_EQ(table.DecodeImageMemory(1, Samples(file.begin(), file.begin() + n)), 0) << n;
  }
}

TEST(JpegScaled, TakesTheStrongestReductionThatKeepsTheLongerSide) {
  struct Case {
    int width, height, least, outWidth, outHeight;
  };
  const Samples noise = NoiseRgb(400, 300);
  const Samples file = EncodeJpeg(400, 300, 3, JCS_RGB, noise, 90);
  for (const Case& c : {Case{400, 300, 40, 50, 38}, Case{400, 300, 60, 100, 75}, Case{400, 300, 150, 200, 150},
                        Case{400, 300, 300, 400, 300}, Case{400, 300, 5000, 400, 300}}) {
    const ScaledJpeg scaled = DecodeJpegScaled(file, c.least);
    ASSERT_TRUE(scaled.bitmap) << c.least << DescribeLastFailure();
    EXPECT_EQ(scaled.bitmap->width, c.outWidth) << c.least;
    EXPECT_EQ(scaled.bitmap->height, c.outHeight) << c.least;
    EXPECT_EQ(scaled.fullWidth, 400);
    EXPECT_EQ(scaled.fullHeight, 300);
  }
  // The header alone: sizes and kind, no pixels.
  const ScaledJpeg header = DecodeJpegScaled(EncodeJpeg(64, 32, 1, JCS_GRAYSCALE, Filled(64, 32, {9}), 90, true), 0);
  EXPECT_FALSE(header.bitmap);
  EXPECT_EQ(header.fullWidth, 64);
  EXPECT_EQ(header.components, 1);
  EXPECT_TRUE(header.progressive);
}

TEST(JpegScaled, ColoursCmykAndBrokenFiles) {
  // Red on top, blue below, reduced to 1/8: still red on top (rows bottom-up).
  Samples rgb = Filled(64, 32, {250, 10, 10});
  const Samples bottom = Filled(64, 32, {10, 10, 250});
  rgb.insert(rgb.end(), bottom.begin(), bottom.end());
  ScaledJpeg scaled = DecodeJpegScaled(EncodeJpeg(64, 64, 3, JCS_RGB, rgb), 8);
  ASSERT_TRUE(scaled.bitmap);
  ASSERT_EQ(scaled.bitmap->width, 8);
  EXPECT_NEAR(scaled.bitmap->Row(7)[2], 250, 12);  // top row's red
  EXPECT_NEAR(scaled.bitmap->Row(0)[0], 250, 12);  // bottom row's blue
  scaled = DecodeJpegScaled(EncodeJpeg(32, 32, 4, JCS_CMYK, Filled(32, 32, {255, 128, 0, 255})), 4);
  ASSERT_TRUE(scaled.bitmap);
  EXPECT_EQ(scaled.components, 4);
  EXPECT_NEAR(scaled.bitmap->Row(2)[2], 255, 4);
  const Samples file = EncodeJpeg(64, 64, 3, JCS_RGB, NoiseRgb(64, 64), 90);
  for (const Samples& broken : {testing::TwoThirds(file), Samples(file.begin(), file.begin() + 20), Samples{1, 2, 3}}) {
    ClearFailure();
    EXPECT_FALSE(DecodeJpegScaled(broken, 8).bitmap);
    EXPECT_NE(LastFailure().kind, FailureKind::None);
  }
}

}  // namespace
}  // namespace rastello
