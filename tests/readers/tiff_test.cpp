#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"
#include "support/tools.h"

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


// ---- Layouts the RGBA interface refuses --------------------------------------

struct Written {
  int bits, format, photometric, spp;
  bool planar = false, tiled = false;
  int compression = COMPRESSION_NONE;
  int extra = -1;  // extra sample kind of the last sample, -1 for none
};

// A 13 x 7 TIFF written by libtiff; sample(x, y, s) in 0..1.
Samples WriteTiff(const std::string& path, const Written& w, const std::function<double(int, int, int)>& sample) {
  constexpr int kWidth = 13, kHeight = 7;
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, w.spp);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, w.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, w.format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, w.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, w.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, w.compression);
  if (w.extra >= 0) {
    const std::uint16_t extra = static_cast<std::uint16_t>(w.extra);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const int perPixel = w.planar ? 1 : w.spp, planes = w.planar ? w.spp : 1;
  // JPEG wants strips of whole 8-row blocks.
  const int blockWidth = w.tiled ? 16 : kWidth, blockHeight = w.tiled ? 16 : w.compression == COMPRESSION_JPEG ? 8 : 3;
  if (w.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, blockHeight);
  }
  const std::size_t rowBytes = static_cast<std::size_t>((blockWidth * perPixel * w.bits + 7) / 8);
  Samples block(rowBytes * static_cast<std::size_t>(blockHeight));
  for (int p = 0; p < planes; ++p)
    for (int by = 0; by < kHeight; by += blockHeight) {
      std::fill(block.begin(), block.end(), 0);
      for (int y = 0; y < blockHeight && by + y < kHeight; ++y)
        for (int x = 0; x < blockWidth && x < kWidth; ++x)
          for (int k = 0; k < perPixel; ++k) {
            const double v = sample(x, by + y, w.planar ? p : k);
            std::uint8_t* row = block.data() + static_cast<std::size_t>(y) * rowBytes;
            const std::size_t index = static_cast<std::size_t>(x * perPixel + k);
            if (w.format == SAMPLEFORMAT_IEEEFP && w.bits == 32) {
              const float f = static_cast<float>(v);
              std::memcpy(row + index * 4, &f, 4);
            } else if (w.format == SAMPLEFORMAT_IEEEFP) {
              std::memcpy(row + index * 8, &v, 8);
            } else {
              const std::uint64_t max = (std::uint64_t{1} << w.bits) - 1;
              const std::uint64_t u = static_cast<std::uint64_t>(v * static_cast<double>(max) + 0.5);
              if (w.bits % 8 == 0) {
                std::memcpy(row + index * static_cast<std::size_t>(w.bits / 8), &u, static_cast<std::size_t>(w.bits / 8));
              } else {
                for (int b = 0; b < w.bits; ++b)
                  if (u >> (w.bits - 1 - b) & 1) {
                    const std::size_t bit = index * static_cast<std::size_t>(w.bits) + static_cast<std::size_t>(b);
                    row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> bit % 8);
                  }
              }
            }
          }
      if (w.tiled) {
        TIFFWriteTile(tiff, block.data(), 0, static_cast<std::uint32_t>(by), 0, static_cast<std::uint16_t>(p));
      } else {
        TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, static_cast<std::uint32_t>(by), static_cast<std::uint16_t>(p)),
                              block.data(), static_cast<tmsize_t>(rowBytes) * std::min(blockHeight, kHeight - by));
      }
    }
  TIFFClose(tiff);
  return testing::ReadBytes(path);
}

// Each picture against ImageMagick's (within rounding: 8-bit steps of each
// ink add up for CMYK), and the
// same file cut to two thirds fails instead of coming out partly black.
TEST(TiffRead, LayoutsBeyondTheRgbaInterfaceMatchAnIndependentDecoder) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  const auto ramp = [](int x, int y, int s) { return std::fmod((x * 7 + y * 11 + s * 29) / 97.0, 1.0); };
  const struct {
    const char* name;
    Written w;
  } cases[] = {
      {"grey 3-bit", {3, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1}},
      {"grey 12-bit LZW", {12, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, false, false, COMPRESSION_LZW}},
      {"grey 32-bit tiles", {32, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, false, true}},
      {"grey float", {32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1, false, false, COMPRESSION_ADOBE_DEFLATE}},
      {"grey double", {64, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1}},
      {"CMYK 16-bit", {16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, 4, false, false, COMPRESSION_LZW}},
      {"CMYK 16-bit planes in tiles", {16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, 4, true, true}},
      // Read by the RGBA interface as before; here to hold it to the same picture.
      {"CMYK JPEG", {8, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, 4, false, false, COMPRESSION_JPEG}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("a.tif");
    const Samples file = WriteTiff(path, c.w, ramp);
    const Samples want = testing::MagickRgba(path, dir);
    ASSERT_EQ(want.size(), 13u * 7 * 4) << c.name << ": no reference picture";
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, file), 0) << c.name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageOriginalDepth(1), c.w.spp * c.w.bits) << c.name;
    int wrong = 0;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const std::array<int, 4> p = PixelOf(table, 1, x, y);
        const std::uint8_t* rgb = want.data() + (y * 13 + x) * 4;
        const int slack = c.w.photometric == PHOTOMETRIC_SEPARATED ? 2 : 1;
        const bool near =
            std::abs(p[2] - rgb[0]) <= slack && std::abs(p[1] - rgb[1]) <= slack && std::abs(p[0] - rgb[2]) <= slack;
        if ((!near || p[3] != 255) && wrong++ < 3)
          ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << p[2] << " " << p[1] << " " << p[0] << " " << p[3]
                        << " against " << int{rgb[0]} << " " << int{rgb[1]} << " " << int{rgb[2]};
      }
    EXPECT_EQ(wrong, 0) << c.name;
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(2, testing::TwoThirds(file)), 0) << c.name;
    EXPECT_FALSE(table.IsImage(2)) << c.name;
  }
}

// Grey the reference tools get wrong (white as zero, 24-bit samples) or
// flatten (alpha): checked against the samples written.
TEST(TiffRead, GreyLayoutsTheReferenceToolsMisreadAgainstTheirSamples) {
  const auto ramp = [](int x, int y, int) { return std::fmod((x * 7 + y * 11) / 97.0, 1.0); };
  const struct {
    const char* name;
    Written w;
    bool inverted;
  } cases[] = {
      {"5-bit white is zero", {5, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE, 1}, true},
      {"24-bit", {24, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1}, false},
      {"24-bit planes", {24, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 2, true}, false},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const Samples file = WriteTiff(dir.File("a.tif"), c.w, ramp);
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, file), 0) << c.name << ": " << DescribeLastFailure();
    const double max = static_cast<double>((std::uint64_t{1} << c.w.bits) - 1);
    int wrong = 0;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const double stored = std::floor(ramp(x, y, 0) * max + 0.5) / max;
        const int grey = static_cast<int>(std::floor(stored * 255 + 0.5));
        const int want = c.inverted ? 255 - grey : grey;
        const std::array<int, 4> p = PixelOf(table, 1, x, y);
        if ((std::abs(p[0] - want) > 1 || p[0] != p[1] || p[1] != p[2] || p[3] != 255) && wrong++ < 3)
          ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << p[0] << " against " << want;
      }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

// Grey with alpha: premultiplied grey comes back straight.
TEST(TiffRead, GreyWithAlphaKeepsItsAlpha) {
  testing::TempDir dir;
  const auto sample = [](int x, int y, int s) { return s == 0 ? ((x + y) % 4) / 8.0 : ((x + y) % 4 + 4) / 8.0; };
  for (int extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
    const Samples file = WriteTiff(dir.File("a.tif"), {10, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 2, false, false,
                                                       COMPRESSION_NONE, extra}, sample);
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
    for (int x = 0; x < 4; ++x) {
      const int alpha = static_cast<int>(sample(x, 0, 1) * 255 + 0.5);
      const double grey = extra == EXTRASAMPLE_ASSOCALPHA ? sample(x, 0, 0) / sample(x, 0, 1) : sample(x, 0, 0);
      const std::array<int, 4> p = PixelOf(table, 1, x, 0);
      EXPECT_NEAR(p[0], grey * 255, 1.5) << extra << " " << x;
      EXPECT_EQ(p[0], p[2]);
      EXPECT_EQ(p[3], alpha) << extra << " " << x;
    }
  }
}

// Float grey out of range: 0..1 maps to black..white, the rest clamps.
TEST(TiffRead, FloatGreyOutsideZeroToOneClamps) {
  testing::TempDir dir;
  const double values[] = {-0.5, 0.0, 0.5, 1.0, 3.0, std::nan("")};
  const Samples file = WriteTiff(dir.File("a.tif"), {32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1},
                                 [&](int x, int, int) { return values[x % 6]; });
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
  const int want[] = {0, 0, 128, 255, 255, 0};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelOf(table, 1, x, 0)[1], want[x]) << x;
}

// Half floats, written as their bit patterns.
TEST(TiffRead, HalfFloatGrey) {
  const std::uint16_t halves[] = {0x0000, 0x3400, 0x3800, 0x3C00, 0x4000, 0xBC00, 0x0001, 0x3555, 0x7E00};
  const int want[] = {0, 64, 128, 255, 255, 0, 0, 85, 0};
  constexpr int kCount = sizeof halves / sizeof halves[0];
  testing::TempDir dir;
  const std::string path = dir.File("h.tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kCount);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  std::uint16_t row[kCount];
  std::memcpy(row, halves, sizeof row);
  TIFFWriteScanline(tiff, row, 0, 0);
  TIFFClose(tiff);
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, testing::ReadBytes(path)), 0) << DescribeLastFailure();
  for (int x = 0; x < kCount; ++x) EXPECT_EQ(PixelOf(table, 1, x, 0)[0], want[x]) << std::hex << halves[x];
}

}  // namespace
}  // namespace rastello
