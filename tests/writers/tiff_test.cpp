// The TIFF writer read back by ImageMagick (through its own libtiff):
// sample for sample at every depth and compression, the tags readers go
// by, the kept profile, and pages one after another.
#include "writers/tiff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/image.h"
#include "support/encode_call.h"
#include "support/tools.h"
#include "writers/encode_fixtures.h"
#include "writers/pnm.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Picture;
using testing::Quoted;
using testing::TempDir;

constexpr TiffCompression kCompressions[] = {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate,
                                             TiffCompression::Jpeg};
constexpr const char* kCompressionNames[] = {"Zip", "None", "LZW", "JPEG"};  // by enum value, as identify says

// What identify says of page `page` (-1: every page), in the format given.
std::string Identify(const std::string& path, const std::string& format, int page = 0) {
  const TempDir dir;
  return testing::ToolOutput(
      "identify -format '" + format + "' " + Quoted(page < 0 ? path : path + "[" + std::to_string(page) + "]"), dir);
}

// The samples ImageMagick reads, as raw `map` ("gray", "rgb", "rgba", ...)
// of `bits` each (16-bit ones in the machine's order).
Bytes MagickSamples(const std::string& path, const std::string& map, int bits, const TempDir& dir, int page = 0) {
  const std::string out = dir.File("samples.raw");
  if (!testing::RunTool("convert " + Quoted(path + "[" + std::to_string(page) + "]") + " -depth " +
                        std::to_string(bits) + " -endian LSB " + map + ":" + Quoted(out)))
    return {};
  return testing::ReadBytes(out);
}

std::unique_ptr<DeepPicture> DeepSamples(int width, int height, int channels) {
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(width, height, channels, 16);
  std::uint32_t v = 4321;
  for (int y = 0; y < height; ++y)
    for (std::int64_t i = 0; i < deep->RowSamples(); ++i) {
      v = v * 1103515245 + 12345;
      deep->Row(y)[i] = static_cast<std::uint16_t>(v >> 16);
    }
  return deep;
}

// The source's samples as the file should hold them, red first, top row first.
Bytes Expected8(Picture& p, int channels) {
  Bytes out;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      if (channels == 1) {
        out.push_back(GreyOf(s[2], s[1], s[0]));
        continue;
      }
      out.insert(out.end(), {s[2], s[1], s[0]});
      if (channels == 4) out.push_back(s[3]);
    }
  return out;
}

// Gradients apart in every channel: JPEG keeps them close, so a swapped
// channel or a turned row still shows.
Picture Smooth(int width, int height, int depth) {
  Picture p = testing::MakePicture(width, height, depth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.Set(x, y, 200 - 4 * y, 40 + 3 * y, 20 + 5 * x, 250 - 5 * x);
  return p;
}

TEST(TiffWriterTest, EightBitPagesAtEveryDepthAndCompression) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  struct Depth {
    int sourceDepth, depth, channels;
    const char* map;
    const char* photometric;
  };
  for (const Depth d : {Depth{24, 8, 1, "gray", "min-is-black"}, Depth{24, 24, 3, "rgb", "RGB"},
                        Depth{32, 32, 4, "rgba", "RGB"}})
    for (TiffCompression compression : kCompressions) {
      const int c = static_cast<int>(compression);
      SCOPED_TRACE(std::to_string(d.depth) + " bits, " + kCompressionNames[c]);
      TempDir dir;
      // JPEG's 16-row blocks and 2 x 2 chroma cells end inside the picture.
      Picture p = Smooth(37, 21, d.sourceDepth);
      const EncodeSettings settings{.depth = d.depth, .tiffCompression = compression};
      ASSERT_EQ(testing::EncodeFile(d.sourceDepth == 32 ? TiffEncode32 : TiffEncode24, dir.File("a.tif"),
                                    testing::ViewOf(p), settings),
                1);
      const bool jpeg = compression == TiffCompression::Jpeg;
      EXPECT_EQ(Identify(dir.File("a.tif"), "%wx%h %[compression] %z"),
                std::string("37x21 ") + kCompressionNames[c] + " 8");
      const std::string photometric = Identify(dir.File("a.tif"), "%[tiff:photometric]");
      EXPECT_EQ(photometric, jpeg && d.channels == 3 ? "YCBCR" : d.photometric);
      if (d.channels == 4) {
        EXPECT_EQ(Identify(dir.File("a.tif"), "%[tiff:alpha]"), "unassociated");
      }
      const Bytes samples = MagickSamples(dir.File("a.tif"), d.map, 8, dir);
      Bytes expected = Expected8(p, d.channels);
      // ImageMagick reads JPEG pages through libtiff's RGBA interface,
      // which premultiplies the alpha the file keeps straight.
      if (jpeg && d.channels == 4)
        for (std::size_t i = 0; i < expected.size(); i += 4)
          for (int k = 0; k < 3; ++k) expected[i + k] = static_cast<std::uint8_t>((expected[i + k] * expected[i + 3] + 127) / 255);
      ASSERT_EQ(samples.size(), expected.size());
      int worst = 0;
      for (std::size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::abs(samples[i] - expected[i]));
      EXPECT_LE(worst, jpeg ? 8 : 0);
    }
}

TEST(TiffWriterTest, DeepPagesKeepEverySample) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  static constexpr const char* kMaps[] = {"gray", "graya", "rgb", "rgba"};
  for (int channels = 1; channels <= 4; ++channels)
    for (TiffCompression compression : {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + kCompressionNames[static_cast<int>(compression)]);
      TempDir dir;
      const std::unique_ptr<DeepPicture> deep = DeepSamples(19, 7, channels);
      const DeepView view = deep->View();
      OutputFileSink out(dir.File("a.tif"));
      ASSERT_EQ(TiffEncodeDeep({.settings = {.depth = channels % 2 == 0 ? 32 : 24, .tiffCompression = compression},
                                .sink = out,
                                .deep = &view}),
                1);
      ASSERT_TRUE(out.Commit());
      EXPECT_EQ(Identify(dir.File("a.tif"), "%z %[tiff:photometric]"),
                std::string("16 ") + (channels <= 2 ? "min-is-black" : "RGB"));
      const Bytes samples = MagickSamples(dir.File("a.tif"), kMaps[channels - 1], 16, dir);
      ASSERT_EQ(samples.size(), 19u * 7 * channels * 2);
      std::size_t at = 0;
      for (int y = 0; y < 7; ++y)
        for (int i = 0; i < 19 * channels; ++i, at += 2)
          ASSERT_EQ(samples[at] | samples[at + 1] << 8, deep->Row(y)[i]) << "row " << y << " sample " << i;
    }
}

TEST(TiffWriterTest, DeepColourAtEightMakesGreyAndJpegRefusesDeep) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const std::unique_ptr<DeepPicture> deep = DeepSamples(5, 3, 3);
  const DeepView view = deep->View();
  {
    OutputFileSink out(dir.File("grey.tif"));
    ASSERT_EQ(TiffEncodeDeep({.settings = {.depth = 8}, .sink = out, .deep = &view}), 1);
    ASSERT_TRUE(out.Commit());
  }
  const Bytes grey = MagickSamples(dir.File("grey.tif"), "gray", 16, dir);
  ASSERT_EQ(grey.size(), 5u * 3 * 2);
  for (int y = 0, at = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x, at += 2) {
      const std::uint16_t* s = deep->Row(y) + 3 * x;
      EXPECT_EQ(grey[at] | grey[at + 1] << 8, DeepGreyOf(s[0], s[1], s[2]));
    }
  OutputFileSink out(dir.File("jpeg.tif"));
  EXPECT_EQ(TiffEncodeDeep({.settings = {.tiffCompression = TiffCompression::Jpeg}, .sink = out, .deep = &view}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("jpeg.tif")));
}

TEST(TiffWriterTest, ProfileAndXmpAreKept) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  PictureFacts facts;
  facts.iccProfile = testing::CountingBytes(1000);
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
  facts.xmp.assign(xmp.begin(), xmp.end());
  Picture p = testing::Pattern(4, 4, 24);
  ASSERT_EQ(testing::EncodeFile(TiffEncode24, dir.File("a.tif"), testing::ViewOf(p), {}, &facts), 1);
  ASSERT_TRUE(testing::RunTool("convert " + Quoted(dir.File("a.tif")) + " " + Quoted(dir.File("a.icc"))));
  EXPECT_EQ(testing::ReadBytes(dir.File("a.icc")), facts.iccProfile);
  ASSERT_TRUE(testing::RunTool("convert " + Quoted(dir.File("a.tif")) + " " + Quoted(dir.File("a.xmp"))));
  const Bytes readXmp = testing::ReadBytes(dir.File("a.xmp"));
  EXPECT_EQ(std::string(readXmp.begin(), readXmp.end()), xmp);
}

ExifField Text(std::uint16_t tag, const std::string& text) {
  ExifField f{.tag = tag, .type = 2, .count = static_cast<std::uint32_t>(text.size() + 1)};
  f.value.assign(text.begin(), text.end());
  f.value.push_back(0);
  return f;
}

// A big-endian block made by hand: ISO 400 in place, exposure 1/125 behind
// an offset, and an interoperability pointer that must not follow along.
Bytes BigEndianExif() {
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8,
             0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0,
             0, 3, 0x82, 0x9A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 68,
             0x88, 0x27, 0, 3, 0, 0, 0, 1, 0x01, 0x90, 0, 0,
             0xA0, 0x05, 0, 4, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0,
             0, 0, 0, 1, 0, 0, 0, 125};
  return b;
}

// The EXIF directory goes along as the page's own, the first directory's
// texts as the page's tags, whatever the block's byte order.
TEST(TiffWriterTest, ExifIsKept) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  ExifField exposure{.tag = 0x829A, .type = 5, .count = 1, .value = {1, 0, 0, 0, 250, 0, 0, 0}};
  ExifField iso{.tag = 0x8827, .type = 3, .count = 1, .value = {200, 0}};
  const Bytes little = BuildExif({Text(0x010F, "Rastello Cam"), Text(0x0110, "Model 7")},
                                 {exposure, iso, Text(0x9003, "2024:05:06 07:08:09")});
  ASSERT_FALSE(little.empty());
  struct Case {
    Bytes exif;
    const char* expected;
  };
  for (const Case& c : {Case{little, "Rastello Cam|Model 7|0.004|200|2024:05:06 07:08:09"},
                        Case{BigEndianExif(), "||0.008|400|"}}) {
    TempDir dir;
    PictureFacts facts;
    facts.exif = c.exif;
    Picture p = testing::Pattern(6, 5, 24);
    ASSERT_EQ(testing::EncodeFile(TiffEncode24, dir.File("a.tif"), testing::ViewOf(p), {}, &facts), 1);
    EXPECT_EQ(Identify(dir.File("a.tif"), "%[tiff:make]|%[tiff:model]|%[exif:ExposureTime]|%[exif:ISOSpeedRatings]|"
                                          "%[exif:DateTimeOriginal]"),
              c.expected);
    EXPECT_EQ(MagickSamples(dir.File("a.tif"), "rgb", 8, dir), Expected8(p, 3));
  }
}

// Blocks cut short anywhere, or whose offsets and counts lead outside
// them, lose what cannot be read and never the page.
TEST(TiffWriterTest, BrokenExifLeavesThePageWhole) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const Bytes whole = BigEndianExif();
  std::vector<Bytes> blocks;
  for (std::size_t n = 0; n < whole.size(); n += 3) blocks.emplace_back(whole.begin(), whole.begin() + n);
  Bytes farOffset = whole;
  farOffset[37] = 0xF0;  // the exposure's value beyond the block
  Bytes hugeCount = whole;
  hugeCount[32] = 0x7F;  // 2^31 rationals
  Bytes loop = whole;
  loop[21] = 8;  // the EXIF directory is the first one again
  blocks.insert(blocks.end(), {farOffset, hugeCount, loop});
  Picture p = testing::Pattern(3, 2, 24);
  for (const Bytes& block : blocks) {
    SCOPED_TRACE(block.size());
    TempDir dir;
    PictureFacts facts;
    facts.exif = block;
    ASSERT_EQ(testing::EncodeFile(TiffEncode24, dir.File("a.tif"), testing::ViewOf(p), {}, &facts), 1);
    EXPECT_EQ(MagickSamples(dir.File("a.tif"), "rgb", 8, dir), Expected8(p, 3));
  }
}

// Pages of different sizes and kinds, in the order given, each whole.
TEST(TiffWriterTest, PagesFollowOneAnother) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  Picture first = testing::Pattern(9, 4, 24), third = testing::Pattern(3, 11, 32);
  const std::unique_ptr<DeepPicture> second = DeepSamples(6, 6, 1);
  const DeepView view = second->View();
  {
    OutputFileSink out(dir.File("pages.tif"));
    ASSERT_TRUE(out.Start());
    TiffPages pages(out, true);
    ASSERT_TRUE(pages.AddPage({.pixels = testing::ViewOf(first), .settings = {.depth = 24}, .sink = out}));
    // A page refused on its way in leaves the file to the pages after it.
    EXPECT_FALSE(pages.AddPage({.pixels = testing::ViewOf(first), .settings = {.depth = 4}, .sink = out}));
    ASSERT_TRUE(pages.AddPage({.settings = {.tiffCompression = TiffCompression::Lzw}, .sink = out, .deep = &view}));
    ASSERT_TRUE(pages.AddPage({.pixels = testing::ViewOf(third),
                               .settings = {.depth = 32, .tiffCompression = TiffCompression::Jpeg},
                               .sink = out}));
    ASSERT_TRUE(pages.Finish());
    EXPECT_EQ(pages.Pages(), 3);
    ASSERT_TRUE(out.Commit());
  }
  const std::string path = dir.File("pages.tif");
  EXPECT_EQ(Identify(path, "%p;", -1), "0;1;2;");
  EXPECT_EQ(Identify(path, "%wx%h %z %[compression];", 0), "9x4 8 Zip;");
  EXPECT_EQ(Identify(path, "%wx%h %z %[compression];", 1), "6x6 16 LZW;");
  EXPECT_EQ(Identify(path, "%wx%h %z %[compression];", 2), "3x11 8 JPEG;");
  EXPECT_EQ(MagickSamples(path, "rgb", 8, dir, 0), Expected8(first, 3));
  const Bytes grey = MagickSamples(path, "gray", 16, dir, 1);
  ASSERT_EQ(grey.size(), 6u * 6 * 2);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(grey[2 * i] | grey[2 * i + 1] << 8, second->Row(i / 6)[i % 6]);
}

TEST(TiffWriterTest, RefusalsAndFailedWritesLeaveNoFile) {
  TempDir dir;
  Picture p = testing::Pattern(5, 5, 24);
  for (int depth : {1, 4, 16, 0}) {
    EXPECT_EQ(testing::EncodeFile(TiffEncode24, dir.File("a.tif"), testing::ViewOf(p), {.depth = depth}), 0) << depth;
    EXPECT_TRUE(dir.List().empty());
  }
  testing::ExpectFailedWritesKeepOldFile(
      [&](const std::string& path) { return testing::EncodeFile(TiffEncode24, path, testing::ViewOf(p), {}); });
}

}  // namespace
}  // namespace rastello
