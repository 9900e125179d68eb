#include <gtest/gtest.h>
#include <tiffio.h>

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

// Straight alpha arrives exactly, however the samples are laid out.
TEST(TiffRead, UnassociatedAlphaKeepsEveryColourSample) {
  const struct {
    const char* name;
    int width, height, compression;
    bool planar, tiled;
  } cases[] = {
      {"LZW strips", 53, 41, COMPRESSION_LZW, false, false},
      {"plain strips", 16, 15, COMPRESSION_NONE, false, false},
      {"planar strips", 16, 15, COMPRESSION_LZW, true, false},
      {"tiles", 53, 41, COMPRESSION_ADOBE_DEFLATE, false, true},
      {"planar tiles", 21, 17, COMPRESSION_NONE, true, true},
  };
  // Colours that premultiplying by a small alpha cannot keep.
  auto sample = [](int x, int y, int c) {
    return static_cast<std::uint8_t>(c == 3 ? (x * 7 + y * 3) % 12 : (x * 31 + y * 17 + c * 85) % 256);
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("a.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, c.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
    const int planes = c.planar ? 4 : 1, perPixel = c.planar ? 1 : 4;
    if (c.tiled) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
      Samples tile(static_cast<std::size_t>(16 * 16 * perPixel));
      for (int p = 0; p < planes; ++p)
        for (int ty = 0; ty < c.height; ty += 16)
          for (int tx = 0; tx < c.width; tx += 16) {
            for (int y = 0; y < 16; ++y)
              for (int x = 0; x < 16; ++x)
                for (int s = 0; s < perPixel; ++s)
                  tile[static_cast<std::size_t>((y * 16 + x) * perPixel + s)] = sample(tx + x, ty + y, c.planar ? p : s);
            TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                          static_cast<std::uint16_t>(p));
          }
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
      Samples row(static_cast<std::size_t>(c.width * perPixel));
      for (int p = 0; p < planes; ++p)
        for (int y = 0; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x)
            for (int s = 0; s < perPixel; ++s)
              row[static_cast<std::size_t>(x * perPixel + s)] = sample(x, y, c.planar ? p : s);
          TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p));
        }
    }
    TIFFClose(tiff);
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, testing::ReadBytes(path)), 0) << c.name << ": " << DescribeLastFailure();
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const std::array<int, 4> want = {sample(x, y, 2), sample(x, y, 1), sample(x, y, 0), sample(x, y, 3)};
        if (PixelOf(table, 1, x, y) != want && wrong++ < 3)
          ADD_FAILURE() << c.name << " at " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

}  // namespace
}  // namespace rastello
