// Deep TIFF and JPEG 2000 sources through whole conversion rows: every
// sample kept where the output holds it, JPEG 2000 written at 16 bits (or
// the source's own), rounded to 8 bits where the output keeps no more.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include "convert/batch.h"
#include "convert/memory_need.h"
#include "core/deep_picture.h"
#include "readers/load_picture.h"
#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::TempDir;

constexpr int kWidth = 6, kHeight = 4;

std::vector<int> Levels(std::size_t count, int bits = 16) {
  std::vector<int> samples;
  std::uint32_t v = 99;
  const int top = (1 << bits) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    v = v * 1103515245 + 12345;
    samples.push_back(i == 0 ? 0 : i == 1 ? top : static_cast<int>(v >> 16) & top);
  }
  return samples;
}

// A 16-bit (or float) TIFF of kWidth x kHeight written by libtiff:
// grey, grey + alpha, RGB or RGBA, straight alpha.
void WriteTiff16(const std::string& path, int channels, const std::vector<int>& samples) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (channels % 2 == 0) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<std::uint16_t> row(static_cast<std::size_t>(kWidth * channels));
  for (int y = 0; y < kHeight; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint16_t>(samples[static_cast<std::size_t>(y) * row.size() + i]);
    TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tiff);
}

// A lossless JPEG 2000 codestream of `channels` components.
Bytes Jpeg2000(int channels, const std::vector<int>& samples, int bits) {
  std::vector<testing::J2kComponent> comps(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    comps[static_cast<std::size_t>(c)].precision = bits;
    for (int i = 0; i < kWidth * kHeight; ++i) comps[static_cast<std::size_t>(c)].samples.push_back(samples[static_cast<std::size_t>(i * channels + c)]);
  }
  return testing::EncodeJpeg2000(kWidth, kHeight, comps, false);
}

RowResult Convert(const std::string& source, OutputFormat format, int depth, const std::string& destination, int bits = 0) {
  JobOptions options;
  options.format = format;
  options.depth = depth;
  options.bits = bits;
  std::filesystem::create_directories(destination);
  options.destination = destination + "/";
  RowResult result;
  const std::atomic<bool> stop{false};
  ConvertBatch({source}, options, 1, stop, [&](std::int64_t, const std::string&, const RowResult& r) { result = r; });
  return result;
}

std::vector<int> DeepSamplesOf(const std::string& path, int* channels) {
  ImageTable table;
  const DeepSamplesScope deep(true);
  if (!LoadPicture(table, path)) return {};
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image->deep) return {};
  *channels = image->deep->channels;
  std::vector<int> samples;
  for (int y = 0; y < image->deep->height; ++y)
    for (std::int64_t i = 0; i < image->deep->RowSamples(); ++i) samples.push_back(image->deep->Row(y)[i]);
  return samples;
}

// What opj_dump says of a codestream's components: their precisions, or
// nothing when the tool is missing.
std::vector<int> Precisions(const std::string& path, const TempDir& dir) {
  if (!testing::RunTool("opj_dump -i " + testing::Quoted(path) + " > " + testing::Quoted(dir.File("dump")))) return {};
  const Bytes dump = testing::ReadBytes(dir.File("dump"));
  const std::string text(dump.begin(), dump.end());
  std::vector<int> precisions;
  const std::regex precision("prec=([0-9]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), precision); it != std::sregex_iterator(); ++it)
    precisions.push_back(std::stoi((*it)[1].str()));
  return precisions;
}

// Bit for bit into PNG (alpha kept at depth 32), PGM and PPM.
TEST(DeepTiffJpeg2000Convert, RoundTripsKeepEverySample) {
  struct Case {
    const char* source;  // "tif" or "j2k"
    int channels;
    OutputFormat format;
    int depth;
  };
  const Case cases[] = {
      {"tif", 1, OutputFormat::Png, 24}, {"tif", 2, OutputFormat::Png, 32}, {"tif", 3, OutputFormat::Png, 24},
      {"tif", 4, OutputFormat::Png, 32}, {"j2k", 1, OutputFormat::Png, 24}, {"j2k", 2, OutputFormat::Png, 32},
      {"j2k", 3, OutputFormat::Png, 24}, {"j2k", 4, OutputFormat::Png, 32}, {"tif", 1, OutputFormat::Pgm, 8},
      {"tif", 3, OutputFormat::Ppm, 24}, {"j2k", 1, OutputFormat::Pgm, 8},  {"j2k", 3, OutputFormat::Ppm, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " of " + std::to_string(c.channels) + " channels to " +
                 std::string(FormatInfo(c.format).shortName));
    TempDir dir;
    const std::vector<int> samples = Levels(static_cast<std::size_t>(kWidth * kHeight * c.channels));
    const std::string source = dir.File(std::string("in.") + c.source);
    if (std::string(c.source) == "tif") {
      WriteTiff16(source, c.channels, samples);
    } else {
      testing::WriteBytes(source, Jpeg2000(c.channels, samples, 16));
    }
    const RowResult result = Convert(source, c.format, c.depth, dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "16-bit kept");
    int channels = 0;
    EXPECT_EQ(DeepSamplesOf(result.outputPath, &channels), samples);
    EXPECT_EQ(channels, c.channels);
  }
}

// A 12-bit JPEG 2000 keeps its 12 bits into PPM (maxval 4095, the stored
// samples) and into JPEG 2000 (12-bit components, as opj_dump tells).
TEST(DeepTiffJpeg2000Convert, TwelveBitsStayTwelve) {
  TempDir dir;
  const std::vector<int> samples = Levels(kWidth * kHeight * 3, 12);
  const std::string source = dir.File("in.j2k");
  testing::WriteBytes(source, Jpeg2000(3, samples, 12));
  RowResult result = Convert(source, OutputFormat::Ppm, 24, dir.File("ppm"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "12-bit kept");
  Bytes raster;
  for (const int v : samples) raster.insert(raster.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  EXPECT_EQ(testing::ReadBytes(result.outputPath), testing::Concat(testing::ToBytes("P6\n6\n4\n4095\n"), raster));

  result = Convert(source, OutputFormat::Jpeg2000, 24, dir.File("j2k"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "12-bit kept");
  int channels = 0;
  EXPECT_EQ(DeepSamplesOf(result.outputPath, &channels).size(), samples.size());
  EXPECT_EQ(channels, 3);
  if (testing::RunTool("opj_dump -h >/dev/null")) {
    EXPECT_EQ(Precisions(result.outputPath, dir), (std::vector<int>{12, 12, 12}));
  }
}

// 16-bit TIFFs into JPEG 2000: grey stays grey, alpha stays at depth 32 and
// is laid onto the background at 24, all at 16 bits.
TEST(DeepTiffJpeg2000Convert, SixteenBitTiffToJpeg2000) {
  struct Case {
    int channels, depth;
    std::vector<int> precisions;
  };
  for (const Case& c : {Case{1, 24, {16}}, Case{2, 32, {16, 16}}, Case{3, 24, {16, 16, 16}}, Case{4, 32, {16, 16, 16, 16}},
                        Case{4, 24, {16, 16, 16}}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at depth " + std::to_string(c.depth));
    TempDir dir;
    const std::string source = dir.File("in.tif");
    WriteTiff16(source, c.channels, Levels(static_cast<std::size_t>(kWidth * kHeight * c.channels)));
    const RowResult result = Convert(source, OutputFormat::Jpeg2000, c.depth, dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "16-bit kept");
    int channels = 0;
    EXPECT_FALSE(DeepSamplesOf(result.outputPath, &channels).empty());
    EXPECT_EQ(channels, static_cast<int>(c.precisions.size()));
    if (testing::RunTool("opj_dump -h >/dev/null")) {
    EXPECT_EQ(Precisions(result.outputPath, dir), c.precisions);
  }
  }
}

// Into 8-bit outputs, or with 8 bits asked for: rounded, and said so; an
// 8-bit source gives the same bytes as before, deep samples welcome or not.
TEST(DeepTiffJpeg2000Convert, ReducedOrUnchanged) {
  TempDir dir;
  const std::string deep = dir.File("in.tif");
  WriteTiff16(deep, 3, std::vector<int>(kWidth * kHeight * 3, 0xFF00));  // rounds to 254, cut 255
  RowResult result = Convert(deep, OutputFormat::Bmp, 24, dir.File("bmp"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "reduced to 8 bits");
  EXPECT_EQ(testing::ReadBytes(result.outputPath).at(54), 254);
  result = Convert(deep, OutputFormat::Jpeg2000, 24, dir.File("j2k8"), 8);
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "reduced to 8 bits");
  if (testing::RunTool("opj_dump -h >/dev/null")) {
    EXPECT_EQ(Precisions(result.outputPath, dir), (std::vector<int>{8, 8, 8}));
  }

  const std::string tiff8 = dir.File("in8.tif");
  testing::LibTiff(tiff8, kWidth, kHeight, 4, testing::CountingBytes(kWidth * kHeight * 4));
  const std::string j2k8 = dir.File("in8.j2k");
  testing::WriteBytes(j2k8, Jpeg2000(3, Levels(kWidth * kHeight * 3, 8), 8));
  for (const std::string& source : {tiff8, j2k8})
    for (const int depth : {24, 32}) {
      SCOPED_TRACE(source + " at " + std::to_string(depth));
      const RowResult asSource = Convert(source, OutputFormat::Jpeg2000, depth, dir.File("as"));
      const RowResult eight = Convert(source, OutputFormat::Jpeg2000, depth, dir.File("eight"), 8);
      ASSERT_EQ(asSource.outcome, JobOutcome::Converted) << asSource.reason;
      EXPECT_EQ(asSource.depthNote, "");
      EXPECT_EQ(testing::ReadBytes(asSource.outputPath), testing::ReadBytes(eight.outputPath));
    }
}

// Lossless JPEG 2000 keeps every sample at every depth: 16-bit grey and
// RGBA, 12-bit RGB, 8-bit RGB and RGBA, as our reader and opj_decompress
// (into PNG, read back by libpng) both find.
TEST(DeepTiffJpeg2000Convert, LosslessKeepsEverySample) {
  struct Case {
    const char* source;  // "tif" (16 bits), "j2k" (12), "png" (8)
    int channels;
  };
  for (const Case& c : {Case{"tif", 1}, Case{"tif", 4}, Case{"j2k", 3}, Case{"png", 3}, Case{"png", 4}}) {
    SCOPED_TRACE(std::string(c.source) + " of " + std::to_string(c.channels) + " channels");
    TempDir dir;
    const std::string source = dir.File(std::string("in.") + c.source);
    const std::size_t count = static_cast<std::size_t>(kWidth * kHeight * c.channels);
    std::vector<int> expected;
    if (std::string(c.source) == "tif") {
      expected = Levels(count);
      WriteTiff16(source, c.channels, expected);
    } else if (std::string(c.source) == "j2k") {
      const std::vector<int> samples = Levels(count, 12);
      testing::WriteBytes(source, Jpeg2000(c.channels, samples, 12));
      for (const int v : samples) expected.push_back(WidenSample(static_cast<std::uint32_t>(v), 4095));
    } else {
      const std::vector<int> samples = Levels(count, 8);
      testing::WriteBytes(source, testing::EncodePng({.width = kWidth, .height = kHeight,
                                                      .colourType = c.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                                                                     : PNG_COLOR_TYPE_RGB,
                                                      .rows = Bytes(samples.begin(), samples.end())}));
      for (const int v : samples) expected.push_back(v * 257);
    }
    JobOptions options;
    options.format = OutputFormat::Jpeg2000;
    options.depth = c.channels % 2 == 0 ? 32 : 24;
    options.lossless = true;
    options.destination = dir.File("out") + "/";
    std::filesystem::create_directories(dir.File("out"));
    RowResult result;
    const std::atomic<bool> stop{false};
    ConvertBatch({source}, options, 1, stop, [&](std::int64_t, const std::string&, const RowResult& r) { result = r; });
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    // Deep samples, or an 8-bit file's samples widened alike.
    const auto samplesOf = [&](const std::string& path, int* channels) {
      std::vector<int> samples = DeepSamplesOf(path, channels);
      ImageTable table;
      if (!samples.empty() || !LoadPicture(table, path)) return samples;
      *channels = c.channels;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const std::array<int, 4> p = testing::PixelOf(table, kWorkingImage, x, y);
          for (int k = 0; k < c.channels; ++k) samples.push_back((k == 3 ? p[3] : p[2 - k]) * 257);
        }
      return samples;
    };
    int channels = 0;
    EXPECT_EQ(samplesOf(result.outputPath, &channels), expected);
    EXPECT_EQ(channels, c.channels);
    if (!testing::RunTool("opj_decompress -h >/dev/null")) continue;
    const std::string decoded = dir.File("theirs.png");
    ASSERT_TRUE(testing::RunTool("opj_decompress -i " + testing::Quoted(result.outputPath) + " -o " +
                                 testing::Quoted(decoded) + " >/dev/null"));
    EXPECT_EQ(samplesOf(decoded, &channels), expected);
    EXPECT_EQ(channels, c.channels);
  }
}

// A TIFF large enough that its strips go back to the system as they are
// read (some megabytes at a time): every sample still arrives, in strips
// stored in order and in strips stored backwards.
TEST(DeepTiffJpeg2000Convert, LargeTiffReadStripByStrip) {
  constexpr int kW = 2000, kH = 1500;
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "strips backwards" : "strips in order");
    TempDir dir;
    const std::string source = dir.File("in.tif");
    TIFF* tiff = TIFFOpen(source.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 10);
    const auto level = [](int x, int y, int c) { return static_cast<std::uint16_t>((x * 7 + y * 131 + c * 4099) & 0xFFFF); };
    std::vector<std::uint16_t> strip(static_cast<std::size_t>(kW) * 3 * 10);
    const int strips = kH / 10;
    for (int k = 0; k < strips; ++k) {
      const int s = backwards ? strips - 1 - k : k;
      for (int r = 0; r < 10; ++r)
        for (int x = 0; x < kW; ++x)
          for (int c = 0; c < 3; ++c) strip[(static_cast<std::size_t>(r) * kW + x) * 3 + c] = level(x, s * 10 + r, c);
      TIFFWriteRawStrip(tiff, static_cast<std::uint32_t>(s), strip.data(), static_cast<tmsize_t>(strip.size() * 2));
    }
    TIFFClose(tiff);
    const RowResult result = Convert(source, OutputFormat::Png, 24, dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    int channels = 0;
    const std::vector<int> back = DeepSamplesOf(result.outputPath, &channels);
    ASSERT_EQ(back.size(), static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; y += 7)
      for (int x = 0; x < kW; x += 13)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(back[(static_cast<std::size_t>(y) * kW + x) * 3 + c], level(x, y, c)) << x << ", " << y;
  }
}

// The memory estimate counts the deep picture where the output keeps it,
// and OpenJPEG's own samples beside it.
TEST(DeepTiffJpeg2000Convert, MemoryNeedCountsDeepSamples) {
  TempDir dir;
  const std::string tiff = dir.File("in.tif"), j2k = dir.File("in.j2k");
  WriteTiff16(tiff, 3, Levels(kWidth * kHeight * 3));
  testing::WriteBytes(j2k, Jpeg2000(1, Levels(kWidth * kHeight), 16));
  JobOptions options;
  options.format = OutputFormat::Png;
  options.depth = 32;  // no flattened copy on either side
  JobOptions eight = options;
  eight.bits = 8;
  // TIFF RGB: 6 bytes a pixel in place of the 8-bit picture's 4.
  EXPECT_EQ(EstimateMemoryNeed(tiff, options) - EstimateMemoryNeed(tiff, eight), std::uint64_t{kWidth * kHeight * 2});
  // JPEG 2000 grey: 2 bytes a pixel in place of 4, and the library's
  // samples on both sides.
  EXPECT_EQ(EstimateMemoryNeed(j2k, eight) - EstimateMemoryNeed(j2k, options), std::uint64_t{kWidth * kHeight * 2});
}

}  // namespace
}  // namespace rastello
