// TIFF and JPEG 2000 sources of more than 8 bits a channel, read as deep
// pictures when the load asks for them; and what they give without asking.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;

std::vector<int> SamplesOf(const DeepPicture& deep) {
  std::vector<int> samples;
  for (int y = 0; y < deep.height; ++y)
    for (std::int64_t i = 0; i < deep.RowSamples(); ++i) samples.push_back(deep.Row(y)[i]);
  return samples;
}

std::shared_ptr<const Image> Decode(ImageTable& table, const Bytes& bytes, bool deep = true) {
  const DeepSamplesScope scope(deep);
  ClearFailure();
  if (!table.DecodeImageMemory(1, bytes)) return nullptr;
  return table.Find(1);
}

struct TiffLayout {
  int spp = 1, bits = 16, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
  int extra = -1;  // the extra sample's kind, -1 for no tag
  bool planar = false, tiled = false;
  int compression = COMPRESSION_NONE;
};

constexpr int kWidth = 13, kHeight = 7;  // tiles of 16 overhang both sides

// Stored samples (raw bit patterns of `bits` each, pixel by pixel, top row
// first) written by libtiff.
Bytes WriteTiff(const std::string& path, const TiffLayout& t, const std::vector<std::uint64_t>& raw) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, t.spp);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, t.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, t.format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, t.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, t.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, t.compression);
  if (t.extra >= 0) {
    const std::uint16_t extra = static_cast<std::uint16_t>(t.extra);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const int blockWidth = t.tiled ? 16 : kWidth, blockHeight = t.tiled ? 16 : 3;
  if (t.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, blockHeight);
  }
  const int perPixel = t.planar ? 1 : t.spp, planes = t.planar ? t.spp : 1;
  const std::size_t rowBytes = static_cast<std::size_t>((blockWidth * perPixel * t.bits + 7) / 8);
  Bytes block(rowBytes * static_cast<std::size_t>(blockHeight));
  for (int p = 0; p < planes; ++p)
    for (int by = 0; by < kHeight; by += blockHeight) {
      std::fill(block.begin(), block.end(), 0);
      for (int y = 0; y < blockHeight && by + y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          for (int k = 0; k < perPixel; ++k) {
            const std::uint64_t v = raw[static_cast<std::size_t>(((by + y) * kWidth + x) * t.spp + (t.planar ? p : k))];
            std::uint8_t* row = block.data() + static_cast<std::size_t>(y) * rowBytes;
            const std::size_t index = static_cast<std::size_t>(x * perPixel + k);
            if (t.bits % 8 == 0) {
              // Whole bytes in the machine's order: libtiff swaps them for the file.
              std::memcpy(row + index * static_cast<std::size_t>(t.bits / 8), &v, static_cast<std::size_t>(t.bits / 8));
            } else {
              for (int b = 0; b < t.bits; ++b)
                if (v >> (t.bits - 1 - b) & 1) {
                  const std::size_t bit = index * static_cast<std::size_t>(t.bits) + static_cast<std::size_t>(b);
                  row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> bit % 8);
                }
            }
          }
      if (t.tiled) {
        TIFFWriteTile(tiff, block.data(), 0, static_cast<std::uint32_t>(by), 0, static_cast<std::uint16_t>(p));
      } else {
        TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, static_cast<std::uint32_t>(by), static_cast<std::uint16_t>(p)),
                              block.data(), static_cast<tmsize_t>(rowBytes) * std::min(blockHeight, kHeight - by));
      }
    }
  TIFFClose(tiff);
  return testing::ReadBytes(path);
}

std::vector<std::uint64_t> RawLevels(std::size_t count, int bits) {
  std::vector<std::uint64_t> raw;
  std::uint32_t v = 4321;
  for (std::size_t i = 0; i < count; ++i) {
    v = v * 1103515245 + 12345;
    const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
    raw.push_back(i == 0 ? 0 : i == 1 ? top : (std::uint64_t{v} << 16 ^ v) & top);
  }
  return raw;
}

std::uint64_t FloatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(DeepTiffRead, SamplesOfMoreThanEightBitsStayDeep) {
  struct Case {
    const char* name;
    TiffLayout layout;
    int channels;
  };
  const Case cases[] = {
      {"grey", {}, 1},
      {"grey + alpha", {.spp = 2, .extra = EXTRASAMPLE_UNASSALPHA}, 2},
      {"rgb", {.spp = 3, .photometric = PHOTOMETRIC_RGB}, 3},
      {"rgba", {.spp = 4, .photometric = PHOTOMETRIC_RGB, .extra = EXTRASAMPLE_UNASSALPHA}, 4},
      {"rgb planar, deflate", {.spp = 3, .photometric = PHOTOMETRIC_RGB, .planar = true, .compression = COMPRESSION_ADOBE_DEFLATE}, 3},
      {"rgba planar tiled", {.spp = 4, .photometric = PHOTOMETRIC_RGB, .extra = EXTRASAMPLE_UNASSALPHA, .planar = true, .tiled = true}, 4},
      {"grey + alpha tiled, lzw", {.spp = 2, .extra = EXTRASAMPLE_UNASSALPHA, .tiled = true, .compression = COMPRESSION_LZW}, 2},
      {"rgb and two samples of no name", {.spp = 5, .photometric = PHOTOMETRIC_RGB}, 3},
      {"12-bit grey", {.bits = 12}, 1},
      {"10-bit rgb", {.spp = 3, .bits = 10, .photometric = PHOTOMETRIC_RGB}, 3},
      {"32-bit grey", {.bits = 32}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::vector<std::uint64_t> raw = RawLevels(std::size_t{kWidth * kHeight} * static_cast<std::size_t>(c.layout.spp), c.layout.bits);
    ImageTable table;
    const std::shared_ptr<const Image> image = Decode(table, WriteTiff(dir.File("a.tif"), c.layout, raw));
    ASSERT_TRUE(image) << DescribeLastFailure();
    ASSERT_TRUE(image->deep);
    EXPECT_EQ(image->deep->channels, c.channels);
    const int kept = std::min(c.layout.bits, 16);
    EXPECT_EQ(image->deep->significantBits, kept);
    EXPECT_EQ(image->facts.sourceBits, kept);
    std::vector<int> expected;
    const std::uint64_t top = (std::uint64_t{1} << c.layout.bits) - 1;
    for (std::size_t p = 0; p < std::size_t{kWidth * kHeight}; ++p)
      for (int k = 0; k < c.channels; ++k) {
        const std::uint64_t v = raw[p * static_cast<std::size_t>(c.layout.spp) + static_cast<std::size_t>(k)];
        expected.push_back(static_cast<int>(c.layout.bits == 16 ? v : (v * 65535 + top / 2) / top));
      }
    EXPECT_EQ(SamplesOf(*image->deep), expected);
  }
}

// White-is-zero turned round; premultiplied alpha (named so, or a fourth
// sample of no name, as libtiff takes it) made straight at 16 bits.
TEST(DeepTiffRead, WhiteIsZeroAndPremultipliedAlphaAreUndone) {
  testing::TempDir dir;
  std::vector<std::uint64_t> grey(kWidth * kHeight, 1000);
  grey[0] = 0;
  ImageTable table;
  std::shared_ptr<const Image> image =
      Decode(table, WriteTiff(dir.File("w.tif"), {.photometric = PHOTOMETRIC_MINISWHITE}, grey));
  ASSERT_TRUE(image && image->deep) << DescribeLastFailure();
  EXPECT_EQ(image->deep->Row(0)[0], 65535);
  EXPECT_EQ(image->deep->Row(0)[1], 64535);

  for (const int extra : {EXTRASAMPLE_ASSOCALPHA, -1}) {
    SCOPED_TRACE(extra);
    std::vector<std::uint64_t> rgba;
    for (int i = 0; i < kWidth * kHeight; ++i) rgba.insert(rgba.end(), {0x4000, 0x2000, 0x8000, 0x8000});
    rgba[3] = 0;  // no alpha: the colour stays as it is
    image = Decode(table, WriteTiff(dir.File("a.tif"), {.spp = 4, .photometric = PHOTOMETRIC_RGB, .extra = extra}, rgba));
    ASSERT_TRUE(image && image->deep) << DescribeLastFailure();
    ASSERT_EQ(image->deep->channels, 4);
    const std::uint16_t* p = image->deep->Row(0);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0x4000, 0x2000, 0x8000, 0}));
    EXPECT_EQ((std::vector<int>{p[4], p[5], p[6], p[7]}), (std::vector<int>{0x8000, 0x4000, 0xFFFF, 0x8000}));
  }
}

// Floating point (half, single, double) clamped to 0..1, rounded to 16 bits.
TEST(DeepTiffRead, FloatSamplesClampToSixteenBits) {
  struct Level {
    std::uint64_t half;
    float single;
    int expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Level levels[] = {{0x0000, 0.0f, 0},        {0x3C00, 1.0f, 65535},  {0x3800, 0.5f, 32768},
                          {0x3400, 0.25f, 16384},   {0xBC00, -1.0f, 0},     {0x4000, 2.0f, 65535},
                          {0x7E00, nan, 0},         {0x7C00, std::numeric_limits<float>::infinity(), 65535},
                          {0x3555, 0.333251953125f, 21840}, {0x0001, 5.9604645e-08f, 0}};
  for (const int bits : {16, 32, 64})
    for (const int spp : {1, 3}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(spp) + " samples");
      std::vector<std::uint64_t> raw;
      std::vector<int> expected;
      for (std::size_t i = 0; i < std::size_t{kWidth * kHeight} * static_cast<std::size_t>(spp); ++i) {
        const Level& l = levels[i % std::size(levels)];
        double d = l.single;
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        raw.push_back(bits == 16 ? l.half : bits == 32 ? FloatBits(l.single) : u);
        expected.push_back(l.expected);
      }
      testing::TempDir dir;
      ImageTable table;
      const std::shared_ptr<const Image> image = Decode(
          table, WriteTiff(dir.File("f.tif"), {.spp = spp, .bits = bits, .format = SAMPLEFORMAT_IEEEFP,
                                                .photometric = spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB},
                           raw));
      ASSERT_TRUE(image && image->deep) << DescribeLastFailure();
      EXPECT_EQ(image->deep->significantBits, 16);
      EXPECT_EQ(SamplesOf(*image->deep), expected);
    }
}

// Not asked for, or of 8 bits, a TIFF loads as 8-bit pixels; a deep one's
// facts still say how deep it was, and its samples are rounded.
TEST(DeepTiffRead, EightBitPathsStayAsTheyWere) {
  testing::TempDir dir;
  const std::vector<std::uint64_t> raw = RawLevels(kWidth * kHeight * 3, 16);
  const Bytes sixteen = WriteTiff(dir.File("16.tif"), {.spp = 3, .photometric = PHOTOMETRIC_RGB}, raw);
  ImageTable table;
  std::shared_ptr<const Image> image = Decode(table, sixteen, false);
  ASSERT_TRUE(image && image->bitmap) << DescribeLastFailure();
  EXPECT_FALSE(image->deep);
  EXPECT_EQ(image->facts.sourceBits, 16);
  const std::uint8_t* p = image->bitmap->Row(kHeight - 1);
  EXPECT_EQ((std::vector<int>{p[2], p[1], p[0]}),
            (std::vector<int>{ReduceSample(static_cast<std::uint32_t>(raw[0])), ReduceSample(static_cast<std::uint32_t>(raw[1])),
                              ReduceSample(static_cast<std::uint32_t>(raw[2]))}));

  const Bytes eight = WriteTiff(dir.File("8.tif"), {.spp = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB}, RawLevels(kWidth * kHeight * 3, 8));
  image = Decode(table, eight);
  ASSERT_TRUE(image && image->bitmap) << DescribeLastFailure();
  EXPECT_FALSE(image->deep);
  EXPECT_EQ(image->facts.sourceBits, 8);
  // 16-bit CMYK has no deep form: rounded to 8 bits, and said so.
  image = Decode(table, WriteTiff(dir.File("cmyk.tif"), {.spp = 4, .photometric = PHOTOMETRIC_SEPARATED},
                                  RawLevels(kWidth * kHeight * 4, 16)));
  ASSERT_TRUE(image && image->bitmap) << DescribeLastFailure();
  EXPECT_FALSE(image->deep);
  EXPECT_EQ(image->facts.sourceBits, 16);
}

TEST(DeepTiffRead, BadDeepFilesAreRefusedWithAReason) {
  testing::TempDir dir;
  const Bytes whole = WriteTiff(dir.File("cut.tif"), {.spp = 3, .photometric = PHOTOMETRIC_RGB}, RawLevels(kWidth * kHeight * 3, 16));
  // The last of a tag's three values rewritten in place (libtiff writes
  // the machine's byte order; this test runs little-endian).
  const auto patchLast = [](Bytes file, int tag, std::uint32_t value) {
    const auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(file[at] | file[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t directory = u32(4);
    for (std::size_t i = 0, n = u16(directory); i < n; ++i) {
      const std::size_t entry = directory + 2 + 12 * i;
      if (u16(entry) != static_cast<std::size_t>(tag) || u32(entry + 4) != 3) continue;
      const std::size_t size = u16(entry + 2) == 3 ? 2 : 4;
      for (std::size_t b = 0; b < size; ++b) file[u32(entry + 8) + 2 * size + b] = static_cast<std::uint8_t>(value >> (8 * b));
      return file;
    }
    return Bytes();
  };
  ASSERT_EQ(whole[0], 'I');
  const Bytes mixed = patchLast(whole, TIFFTAG_BITSPERSAMPLE, 8);
  const Bytes cut = patchLast(whole, TIFFTAG_STRIPOFFSETS, static_cast<std::uint32_t>(whole.size() - 4));
  ASSERT_FALSE(mixed.empty());
  ASSERT_FALSE(cut.empty());
  // A 16-bit palette.
  const std::string palettePath = dir.File("p.tif");
  {
    TIFF* tiff = TIFFOpen(palettePath.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    std::vector<std::uint16_t> map(65536, 0x1234);
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    std::uint16_t row[2] = {1, 2};
    TIFFWriteScanline(tiff, row, 0, 0);
    TIFFClose(tiff);
  }
  const struct {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {{"bits differing per sample", mixed, "different values per sample"},
               {"16-bit palette", testing::ReadBytes(palettePath), "TIFF palette of 16 bits a sample"},
               {"a strip beyond the end", cut, "TIFF image data cannot be read"}};
  for (const auto& c : cases)
    for (const bool deep : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (deep ? ", deep" : ""));
      ImageTable table;
      EXPECT_FALSE(Decode(table, c.bytes, deep));
      EXPECT_FALSE(table.IsImage(1));
      EXPECT_NE(LastFailure().kind, FailureKind::None);
      EXPECT_NE(DescribeLastFailure().find(c.reason), std::string::npos) << DescribeLastFailure();
    }
}

// Damaged deep files (bytes flipped all over) load or fail with a reason,
// never leaving a half-made image; the sanitizer build sees every read.
TEST(DeepTiffRead, DamagedFilesLoadOrFailCleanly) {
  testing::TempDir dir;
  const Bytes tiled = WriteTiff(dir.File("t.tif"), {.spp = 4, .photometric = PHOTOMETRIC_RGB, .extra = EXTRASAMPLE_ASSOCALPHA,
                                                     .planar = true, .tiled = true, .compression = COMPRESSION_LZW},
                                RawLevels(kWidth * kHeight * 4, 16));
  const Bytes packed = WriteTiff(dir.File("p.tif"), {.spp = 2, .bits = 12, .extra = EXTRASAMPLE_UNASSALPHA},
                                 RawLevels(kWidth * kHeight * 2, 12));
  std::vector<testing::J2kComponent> comps(2);
  for (testing::J2kComponent& c : comps) {
    c.precision = 12;
    c.samples = std::vector<int>(kWidth * kHeight, 1234);
  }
  const Bytes j2k = testing::EncodeJpeg2000(kWidth, kHeight, comps, true);
  std::uint32_t v = 2024;
  for (const Bytes* original : {&tiled, &packed, &j2k})
    for (int round = 0; round < 150; ++round) {
      Bytes damaged = *original;
      for (int flips = 0; flips < 4; ++flips) {
        v = v * 1103515245 + 12345;
        damaged[(v >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(v >> 24 | 1);
      }
      ImageTable table;
      const std::shared_ptr<const Image> image = Decode(table, damaged);
      if (image) {
        EXPECT_TRUE(image->deep || image->bitmap);
      } else {
        EXPECT_FALSE(table.IsImage(1));
      }
    }
}

// ---- JPEG 2000

TEST(DeepJpeg2000Read, ComponentsOfMoreThanEightBitsStayDeep) {
  struct Case {
    const char* name;
    int components, precision;
    bool isSigned = false;
    bool jp2 = false;
  };
  const Case cases[] = {
      {"12-bit grey", 1, 12},       {"16-bit grey + alpha", 2, 16, false, true}, {"10-bit rgb", 3, 10},
      {"16-bit rgba", 4, 16},       {"signed 16-bit grey", 1, 16, true},         {"9-bit rgb", 3, 9, false, true},
  };
  constexpr int w = 5, h = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int top = (1 << c.precision) - 1;
    std::vector<testing::J2kComponent> comps(static_cast<std::size_t>(c.components));
    std::uint32_t v = 77;
    for (testing::J2kComponent& comp : comps) {
      comp.precision = c.precision;
      comp.isSigned = c.isSigned;
      for (int i = 0; i < w * h; ++i) {
        v = v * 1103515245 + 12345;
        const int level = i == 0 ? 0 : i == 1 ? top : static_cast<int>(v >> 8) & top;
        comp.samples.push_back(c.isSigned ? level - (1 << (c.precision - 1)) : level);
      }
    }
    ImageTable table;
    const std::shared_ptr<const Image> image = Decode(table, testing::EncodeJpeg2000(w, h, comps, c.jp2));
    ASSERT_TRUE(image) << DescribeLastFailure();
    ASSERT_TRUE(image->deep);
    EXPECT_EQ(image->deep->channels, c.components);
    EXPECT_EQ(image->deep->significantBits, c.precision);
    EXPECT_EQ(image->facts.sourceBits, c.precision);
    std::vector<int> expected;
    for (int i = 0; i < w * h; ++i)
      for (const testing::J2kComponent& comp : comps) {
        const int level = comp.samples[static_cast<std::size_t>(i)] + (c.isSigned ? 1 << (c.precision - 1) : 0);
        expected.push_back(WidenSample(static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(top)));
      }
    EXPECT_EQ(SamplesOf(*image->deep), expected);
    // Without the request, the 8-bit picture, its facts saying how deep.
    ImageTable plain;
    const std::shared_ptr<const Image> eight = Decode(plain, testing::EncodeJpeg2000(w, h, comps, c.jp2), false);
    ASSERT_TRUE(eight && eight->bitmap);
    EXPECT_EQ(eight->facts.sourceBits, c.precision);
  }
}

// Subsampled components are stretched as on the 8-bit path; 8-bit files
// stay 8-bit.
TEST(DeepJpeg2000Read, SubsampledComponentsAndEightBitFiles) {
  const std::vector<testing::J2kComponent> comps = {
      {.precision = 12, .samples = {0, 1000, 2000, 3000, 4000, 4095}},
      {.dx = 2, .precision = 12, .samples = {10, 20, 30}},
      {.dx = 2, .precision = 12, .samples = {40, 50, 60}}};
  ImageTable table;
  const std::shared_ptr<const Image> image = Decode(table, testing::EncodeJpeg2000(2, 3, comps, false));
  ASSERT_TRUE(image && image->deep) << DescribeLastFailure();
  const auto wide = [](int v) { return static_cast<int>(WidenSample(static_cast<std::uint32_t>(v), 4095)); };
  EXPECT_EQ(SamplesOf(*image->deep),
            (std::vector<int>{wide(0), wide(10), wide(40), wide(1000), wide(10), wide(40), wide(2000), wide(20), wide(50),
                              wide(3000), wide(20), wide(50), wide(4000), wide(30), wide(60), wide(4095), wide(30), wide(60)}));
  const std::shared_ptr<const Image> eight =
      Decode(table, testing::EncodeJpeg2000(1, 1, {{.samples = {1}}, {.samples = {2}}, {.samples = {3}}}, false));
  ASSERT_TRUE(eight && eight->bitmap);
  EXPECT_FALSE(eight->deep);
  EXPECT_EQ(eight->facts.sourceBits, 8);
  // 8-bit grey stays grey: deep at 8 significant bits.
  const std::shared_ptr<const Image> grey = Decode(table, testing::EncodeJpeg2000(2, 1, {{.samples = {1, 2}}}, false));
  ASSERT_TRUE(grey && grey->deep);
  EXPECT_EQ(grey->deep->significantBits, 8);
  EXPECT_EQ(SamplesOf(*grey->deep), (std::vector<int>{257, 2 * 257}));
}

}  // namespace
}  // namespace rastello
