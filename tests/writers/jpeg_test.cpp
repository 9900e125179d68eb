#include "writers/jpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/codec.h"
#include "core/image.h"
#include "core/safe_output.h"
#include "support/encode_call.h"
#include "writers/encode_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Picture;
using testing::TempDir;

int Encode(const Picture& p, const std::string& path, int quality, bool smallerFiles = false) {
  return testing::EncodeFile(JpegEncode24, path, testing::ViewOf(p), {.quality = quality, .smallerFiles = smallerFiles});
}

TEST(JpegWriterTest, QualityIsClampedAndScaled) {
  struct {
    int options, quality;
  } cases[] = {{0, 0}, {1, 10}, {5, 50}, {10, 100}, {11, 100}, {256 + 7, 100}, {256, 100}, {-3, 0}};
  for (const auto& c : cases) EXPECT_EQ(JpegLibraryQuality(c.options), c.quality) << c.options;

  // The tables in the file show the quality the library was given: 100
  // gives all ones; 0 is the library's coarsest (16 x 50 = 800 for the
  // first luminance entry, tables not forced to baseline).
  TempDir dir;
  Picture p = testing::Pattern(16, 16, 24);
  ASSERT_EQ(Encode(p, dir.File("best.jpg"), 10), 1);
  const auto best = testing::DecodeJpeg(testing::ReadBytes(dir.File("best.jpg")), 16, 16);
  ASSERT_TRUE(best.ok);
  EXPECT_EQ(best.luminanceTable, std::vector<int>(64, 1));
  ASSERT_EQ(Encode(p, dir.File("worst.jpg"), 0), 1);
  const auto worst = testing::DecodeJpeg(testing::ReadBytes(dir.File("worst.jpg")), 16, 16);
  ASSERT_TRUE(worst.ok);
  EXPECT_EQ(worst.luminanceTable[0], 800);
}

TEST(JpegWriterTest, ColoursAndOrientationSurvive) {
  // Top half red, bottom half blue, in a picture whose rows have padding.
  Picture p = testing::MakePicture(19, 16, 24);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 19; ++x) p.Set(x, y, y < 8 ? 0 : 255, 0, y < 8 ? 255 : 0);
  TempDir dir;
  ASSERT_EQ(Encode(p, dir.File("a.jpg"), 10), 1);
  const auto d = testing::DecodeJpeg(testing::ReadBytes(dir.File("a.jpg")), 19, 16);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, 19);
  ASSERT_EQ(d.height, 16);
  auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
  for (int x : {0, 9, 18}) {
    const std::uint8_t* top = d.At(x, 2);
    const std::uint8_t* bottom = d.At(x, 13);
    EXPECT_TRUE(near(top[0], 255) && near(top[1], 0) && near(top[2], 0)) << x;
    EXPECT_TRUE(near(bottom[0], 0) && near(bottom[1], 0) && near(bottom[2], 255)) << x;
  }
}

TEST(JpegWriterTest, TransparentPictureIsWhite) {
  TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 8, 8, 32, -1), 0);  // every byte 0
  for (int depth : {32, 24, 8}) {
    ASSERT_EQ(table.SaveImageFile(1, dir.File("a.jpg"), kIdJpeg, 7, depth), 1) << depth;
    const auto d = testing::DecodeJpeg(testing::ReadBytes(dir.File("a.jpg")), 8, 8);
    ASSERT_TRUE(d.ok);
    for (std::uint8_t v : d.pixels) ASSERT_GE(v, 250) << depth;
  }
}

// Smaller files: Huffman tables made for the picture, the same pixels.
TEST(JpegWriterTest, SmallerFilesKeepThePixels) {
  TempDir dir;
  testing::Picture p = testing::MakePicture(96, 64, 24);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) p.Set(x, y, x * 2, y * 3, (x * y) & 255, 255);
  for (const int quality : {3, 9}) {
    ASSERT_EQ(Encode(p, dir.File("plain.jpg"), quality), 1);
    ASSERT_EQ(Encode(p, dir.File("small.jpg"), quality, true), 1);
    const Bytes plainFile = testing::ReadBytes(dir.File("plain.jpg"));
    const Bytes smallFile = testing::ReadBytes(dir.File("small.jpg"));
    EXPECT_LT(smallFile.size(), plainFile.size()) << quality;
    const testing::DecodedJpeg plain = testing::DecodeJpeg(plainFile, 96, 64);
    const testing::DecodedJpeg small = testing::DecodeJpeg(smallFile, 96, 64);
    ASSERT_TRUE(plain.ok && small.ok);
    EXPECT_EQ(small.pixels, plain.pixels) << quality;
    EXPECT_EQ(small.luminanceTable, plain.luminanceTable) << "the quality is kept";
  }
}

// Target-size trials: the library's own quality in place of the 0-10 one,
// into memory, the same bytes as the file the entry writes.
TEST(JpegWriterTest, LibraryQualityTakesThePlaceOfTheQuality) {
  TempDir dir;
  const Picture p = testing::Pattern(16, 16, 24);
  const EncodeSettings trial{.quality = 0, .libraryQuality = 100};
  const Bytes bytes = testing::EncodeBytes(JpegEncode24, testing::ViewOf(p), trial);
  const auto d = testing::DecodeJpeg(bytes, 16, 16);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.luminanceTable, std::vector<int>(64, 1));
  ASSERT_EQ(testing::EncodeFile(JpegEncode24, dir.File("a.jpg"), testing::ViewOf(p), trial), 1);
  EXPECT_EQ(testing::ReadBytes(dir.File("a.jpg")), bytes);
  ASSERT_EQ(Encode(p, dir.File("b.jpg"), 10), 1);
  EXPECT_EQ(testing::ReadBytes(dir.File("b.jpg")), bytes) << "quality 10 is library quality 100";
}

TEST(JpegWriterTest, WriteFailuresLeaveNoFileAndKeepTheOldOne) {
  // Big enough for more than one 64 KiB output buffer.
  const Picture p = testing::Pattern(300, 200, 24);
  TempDir dir;
  ASSERT_EQ(Encode(p, dir.File("a.jpg"), 10), 1);
  ASSERT_GT(testing::ReadBytes(dir.File("a.jpg")).size(), 65536u);
  testing::ExpectFailedWritesKeepOldFile([&](const std::string& path) { return Encode(p, path, 10); });
}

}  // namespace
}  // namespace rastello
