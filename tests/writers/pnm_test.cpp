#include <gtest/gtest.h>

#include <cstring>

#include "core/failure.h"
#include "core/safe_output.h"
#include "support/temp_dir.h"
#include "writers/pnm.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::ToBytes;

TEST(PnmWriterTest, OnePixelPpmIsFourteenBytes) {
  TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 1, 1, 24, Rgb(200, 100, 50)), 0);
  ASSERT_EQ(WritePnm(table, dir.File("a.ppm"), 0), 1);
  EXPECT_EQ(ReadBytes(dir.File("a.ppm")), testing::Concat(ToBytes("P6\n1\n1\n255\n"), Bytes{200, 100, 50}));
}

TEST(PnmWriterTest, GreyRasterHasNoPaddingAndTopRowFirst) {
  TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 3, 2, 24, Rgb(10, 10, 10)), 0);
  auto dc = table.StartDrawing(1);
  dc->Plot(0, 0, Rgb(77, 77, 77));         // top-left, equal channels keep their value
  dc->Plot(2, 1, Rgb(255, 0, 0));          // weighted luma
  ASSERT_EQ(WritePnm(table, dir.File("a.pgm"), 1), 1);
  const Bytes out = ReadBytes(dir.File("a.pgm"));
  ASSERT_EQ(out.size(), 11u + 6u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 11), ToBytes("P5\n3\n2\n255\n"));
  EXPECT_EQ(Bytes(out.begin() + 11, out.end()), (Bytes{77, 10, 10, 10, 10, GreyOf(255, 0, 0)}));
  EXPECT_EQ(GreyOf(255, 0, 0), 76);
}

TEST(PnmWriterTest, ThirtyTwoBitPixelsKeepTheirColourWhateverTheAlpha) {
  TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 2, 1, 32, -1), 0);
  std::uint8_t* p = table.StartDrawing(1)->Address();
  const std::uint8_t px[8] = {1, 2, 3, 0, 4, 5, 6, 128};
  std::memcpy(p, px, 8);
  ASSERT_EQ(WritePnm(table, dir.File("a.ppm"), 0), 1);
  const Bytes out = ReadBytes(dir.File("a.ppm"));
  EXPECT_EQ(Bytes(out.end() - 6, out.end()), (Bytes{3, 2, 1, 6, 5, 4}));
}

// Larger than one piece of output (the raster goes out in pieces): every
// row in its place, top row first, for colour and grey.
TEST(PnmWriterTest, RastersLargerThanOnePieceKeepEveryRow) {
  TempDir dir;
  ImageTable table;
  constexpr int kWidth = 701, kHeight = 1600;
  ASSERT_NE(table.NewImage(1, kWidth, kHeight, 32, -1), 0);
  {
    auto dc = table.StartDrawing(1);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) dc->Plot(x, y, Rgb(x & 255, y & 255, (x + y) / 7 & 255), x % 5 * 60);
  }
  for (const int grey : {0, 1}) {
    ASSERT_EQ(WritePnm(table, dir.File("big.pnm"), grey), 1);
    Bytes want = ToBytes(std::string(grey ? "P5" : "P6") + "\n701\n1600\n255\n");
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int r = x & 255, g = y & 255, b = (x + y) / 7 & 255;
        if (grey)
          want.push_back(GreyOf(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)));
        else
          want.insert(want.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
      }
    EXPECT_EQ(ReadBytes(dir.File("big.pnm")), want) << grey;
  }
}

TEST(PnmWriterTest, FailuresLeaveNoFileAndKeepTheOldOne) {
  TempDir dir;
  ImageTable table;
  EXPECT_EQ(WritePnm(table, dir.File("none.ppm"), 0), 0);  // no working image
  EXPECT_TRUE(dir.List().empty());

  ASSERT_NE(table.NewImage(1, 4, 4, 24, 0), 0);
  testing::WriteBytes(dir.File("keep.ppm"), ToBytes("precious"));
  SetWriteBudgetForTesting(10);
  EXPECT_EQ(WritePnm(table, dir.File("keep.ppm"), 0), 0);
  SetWriteBudgetForTesting(-1);
  EXPECT_EQ(LastFailure().kind, FailureKind::Io);
  EXPECT_EQ(ReadBytes(dir.File("keep.ppm")), ToBytes("precious"));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.ppm"});

  // A folder where the file should go: the write fails, nothing is left.
  std::filesystem::create_directory(dir.File("folder.ppm"));
  EXPECT_EQ(WritePnm(table, dir.File("folder.ppm"), 0), 0);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"folder.ppm", "keep.ppm"}));
  EXPECT_EQ(WritePnm(table, dir.File("no/such/folder.ppm"), 0), 0);
}

}  // namespace
}  // namespace rastello
