#include <gtest/gtest.h>

#include <cstdlib>

#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"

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

}  // namespace
}  // namespace rastello
