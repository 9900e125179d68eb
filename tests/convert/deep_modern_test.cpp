// Deep samples through JPEG XL, AVIF and HEIF rows: kept bit for bit where
// the format holds them (checked against the libraries' own tools where
// they are installed), rounded to AVIF's 12 bits with the row saying so,
// and 8-bit sources written as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "convert/batch.h"
#include "convert/memory_need.h"
#include "convert/prepare_picture.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "formats/formats.h"
#include "readers/load_picture.h"
#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::ToBytes;

constexpr int kWidth = 6, kHeight = 4;

Bytes BigEndian(const std::vector<int>& samples) {
  Bytes bytes;
  for (const int v : samples) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

std::vector<int> FromBigEndian(const Bytes& bytes) {
  std::vector<int> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) samples.push_back(bytes[i] << 8 | bytes[i + 1]);
  return samples;
}

// Levels of every kind below `maxval`: both ends and odd ones between.
std::vector<int> Levels(std::size_t count, int maxval = 65535) {
  std::vector<int> samples;
  std::uint32_t v = 7;
  for (std::size_t i = 0; i < count; ++i) {
    v = v * 1103515245 + 12345;
    samples.push_back(i == 0 ? 0 : i == 1 ? maxval : static_cast<int>((v >> 8) % (maxval + 1u)));
  }
  return samples;
}

// Grey, grey + alpha, RGB or RGBA at any maxval up to 65535.
Bytes Pam(int channels, const std::vector<int>& samples, int maxval = 65535) {
  static const char* const kTuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  return testing::Concat(ToBytes("P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                                 "\nDEPTH " + std::to_string(channels) + "\nMAXVAL " + std::to_string(maxval) +
                                 "\nTUPLTYPE " + kTuples[channels - 1] + "\nENDHDR\n"),
                         BigEndian(samples));
}

RowResult Convert(const std::string& source, const JobOptions& given, const std::string& destination) {
  JobOptions options = given;
  std::filesystem::create_directories(destination);
  options.destination = destination + "/";
  RowResult result;
  const std::atomic<bool> stop{false};
  ConvertBatch({source}, options, 1, stop, [&](std::int64_t, const std::string&, const RowResult& r) { result = r; });
  return result;
}

JobOptions To(OutputFormat format, int channels, bool lossless = true) {
  JobOptions options;
  options.format = format;
  options.depth = channels % 2 == 0 ? 32 : 24;
  options.lossless = lossless;
  return options;
}

struct DeepSamples {
  int channels = 0;
  int significantBits = 0;
  std::vector<int> samples;
};

// The file read back with deep samples welcome; empty when it is not deep.
DeepSamples ReadDeep(const std::string& path) {
  ImageTable table;
  const DeepSamplesScope deep(true);
  DeepSamples out;
  if (!LoadPicture(table, path)) return out;
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image->deep) return out;
  out.channels = image->deep->channels;
  out.significantBits = image->deep->significantBits;
  for (int y = 0; y < image->deep->height; ++y)
    for (std::int64_t i = 0; i < image->deep->RowSamples(); ++i) out.samples.push_back(image->deep->Row(y)[i]);
  return out;
}

std::vector<int> Widened(const std::vector<int>& samples, int maxval) {
  std::vector<int> wide;
  for (const int v : samples) wide.push_back(WidenSample(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(maxval)));
  return wide;
}

// The raster that closes a Netpbm file the tools wrote.
std::vector<int> NetpbmRaster(const std::string& path, std::size_t samples) {
  const Bytes bytes = testing::ReadBytes(path);
  if (bytes.size() < samples * 2) return {};
  return FromBigEndian(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(samples * 2), bytes.end()));
}

// 16-bit grey, grey + alpha, RGB and RGBA into lossless JPEG XL and back:
// every sample and the channels kept, by our reader and by djxl.
TEST(DeepModernConvert, JxlLosslessKeepsSixteenBits) {
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    TempDir dir;
    const std::vector<int> samples = Levels(static_cast<std::size_t>(kWidth * kHeight * channels));
    const std::string source = dir.File("in.pam");
    testing::WriteBytes(source, Pam(channels, samples));
    const RowResult result = Convert(source, To(OutputFormat::Jxl, channels), dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "16-bit kept");
    const DeepSamples back = ReadDeep(result.outputPath);
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.samples, samples);
    if (testing::RunTool("jxlinfo --help >/dev/null") && testing::RunTool("djxl --help >/dev/null")) {
      const std::string info = dir.File("info.txt");
      ASSERT_TRUE(testing::RunTool("jxlinfo " + testing::Quoted(result.outputPath) + " > " + testing::Quoted(info)));
      const Bytes text = testing::ReadBytes(info);
      static const char* const kKinds[] = {"16-bit Grayscale\n", "16-bit Grayscale+Alpha", "16-bit RGB\n",
                                           "16-bit RGBA"};
      EXPECT_NE(std::string(text.begin(), text.end()).find(kKinds[channels - 1]), std::string::npos);
      static const char* const kExtensions[] = {".pgm", ".pam", ".ppm", ".pam"};
      const std::string decoded = dir.File(std::string("djxl") + kExtensions[channels - 1]);
      ASSERT_TRUE(testing::RunTool("djxl " + testing::Quoted(result.outputPath) + " " + testing::Quoted(decoded) +
                                   " >/dev/null"));
      EXPECT_EQ(NetpbmRaster(decoded, samples.size()), samples);
    }
  }
}

// 10- and 12-bit sources into lossless AVIF: the file has their bits (grey
// as 4:0:0), and reading it back gives the same levels and significant bits.
// avifdec's own planes agree: identity-coded colour has green, blue, red
// as its Y, U and V.
TEST(DeepModernConvert, AvifLosslessKeepsTenAndTwelveBits) {
  struct Case {
    int channels;
    int maxval;
    const char* depth;   // avifdec --info
    const char* format;  // avifdec --info
  };
  const Case cases[] = {{1, 4095, "12", "YUV400"}, {2, 4095, "12", "YUV400"}, {3, 4095, "12", "YUV444"},
                        {4, 4095, "12", "YUV444"}, {3, 1023, "10", "YUV444"}, {1, 1023, "10", "YUV400"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels up to " + std::to_string(c.maxval));
    TempDir dir;
    const std::vector<int> samples = Levels(static_cast<std::size_t>(kWidth * kHeight * c.channels), c.maxval);
    const std::string source = dir.File("in.pam");
    testing::WriteBytes(source, Pam(c.channels, samples, c.maxval));
    const RowResult result = Convert(source, To(OutputFormat::Avif, c.channels), dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, std::string(c.depth) + "-bit kept");
    const DeepSamples back = ReadDeep(result.outputPath);
    EXPECT_EQ(back.channels, c.channels);
    EXPECT_EQ(back.significantBits, c.maxval == 4095 ? 12 : 10);
    EXPECT_EQ(back.samples, Widened(samples, c.maxval));
    if (!testing::RunTool("avifdec --version >/dev/null")) continue;
    const std::string info = dir.File("info.txt");
    ASSERT_TRUE(testing::RunTool("avifdec --info " + testing::Quoted(result.outputPath) + " > " + testing::Quoted(info)));
    const Bytes bytes = testing::ReadBytes(info);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(std::string("Bit Depth      : ") + c.depth), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Format         : ") + c.format), std::string::npos) << text;
    if (c.channels % 2 == 0) continue;  // y4m leaves alpha out
    const std::string planes = dir.File("planes.y4m");
    ASSERT_TRUE(testing::RunTool("avifdec " + testing::Quoted(result.outputPath) + " " + testing::Quoted(planes) +
                                 " >/dev/null"));
    const Bytes y4m = testing::ReadBytes(planes);
    const std::string y4mText(y4m.begin(), y4m.end());
    const std::size_t frame = y4mText.find("FRAME\n");
    ASSERT_NE(frame, std::string::npos);
    const std::size_t pixels = kWidth * kHeight;
    ASSERT_GE(y4m.size(), frame + 6 + pixels * 2 * static_cast<std::size_t>(c.channels));
    const auto planeSample = [&](int plane, std::size_t i) {
      const std::size_t at = frame + 6 + (static_cast<std::size_t>(plane) * pixels + i) * 2;
      return y4m[at] | y4m[at + 1] << 8;
    };
    static constexpr int kPlaneOfChannel[] = {2, 0, 1};  // red in V, green in Y, blue in U
    for (std::size_t i = 0; i < pixels; ++i)
      for (int ch = 0; ch < c.channels; ++ch)
        ASSERT_EQ(planeSample(c.channels == 1 ? 0 : kPlaneOfChannel[ch], i), samples[i * c.channels + ch])
            << "pixel " << i << " channel " << ch;
  }
}

// A 16-bit source keeps 12 of its bits in AVIF: the row says so, the levels
// are the 16-bit ones rounded; a lossless save refuses rather than drop
// bits unasked, and 8 bits asked for gives an 8-bit file.
TEST(DeepModernConvert, AvifReducesSixteenBitsToTwelveAndSaysSo) {
  for (int channels : {1, 4}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    TempDir dir;
    const std::vector<int> samples = Levels(static_cast<std::size_t>(kWidth * kHeight * channels));
    const std::string source = dir.File("in.pam");
    testing::WriteBytes(source, Pam(channels, samples));
    RowResult result = Convert(source, To(OutputFormat::Avif, channels), dir.File("lossless"));
    EXPECT_EQ(result.outcome, JobOutcome::SaveFailed);
    EXPECT_EQ(result.reason, "AVIF keeps 12 bits a channel; the source has 16");
    EXPECT_FALSE(std::filesystem::exists(result.outputPath));

    // Lossy, only alpha stays exact: it is coded losslessly.
    result = Convert(source, To(OutputFormat::Avif, channels, false), dir.File("lossy"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "reduced to 12 bits");
    const DeepSamples back = ReadDeep(result.outputPath);
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.significantBits, 12);
    ASSERT_EQ(back.samples.size(), samples.size());
    for (std::size_t i = static_cast<std::size_t>(channels - 1); channels == 4 && i < samples.size(); i += 4)
      EXPECT_EQ(back.samples[i], WidenSample((static_cast<std::uint32_t>(samples[i]) * 4095 + 32767) / 65535, 4095));

    JobOptions eight = To(OutputFormat::Avif, channels);
    eight.bits = 8;
    result = Convert(source, eight, dir.File("eight"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "reduced to 8 bits");
    EXPECT_TRUE(ReadDeep(result.outputPath).samples.empty());
  }
}

// A 10-bit HEIF (made by heif-enc, when installed) is read deep: its levels,
// widened, agree with heif-convert's, which shifts them into 16 bits.
TEST(DeepModernConvert, HeifTenBitsReadDeep) {
  if (!testing::RunTool("heif-enc --help >/dev/null") || !testing::RunTool("heif-convert --help >/dev/null"))
    GTEST_SKIP() << "no heif-enc";
  TempDir dir;
  const std::vector<int> samples = Levels(static_cast<std::size_t>(kWidth * kHeight * 3));
  const std::string png = dir.File("in.png"), heic = dir.File("in.heic"), reference = dir.File("ref.png");
  testing::WriteBytes(png, testing::EncodePng({.width = kWidth, .height = kHeight, .colourType = PNG_COLOR_TYPE_RGB,
                                               .bitDepth = 16, .rows = BigEndian(samples)}));
  if (!testing::RunTool("heif-enc -b 10 -L -o " + testing::Quoted(heic) + " " + testing::Quoted(png) + " >/dev/null"))
    GTEST_SKIP() << "heif-enc cannot write 10 bits";
  ASSERT_TRUE(testing::RunTool("heif-convert " + testing::Quoted(heic) + " " + testing::Quoted(reference) +
                               " >/dev/null"));
  const DeepSamples theirs = ReadDeep(reference);
  const DeepSamples ours = ReadDeep(heic);
  ASSERT_EQ(ours.channels, 3);
  EXPECT_EQ(ours.significantBits, 10);
  ASSERT_EQ(ours.samples.size(), theirs.samples.size());
  for (std::size_t i = 0; i < ours.samples.size(); ++i) {
    ASSERT_EQ((ours.samples[i] * 1023 + 32767) / 65535, theirs.samples[i] >> 6) << "sample " << i;
    ASSERT_EQ(ours.samples[i], WidenSample(static_cast<std::uint32_t>(theirs.samples[i] >> 6), 1023));
  }
  // Through a row into 16-bit PNG, the report names the file's bits.
  JobOptions options;
  options.format = OutputFormat::Png;
  const RowResult result = Convert(heic, options, dir.File("out"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "10-bit kept");
  EXPECT_EQ(ReadDeep(result.outputPath).samples, ours.samples);
}

// 8-bit sources write the same bytes whether deep samples are welcome or
// 8 bits are asked for; deep JPEG XL and AVIF sources into an 8-bit output
// are rounded as the 8-bit load rounds them.
TEST(DeepModernConvert, EightBitPathsUnchanged) {
  TempDir dir;
  const std::string ppm = dir.File("in.ppm");
  testing::WriteBytes(ppm, testing::Concat(ToBytes("P6 3 2 255\n"), testing::CountingBytes(18)));
  for (const OutputFormat format : {OutputFormat::Jxl, OutputFormat::Avif})
    for (const bool lossless : {false, true}) {
      SCOPED_TRACE(std::string(FormatInfo(format).shortName) + (lossless ? " lossless" : ""));
      JobOptions options = To(format, 3, lossless);
      const RowResult asSource = Convert(ppm, options, dir.File("as"));
      options.bits = 8;
      const RowResult eight = Convert(ppm, options, dir.File("eight"));
      ASSERT_EQ(asSource.outcome, JobOutcome::Converted) << asSource.reason;
      EXPECT_EQ(asSource.depthNote, "");
      EXPECT_EQ(testing::ReadBytes(asSource.outputPath), testing::ReadBytes(eight.outputPath));
      EXPECT_TRUE(ReadDeep(asSource.outputPath).samples.empty());
    }
  // A 16-bit JPEG XL and a 12-bit AVIF into 8-bit PPM: each sample rounded.
  std::vector<int> samples = Levels(static_cast<std::size_t>(kWidth * kHeight * 3));
  const std::string pam = dir.File("deep.pam"), pam12 = dir.File("deep12.pam");
  testing::WriteBytes(pam, Pam(3, samples));
  std::vector<int> samples12 = Levels(static_cast<std::size_t>(kWidth * kHeight * 3), 4095);
  testing::WriteBytes(pam12, Pam(3, samples12, 4095));
  const RowResult jxl = Convert(pam, To(OutputFormat::Jxl, 3), dir.File("jxl"));
  const RowResult avif = Convert(pam12, To(OutputFormat::Avif, 3), dir.File("avif"));
  ASSERT_EQ(jxl.outcome, JobOutcome::Converted) << jxl.reason;
  ASSERT_EQ(avif.outcome, JobOutcome::Converted) << avif.reason;
  for (const auto& [row, levels] : {std::pair{jxl, samples}, std::pair{avif, Widened(samples12, 4095)}}) {
    JobOptions options = To(OutputFormat::Ppm, 3, false);
    options.bits = 8;
    const RowResult result = Convert(row.outputPath, options, dir.File("ppm"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, "reduced to 8 bits");
    Bytes expected = ToBytes("P6\n6\n4\n255\n");
    for (const int v : levels) expected.push_back(ReduceSample(static_cast<std::uint32_t>(v)));
    EXPECT_EQ(testing::ReadBytes(result.outputPath), expected);
  }
}

// The memory probes read JPEG XL's and AVIF's headers (and HEIF's): the
// size, and the deep picture's bytes for deep or grey sources.
TEST(DeepModernConvert, ProbesCountDeepPictures) {
  struct Case {
    OutputFormat format;
    int channels, maxval;
    int deepBytes;  // AVIF: alpha is counted unseen; JPEG XL: grey as colour
  };
  const Case cases[] = {{OutputFormat::Avif, 3, 255, 0},     {OutputFormat::Avif, 4, 4095, 8},
                        {OutputFormat::Avif, 1, 1023, 4},    {OutputFormat::Avif, 1, 255, 4},
                        {OutputFormat::Jxl, 3, 255, 0},      {OutputFormat::Jxl, 4, 65535, 8},
                        {OutputFormat::Jxl, 1, 65535, 6},    {OutputFormat::Jxl, 3, 4095, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatInfo(c.format).shortName) + " of " + std::to_string(c.channels) +
                 " channels up to " + std::to_string(c.maxval));
    TempDir dir;
    const std::string source = dir.File("in.pam");
    testing::WriteBytes(source, Pam(c.channels, Levels(static_cast<std::size_t>(kWidth * kHeight * c.channels), c.maxval),
                                    c.maxval));
    const RowResult written = Convert(source, To(c.format, c.channels), dir.File("out"));
    ASSERT_EQ(written.outcome, JobOutcome::Converted) << written.reason;
    const std::optional<PictureShape> shape = ProbePictureShape(testing::ReadBytes(written.outputPath));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, kWidth);
    EXPECT_EQ(shape->height, kHeight);
    EXPECT_EQ(shape->deepBytesPerPixel, c.deepBytes);
  }
  // A cut header tells nothing.
  EXPECT_FALSE(ProbePictureShape(ToBytes("\xFF\x0A")));
}

// An HEIF whose item claims 30000 x 30000 (heif-enc's file with its ispe
// rewritten): the estimate counts that picture before anything is decoded,
// and a pixel limit refuses it with a reason.
TEST(DeepModernConvert, HeifClaimingAHugeSize) {
  if (!testing::RunTool("heif-enc --help >/dev/null")) GTEST_SKIP() << "no heif-enc";
  TempDir dir;
  const std::string png = dir.File("in.png"), heic = dir.File("in.heic");
  testing::WriteBytes(png, testing::EncodePng({.width = kWidth, .height = kHeight, .colourType = PNG_COLOR_TYPE_RGB,
                                               .rows = Bytes(kWidth * kHeight * 3, 90)}));
  ASSERT_TRUE(testing::RunTool("heif-enc -o " + testing::Quoted(heic) + " " + testing::Quoted(png) + " >/dev/null"));
  Bytes bytes = testing::ReadBytes(heic);
  const Bytes ispe = ToBytes("ispe");
  int rewritten = 0;
  for (auto at = std::search(bytes.begin(), bytes.end(), ispe.begin(), ispe.end()); at != bytes.end();
       at = std::search(at + 4, bytes.end(), ispe.begin(), ispe.end())) {
    const auto sides = at + 8;  // past the version and flags
    if (bytes.end() - sides < 8) break;
    for (int side = 0; side < 2; ++side) {
      const Bytes big = {0, 0, 0x75, 0x30};  // 30000
      std::copy(big.begin(), big.end(), sides + side * 4);
    }
    ++rewritten;
  }
  ASSERT_GT(rewritten, 0);
  const std::string huge = dir.File("huge.heic");
  testing::WriteBytes(huge, bytes);
  const std::optional<PictureShape> shape = ProbePictureShape(bytes);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 30000);
  JobOptions options;
  options.format = OutputFormat::Png;
  EXPECT_GE(EstimateMemoryNeed(huge, options), std::uint64_t{30000} * 30000 * 4);
  options.maxPixels = 100'000'000;
  const RowResult result = Convert(huge, options, dir.File("out"));
  EXPECT_EQ(result.outcome, JobOutcome::LoadFailed);
  EXPECT_NE(result.reason.find("30000"), std::string::npos) << result.reason;
  // Without its size the coded stream would size the decode: refused.
  for (auto at = std::search(bytes.begin(), bytes.end(), ispe.begin(), ispe.end()); at != bytes.end();
       at = std::search(at + 4, bytes.end(), ispe.begin(), ispe.end()))
    std::copy_n("xspe", 4, at);
  const std::string unsized = dir.File("unsized.heic");
  testing::WriteBytes(unsized, bytes);
  const RowResult refused = Convert(unsized, JobOptions{.format = OutputFormat::Png}, dir.File("out"));
  EXPECT_EQ(refused.outcome, JobOutcome::LoadFailed);
  EXPECT_NE(refused.reason.find("ispe"), std::string::npos) << refused.reason;
}

// Broken deep files fail with a reason, deep samples welcome or not.
TEST(DeepModernConvert, BrokenDeepFilesFailCleanly) {
  TempDir dir;
  const std::string source = dir.File("in.pam");
  testing::WriteBytes(source, Pam(4, Levels(static_cast<std::size_t>(kWidth * kHeight * 4), 4095), 4095));
  for (const OutputFormat format : {OutputFormat::Jxl, OutputFormat::Avif}) {
    SCOPED_TRACE(FormatInfo(format).shortName);
    const RowResult written = Convert(source, To(format, 4), dir.File("out"));
    ASSERT_EQ(written.outcome, JobOutcome::Converted) << written.reason;
    Bytes bytes = testing::ReadBytes(written.outputPath);
    bytes.resize(bytes.size() * 2 / 3);
    const std::string cut = dir.File(std::string("cut") + std::string(FormatInfo(format).extension));
    testing::WriteBytes(cut, bytes);
    for (const bool deep : {true, false}) {
      ImageTable table;
      const DeepSamplesScope scope(deep);
      EXPECT_FALSE(LoadPicture(table, cut));
      EXPECT_NE(LastFailure().kind, FailureKind::None);
      EXPECT_FALSE(DescribeLastFailure().empty());
    }
  }
}

}  // namespace
}  // namespace rastello
