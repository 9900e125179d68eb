// Deep sources through whole conversion rows: their bits kept where the
// output holds them, rounded to 8 where it does not, refused where a
// lossless output would drop them; and 8-bit sources as before.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "convert/batch.h"
#include "convert/memory_need.h"
#include "convert/prepare_picture.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "readers/load_picture.h"
#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::ToBytes;

Bytes BigEndian(const std::vector<int>& samples) {
  Bytes bytes;
  for (const int v : samples) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

// Samples of every kind: both ends, levels between 8-bit ones.
std::vector<int> Levels(std::size_t count) {
  std::vector<int> samples;
  std::uint32_t v = 99;
  for (std::size_t i = 0; i < count; ++i) {
    v = v * 1103515245 + 12345;
    samples.push_back(i == 0 ? 0 : i == 1 ? 65535 : static_cast<int>(v >> 16));
  }
  return samples;
}

constexpr int kWidth = 6, kHeight = 4;

Bytes Pam(int channels, const std::vector<int>& samples) {
  static const char* const kTuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  return testing::Concat(ToBytes("P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                                 "\nDEPTH " + std::to_string(channels) + "\nMAXVAL 65535\nTUPLTYPE " +
                                 kTuples[channels - 1] + "\nENDHDR\n"),
                         BigEndian(samples));
}

Bytes Png16(int channels, const std::vector<int>& samples) {
  static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  return testing::EncodePng(
      {.width = kWidth, .height = kHeight, .colourType = kTypes[channels - 1], .bitDepth = 16, .rows = BigEndian(samples)});
}

// One row through the batch runner, as both front ends run it.
RowResult Convert(const std::string& source, const JobOptions& given, const std::string& destination) {
  JobOptions options = given;
  std::filesystem::create_directories(destination);
  options.destination = destination + "/";
  RowResult result;
  const std::atomic<bool> stop{false};
  ConvertBatch({source}, options, 1, stop, [&](std::int64_t, const std::string&, const RowResult& r) { result = r; });
  return result;
}

JobOptions To(OutputFormat format, int depth) {
  JobOptions options;
  options.format = format;
  options.depth = depth;
  return options;
}

// The output read back with deep samples welcome.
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

// Bit for bit, channels kept: PNG and PAM sources into PNG (alpha kept at
// depth 32), and into PGM or PPM for the channels those hold.
TEST(DeepConvert, RoundTripsKeepEverySample) {
  struct Case {
    const char* source;  // "png" or "pam"
    int channels;
    OutputFormat format;
    int depth;
  };
  const Case cases[] = {
      {"png", 1, OutputFormat::Png, 24}, {"png", 2, OutputFormat::Png, 32}, {"png", 3, OutputFormat::Png, 24},
      {"png", 4, OutputFormat::Png, 32}, {"pam", 1, OutputFormat::Png, 24}, {"pam", 2, OutputFormat::Png, 32},
      {"pam", 3, OutputFormat::Png, 24}, {"pam", 4, OutputFormat::Png, 32}, {"png", 1, OutputFormat::Pgm, 8},
      {"png", 3, OutputFormat::Ppm, 24}, {"pam", 1, OutputFormat::Pgm, 8}, {"pam", 3, OutputFormat::Ppm, 24},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.source) + " of " + std::to_string(c.channels) + " channels to " +
                             std::string(FormatInfo(c.format).shortName);
    SCOPED_TRACE(name);
    TempDir dir;
    const std::vector<int> samples = Levels(static_cast<std::size_t>(kWidth * kHeight * c.channels));
    const std::string source = dir.File(std::string("in.") + c.source);
    testing::WriteBytes(source, std::string(c.source) == "png" ? Png16(c.channels, samples) : Pam(c.channels, samples));
    const RowResult result = Convert(source, To(c.format, c.depth), dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "16-bit kept");
    int channels = 0;
    EXPECT_EQ(DeepSamplesOf(result.outputPath, &channels), samples);
    EXPECT_EQ(channels, c.channels);
    // Netpbm's own reader agrees, sample for sample.
    if (testing::RunTool("pngtopam -version && pamtopam -version") && c.format == OutputFormat::Png) {
      const std::string back = dir.File("back.pam");
      ASSERT_TRUE(testing::RunTool("pngtopam " + std::string(c.channels % 2 == 0 ? "-alphapam " : "") +
                                   testing::Quoted(result.outputPath) + " | pamtopam > " + testing::Quoted(back)));
      const Bytes pam = testing::ReadBytes(back);
      const std::string text(pam.begin(), pam.end());
      const std::size_t raster = text.find("ENDHDR\n");
      ASSERT_NE(raster, std::string::npos);
      EXPECT_EQ(Bytes(pam.begin() + static_cast<std::ptrdiff_t>(raster + 7), pam.end()), BigEndian(samples));
    }
  }
}

// A 10-bit PPM into PPM: the same maxval, the same samples; into PNG, 16
// bits whose report names the source's 10.
TEST(DeepConvert, NetpbmKeepsAMaxvalOfWholeBits) {
  TempDir dir;
  std::vector<int> samples;
  for (int i = 0; i < kWidth * kHeight * 3; ++i) samples.push_back(i * 37 % 1024);
  const Bytes raster = BigEndian(samples);
  const std::string source = dir.File("in.ppm");
  testing::WriteBytes(source, testing::Concat(ToBytes("P6 6 4 1023\n"), raster));
  RowResult result = Convert(source, To(OutputFormat::Ppm, 24), dir.File("ppm"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "10-bit kept");
  EXPECT_EQ(testing::ReadBytes(result.outputPath), testing::Concat(ToBytes("P6\n6\n4\n1023\n"), raster));
  result = Convert(source, To(OutputFormat::Png, 24), dir.File("png"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "10-bit kept");
  EXPECT_EQ(testing::ReadBytes(result.outputPath)[24], 16);
}

// Resized, flattened and turned at 16 bits: the results hold levels no
// 8-bit picture has.
TEST(DeepConvert, StepsBetweenLoadAndSaveStayDeep) {
  TempDir dir;
  const std::string source = dir.File("in.png");
  std::vector<int> samples;
  for (int i = 0; i < kWidth * kHeight; ++i) samples.insert(samples.end(), {1000 + 3 * i, 30001, 2 * i + 1, 40000});
  testing::WriteBytes(source, Png16(4, samples));
  JobOptions options = To(OutputFormat::Png, 24);
  options.resize = *ParseResizeSpec("3x2");
  options.background = Rgb(0, 0, 255);
  const RowResult result = Convert(source, options, dir.File("out"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "16-bit kept");
  int channels = 0;
  const std::vector<int> got = DeepSamplesOf(result.outputPath, &channels);
  ASSERT_EQ(got.size(), 3u * 2 * 3);
  EXPECT_EQ(channels, 3);
  int between = 0;
  for (const int v : got) between += v % 257 != 0;
  EXPECT_GT(between, 6);
  // Green: 30001 at alpha 40000 over no green.
  EXPECT_NEAR(got[1], 30001.0 * 40000 / 65535, 1.0);
}

// Deep sources into 8-bit outputs: rounded, and the row says so; with
// --lossless, refused unless 8 bits were asked for.
TEST(DeepConvert, ReducedRoundedOrRefused) {
  TempDir dir;
  const std::string source = dir.File("in.pam");
  std::vector<int> samples(static_cast<std::size_t>(kWidth * kHeight * 3), 0xFF00);  // rounds to 254, cut 255
  testing::WriteBytes(source, Pam(3, samples));

  RowResult result = Convert(source, To(OutputFormat::Bmp, 24), dir.File("bmp"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "reduced to 8 bits");
  const Bytes bmp = testing::ReadBytes(result.outputPath);
  ASSERT_GT(bmp.size(), 57u);
  EXPECT_EQ(bmp[54], 254);

  JobOptions lossless = To(OutputFormat::Webp, 24);
  lossless.lossless = true;
  result = Convert(source, lossless, dir.File("webp"));
  EXPECT_EQ(result.outcome, JobOutcome::SaveFailed);
  EXPECT_EQ(result.reason, "WebP keeps 8 bits a channel; the source has 16");
  EXPECT_FALSE(std::filesystem::exists(result.outputPath));
  lossless.bits = 8;
  result = Convert(source, lossless, dir.File("webp8"));
  EXPECT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "reduced to 8 bits");

  // PNG at 8 bits when asked, and at a palette depth.
  for (const auto& [bits, depth] : {std::pair{8, 24}, std::pair{0, 8}}) {
    JobOptions options = To(OutputFormat::Png, depth);
    options.bits = bits;
    result = Convert(source, options, dir.File("png" + std::to_string(bits) + std::to_string(depth)));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "reduced to 8 bits");
    EXPECT_NE(testing::ReadBytes(result.outputPath)[24], 16);  // the IHDR's bit depth
  }
}

// 8-bit sources give the bytes they gave before: deep samples welcome or
// not; 16 bits asked for widens them (v * 257).
TEST(DeepConvert, EightBitSourcesUnchangedUnlessWidened) {
  TempDir dir;
  const std::string ppm = dir.File("in.ppm"), png = dir.File("in.png");
  testing::WriteBytes(ppm, testing::Concat(ToBytes("P6 3 2 255\n"), testing::CountingBytes(18)));
  testing::WriteBytes(png, testing::EncodePng({.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                                                .rows = {10, 20, 30, 40, 50, 60, 70, 80}}));
  for (const std::string& source : {ppm, png})
    for (const OutputFormat format : {OutputFormat::Png, OutputFormat::Ppm, OutputFormat::Pgm}) {
      SCOPED_TRACE(source + " to " + std::string(FormatInfo(format).shortName));
      JobOptions options = To(format, FormatInfo(format).defaultDepth);
      const RowResult asSource = Convert(source, options, dir.File("as"));
      options.bits = 8;
      const RowResult eight = Convert(source, options, dir.File("eight"));
      ASSERT_EQ(asSource.outcome, JobOutcome::Converted) << asSource.reason;
      EXPECT_EQ(asSource.depthNote, "");
      EXPECT_EQ(testing::ReadBytes(asSource.outputPath), testing::ReadBytes(eight.outputPath));
    }
  JobOptions sixteen = To(OutputFormat::Png, 32);
  sixteen.bits = 16;
  const RowResult widened = Convert(png, sixteen, dir.File("wide"));
  ASSERT_EQ(widened.outcome, JobOutcome::Converted) << widened.reason;
  EXPECT_EQ(widened.depthNote, "widened to 16 bits");
  int channels = 0;
  EXPECT_EQ(DeepSamplesOf(widened.outputPath, &channels),
            (std::vector<int>{10 * 257, 20 * 257, 30 * 257, 40 * 257, 50 * 257, 60 * 257, 70 * 257, 80 * 257}));
}

// The memory estimate counts the deep picture where the output keeps it.
TEST(DeepConvert, MemoryNeedCountsDeepSamples) {
  TempDir dir;
  const std::string source = dir.File("in.png");
  testing::WriteBytes(source, Png16(4, Levels(kWidth * kHeight * 4)));
  const std::uint64_t deep = EstimateMemoryNeed(source, To(OutputFormat::Png, 32));
  JobOptions eight = To(OutputFormat::Png, 32);
  eight.bits = 8;
  EXPECT_EQ(deep - EstimateMemoryNeed(source, eight), std::uint64_t{kWidth * kHeight * 4});  // 8 bytes a pixel, not 4
}

}  // namespace
}  // namespace rastello
