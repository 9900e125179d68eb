#include "writers/qoi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/failure.h"
#include "core/safe_output.h"
#include "readers/qoi.h"
#include "support/encode_call.h"
#include "support/qoi_fixtures.h"
#include "support/temp_dir.h"
#include "writers/qoi.h"

namespace rastello {
namespace {

using testing::Bytes;
using namespace qoi_fixtures;

TEST(QoiWrite, RunsStopAt62) {
  // 100 black pixels then white: black equals the start pixel, so the file
  // opens with RUN 62, RUN 38, then white as a DIFF of -1 each way.
  Rows rows = MakeRows(101, 1, 3, [](int x, int) { return x < 100 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; });
  Bytes want = HeaderOnly(101, 1, 3);
  want.insert(want.end(), {0xFD, 0xE5, 0x55, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(EncodeRows(rows), want);
}

TEST(QoiWrite, ChunkChoiceAtTheRangeLimits) {
  // The first pixel (100, 100, 100) is an RGB chunk; the second one's chunk
  // is the case.
  struct Case {
    Rgba second;
    Bytes chunk;
  };
  const Case cases[] = {
      {{98, 101, 99, 255}, {0x4D}},                      // DIFF at -2 / +1 / -1
      {{102, 100, 100, 255}, {0xA0, 0xA8}},              // dr 2 leaves DIFF
      {{68, 68, 68, 255}, {0x80, 0x88}},                 // dg -32
      {{131, 131, 131, 255}, {0xBF, 0x88}},              // dg 31
      {{67, 67, 67, 255}, {0xFE, 67, 67, 67}},           // dg -33
      {{132, 132, 132, 255}, {0xFE, 132, 132, 132}},     // dg 32
      {{107, 100, 92, 255}, {0xA0, 0xF0}},               // dr-dg 7, db-dg -8
      {{108, 100, 100, 255}, {0xFE, 108, 100, 100}},     // dr-dg 8
      {{100, 100, 91, 255}, {0xFE, 100, 100, 91}},       // db-dg -9
      {{100, 100, 100, 254}, {0xFF, 100, 100, 100, 254}},  // alpha differs
      {{100, 100, 100, 255}, {0xC0}},                    // equal: a run, flushed at the end
  };
  for (const Case& c : cases) {
    const Rows rows = MakeRows(2, 1, 4, [&](int x, int) { return x == 0 ? Rgba{100, 100, 100, 255} : c.second; });
    Bytes want = HeaderOnly(2, 1, 4);
    want.insert(want.end(), {0xFE, 100, 100, 100});
    want.insert(want.end(), c.chunk.begin(), c.chunk.end());
    want.insert(want.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(EncodeRows(rows), want) << c.second[0] << "," << c.second[1] << "," << c.second[2];
  }
  // A pixel seen before comes back as INDEX, before any other choice.
  const Rgba seq[] = {{100, 100, 100, 255}, {101, 100, 100, 255}, {100, 100, 100, 255}};
  const Rows rows = MakeRows(3, 1, 3, [&](int x, int) { return seq[x]; });
  Bytes want = HeaderOnly(3, 1, 3);
  want.insert(want.end(), {0xFE, 100, 100, 100, 0x7A, (100 * 3 + 100 * 5 + 100 * 7 + 255 * 11) % 64, 0, 0, 0, 0,
                           0, 0, 0, 1});
  EXPECT_EQ(EncodeRows(rows), want);
}

TEST(QoiWrite, RunReachingTheLastPixelIsWrittenWithPaddedRows) {
  for (int bpp : {3, 4}) {
    Rows rows = MakeRows(3, 2, bpp, [](int, int) { return Rgba{7, 7, 7, 255}; });
    Bytes want = HeaderOnly(3, 2, bpp);
    // LUMA dg 7, then the five repeats as one run.
    want.insert(want.end(), {0x80 | 39, 0x88, 0xC0 | 4, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(EncodeRows(rows), want) << bpp;
  }
}

TEST(QoiWrite, SameBytesAsTheIndependentEncoder) {
  struct Case {
    int width, height, bpp;
  };
  for (const Case c : {Case{1, 1, 3}, Case{7, 5, 3}, Case{130, 3, 3}, Case{33, 9, 4}, Case{5, 31, 4}}) {
    const Rows rows = MakeRows(c.width, c.height, c.bpp, Busy);
    const Bytes want = IndependentEncode(TopDown(c.width, c.height, c.bpp == 4, Busy),
                                       static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                                       c.bpp);
    EXPECT_EQ(EncodeRows(rows), want) << c.width << "x" << c.height << "x" << c.bpp;
  }
}

// Pictures larger than one piece of output: a run crosses the border of
// the first two pieces, the file and the memory form agree byte for byte.
TEST(QoiWrite, LargePicturesGoOutInPiecesWithTheSameBytes) {
  const PixelFn banded = [](int x, int y) { return y >= 95 && y < 140 ? Rgba{7, 8, 9, 255} : Busy(x, y); };
  testing::TempDir dir;
  for (const int bpp : {3, 4}) {
    const Rows rows = MakeRows(2001, 330, bpp, banded);
    const Bytes want = IndependentEncode(TopDown(rows.width, rows.height, bpp == 4, banded), 2001, 330, bpp);
    EXPECT_EQ(EncodeRows(rows), want) << bpp;
    const std::string path = dir.File("large.qoi");
    const PixelView view{.data = rows.bytes.data(),
                         .width = rows.width,
                         .height = rows.height,
                         .pitch = rows.pitch,
                         .bytesPerPixel = bpp};
    ASSERT_EQ(testing::EncodeFile(QoiEncode, path, view, {.depth = bpp * 8}), 1);
    EXPECT_EQ(testing::ReadBytes(path), want) << bpp;
  }
}

TEST(QoiWrite, TwentyFourBitSourcesNeverWriteAlpha) {
  const Rows rows = MakeRows(40, 12, 3, Busy);
  const Bytes file = EncodeRows(rows);
  ASSERT_GT(file.size(), 22u);
  EXPECT_EQ(file[12], 3);
  const ChunkCounts n = CountChunks(file);
  EXPECT_EQ(n.rgba, 0);
  EXPECT_GT(n.rgb, 0);
  EXPECT_GT(n.index + n.diff + n.luma + n.run, 0);
  const ChunkCounts withAlpha = CountChunks(EncodeRows(MakeRows(40, 12, 4, Busy)));
  EXPECT_GT(withAlpha.rgba, 0);
}

// The picture goes through SaveImageFile and comes back through the
// registry: row order and alpha survive.
TEST(QoiWrite, RoundTripThroughSaveAndLoad) {
  testing::TempDir dir;
  for (int depth : {24, 32})
    for (int width : {1, 3, 5, 7, 64}) {
      ImageTable table;
      ASSERT_NE(table.NewImage(1, width, 6, depth, 0), 0);
      {
        std::optional<DrawingContext> dc = table.StartDrawing(1);
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < width; ++x) {
            const Rgba c = Busy(x, y);
            std::uint8_t* p = dc->PixelAt(x, y);
            p[0] = static_cast<std::uint8_t>(c[2]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(c[0]);
            if (depth == 32) p[3] = static_cast<std::uint8_t>(c[3]);
          }
      }
      const std::string path = dir.File("round.qoi");
      ASSERT_EQ(table.SaveImageFile(1, path, kIdQoi, 0, depth), 1);
      const Bytes file = testing::ReadBytes(path);
      EXPECT_EQ(file[12], depth / 8);
      ImageTable back;
      ASSERT_NE(back.LoadImageFile(1, path), 0);
      ExpectPicture(back, width, 6, depth == 32, Busy);
    }
}

TEST(QoiWrite, TwentyFourBitPictureAskedForDepth32KeepsThreeChannels) {
  // Width 1 too: its 24-bit rows are as long as 32-bit rows would be.
  testing::TempDir dir;
  for (int width : {1, 2, 5}) {
    ImageTable table;
    ASSERT_NE(table.NewImage(1, width, 3, 24, Rgb(9, 80, 200)), 0);
    const std::string path = dir.File("asked32.qoi");
    ASSERT_EQ(table.SaveImageFile(1, path, kIdQoi, 0, 32), 1);
    const Bytes file = testing::ReadBytes(path);
    EXPECT_EQ(file[12], 3);
    ImageTable back;
    ASSERT_NE(back.LoadImageFile(1, path), 0);
    ExpectPicture(back, width, 3, false, [](int, int) { return Rgba{9, 80, 200, 255}; });
  }
}

TEST(QoiWrite, ThirtyTwoBitPictureAtPaletteDepthsIsRefused) {
  testing::TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 4, 4, 32, 0), 0);
  for (int depth : {1, 4, 8}) {
    EXPECT_EQ(table.SaveImageFile(1, dir.File("p.qoi"), kIdQoi, 0, depth), 0) << depth;
    EXPECT_EQ(LastFailure().kind, FailureKind::NoEncoder);
  }
  EXPECT_TRUE(dir.List().empty());
}

TEST(QoiWrite, FailedWriteLeavesNoFileAndKeepsTheOldOne) {
  testing::TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 20, 20, 32, Rgb(1, 2, 3)), 0);
  const std::string path = dir.File("out.qoi");
  testing::WriteBytes(path, {'o', 'l', 'd'});
  SetWriteBudgetForTesting(10);
  EXPECT_EQ(table.SaveImageFile(1, path, kIdQoi, 0, 32), 0);
  SetWriteBudgetForTesting(-1);
  EXPECT_EQ(LastFailure().kind, FailureKind::Io);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out.qoi"});
  EXPECT_EQ(testing::ReadBytes(path), (Bytes{'o', 'l', 'd'}));
}

TEST(QoiWrite, RefusesImpossibleSizesAndDepths) {
  const std::uint8_t pixel[4] = {};
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 0, 1, 4, kRowsBottomUp, 4).empty());
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 1, 0, 4, kRowsBottomUp, 4).empty());
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 1, 1, 4, kRowsBottomUp, 2).empty());
  // height must stay below 2^34 / width
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 0x40000, 0x10000, 4, kRowsBottomUp, 4).empty());
  testing::TempDir dir;
  const PixelView one{.data = pixel, .width = 1, .height = 1, .pitch = 4, .bytesPerPixel = 4};
  EXPECT_EQ(testing::EncodeFile(QoiEncode, dir.File("x.qoi"), one, {.depth = 16}), 0);
  EXPECT_TRUE(dir.List().empty());
}


}  // namespace
}  // namespace rastello
