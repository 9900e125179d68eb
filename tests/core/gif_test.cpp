#include <gtest/gtest.h>

#include "core/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"

namespace rastello {
namespace {

using testing::EncodeGif;
using testing::GifFrameSpec;
using testing::PixelOf;
using testing::Samples;
using P = std::array<int, 4>;

// 0 black, 1 red, 2 green, 3 blue.
const std::vector<GifColorType> kColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

Samples Fill(int n, std::uint8_t index) { return Samples(static_cast<std::size_t>(n), index); }

// A 4 x 4 screen, background green:
// frame 0 paints it all red and is restored to the background afterwards;
// frame 1 paints the top-left 2 x 2 blue with one see-through pixel, and is
// restored to what was there before it;
// frame 2 paints pixel (3, 3) black.
std::vector<GifFrameSpec> ThreeFrames() {
  return {
      {.width = 4, .height = 4, .indices = Fill(16, 1), .disposal = DISPOSE_BACKGROUND, .delay = 5},
      {.width = 2, .height = 2, .indices = {3, 3, 3, 0}, .disposal = DISPOSE_PREVIOUS, .delay = 7, .transparent = 0},
      {.left = 3, .top = 3, .width = 1, .height = 1, .indices = {0}, .delay = 9},
  };
}

TEST(GifRead, EveryFrameComposedWithDisposals) {
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, EncodeGif(4, 4, kColours, 2, ThreeFrames())), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDecoderId(1), kIdGif);
  EXPECT_EQ(table.ImageFrameCount(1), 3);
  EXPECT_EQ(table.ImageDepth(1), 32);
  EXPECT_EQ(table.ImageOriginalDepth(1), 8);
  const auto image = table.Find(1);
  ASSERT_EQ(image->frames.size(), 3u);
  EXPECT_EQ(image->frameDelay, 50);
  EXPECT_EQ(image->frames[1].delay, 70);
  EXPECT_EQ(image->frames[2].delay, 90);

  const P red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, black{0, 0, 0, 255};
  // The image's pixels are the first frame's.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelOf(table, 1, x, y), red);
  // Frame 1 over the background frame 0 left behind; its see-through
  // pixel shows that background.
  EXPECT_EQ(PixelOf(table, 1, 0, 0, 1), blue);
  EXPECT_EQ(PixelOf(table, 1, 1, 1, 1), green);
  EXPECT_EQ(PixelOf(table, 1, 3, 3, 1), green);
  // Frame 1 undone before frame 2.
  EXPECT_EQ(PixelOf(table, 1, 0, 0, 2), green);
  EXPECT_EQ(PixelOf(table, 1, 3, 3, 2), black);
}

TEST(GifRead, CanvasStartsTransparentWhenTheFirstFrameSeesThrough) {
  ImageTable table;
  const std::vector<GifFrameSpec> frames = {{.left = 1, .width = 1, .height = 1, .indices = {1}, .transparent = 0}};
  ASSERT_NE(table.DecodeImageMemory(1, EncodeGif(3, 2, kColours, 2, frames)), 0);
  EXPECT_EQ(table.ImageFrameCount(1), 1);
  EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{0, 0, 0, 0}));
  EXPECT_EQ(PixelOf(table, 1, 1, 0), (P{0, 0, 255, 255}));
  // Without a transparent colour the screen's background shows, opaque.
  const std::vector<GifFrameSpec> opaque = {{.left = 1, .width = 1, .height = 1, .indices = {1}}};
  ASSERT_NE(table.DecodeImageMemory(1, EncodeGif(3, 2, kColours, 3, opaque)), 0);
  EXPECT_EQ(PixelOf(table, 1, 2, 1), (P{255, 0, 0, 255}));
}

TEST(GifRead, FrameOutsideTheScreenFailsOnlyThatFrame) {
  std::vector<GifFrameSpec> frames = ThreeFrames();
  frames[1].left = 3;  // 2 wide from column 3 of 4
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, EncodeGif(4, 4, kColours, 2, frames)), 0);
  const auto image = table.Find(1);
  ASSERT_EQ(image->frames.size(), 3u);
  EXPECT_TRUE(image->frames[0].bitmap);
  EXPECT_FALSE(image->frames[1].bitmap);
  EXPECT_EQ(PixelOf(table, 1, 3, 3, 2), (P{0, 0, 0, 255}));
  EXPECT_EQ(PixelOf(table, 1, 0, 0, 2), (P{0, 255, 0, 255}));

  // The first frame outside: the load fails.
  frames[0].top = 1;
  EXPECT_EQ(table.DecodeImageMemory(1, EncodeGif(4, 4, kColours, 2, frames)), 0);
  EXPECT_FALSE(table.IsImage(1));
}

TEST(GifBadInput, CutFilesFail) {
  Samples indices;
  for (int i = 0; i < 64 * 64; ++i) indices.push_back(static_cast<std::uint8_t>((i * 7919) % 4));
  const Samples file = EncodeGif(64, 64, kColours, 0, {{.width = 64, .height = 64, .indices = indices}});
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, file), 0);
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, testing::TwoThirds(file)), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Corrupt) << DescribeLastFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, Samples(file.begin(), file.begin() + 13)), 0);
  EXPECT_FALSE(table.IsImage(1));
}

}  // namespace
}  // namespace rastello
