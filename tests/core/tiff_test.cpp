#include <gtest/gtest.h>

#include "core/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::HandTiff;
using testing::PixelOf;
using testing::Samples;

// 2 x 2: red, green on top; blue, white below.
const Samples kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

TEST(TiffRead, WholeImageAsOpaqueBlueGreenRedAlpha) {
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, HandTiff(2, 2, kRgb)), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDecoderId(1), kIdTiff);
  EXPECT_EQ(table.ImageDepth(1), 32);
  EXPECT_EQ(table.ImageOriginalDepth(1), 24);
  using P = std::array<int, 4>;
  EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{0, 0, 255, 255}));
  EXPECT_EQ(PixelOf(table, 1, 1, 0), (P{0, 255, 0, 255}));
  EXPECT_EQ(PixelOf(table, 1, 0, 1), (P{255, 0, 0, 255}));
  EXPECT_EQ(PixelOf(table, 1, 1, 1), (P{255, 255, 255, 255}));
}

TEST(TiffRead, LzwWithAlphaKeepsAlpha) {
  testing::TempDir dir;
  Samples rgba;
  for (int i = 0; i < 40 * 20; ++i) rgba.insert(rgba.end(), {10, 20, 30, static_cast<std::uint8_t>(i % 256)});
  const Samples file = testing::LibTiff(dir.File("a.tif"), 40, 20, 4, rgba);
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageOriginalDepth(1), 32);
  // Alpha stays straight: colours come back whole wherever alpha is high
  // enough to carry them (within the library's rounding).
  for (int i : {200, 249, 255}) {
    const std::array<int, 4> p = PixelOf(table, 1, i % 40, i / 40);
    EXPECT_NEAR(p[0], 30, 1) << i;
    EXPECT_NEAR(p[1], 20, 1) << i;
    EXPECT_NEAR(p[2], 10, 1) << i;
    EXPECT_EQ(p[3], i);
  }

  // Cut off in the middle of its strips: the library cannot deliver it.
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, testing::TwoThirds(file)), 0);
  EXPECT_FALSE(table.IsImage(1));
}

TEST(TiffRead, OldJpegAndOldDeflateAreNotRecognised) {
  ImageTable table;
  for (int compression : {6, 32946}) {
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, HandTiff(2, 2, kRgb, compression)), 0) << compression;
    EXPECT_EQ(LastFailure().kind, FailureKind::NoDecoder) << compression;
  }
}

TEST(TiffRead, UndeliverableImageFailsRatherThanComingOutBlack) {
  ImageTable table;
  // The strip lies past the end of the file.
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, HandTiff(2, 2, kRgb, 1, 1000)), 0);
  EXPECT_FALSE(table.IsImage(1));
  EXPECT_NE(LastFailure().kind, FailureKind::None);
  // A compression the library has no codec for.
  EXPECT_EQ(table.DecodeImageMemory(1, HandTiff(2, 2, kRgb, 12345)), 0);
}

TEST(TiffRead, SizesBeyondAnImageAreRefusedBeforeReading) {
  ImageTable table;
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, HandTiff(40000, 1, kRgb)), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
}

}  // namespace
}  // namespace rastello
