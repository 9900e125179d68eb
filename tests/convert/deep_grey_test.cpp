// 8-bit grey sources stay 8-bit grey in the outputs that keep the source's
// channels: every source kind into every such output, read back by our
// reader and by the libraries' own tools where they are installed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "convert/batch.h"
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

constexpr int kWidth = 6, kHeight = 4;
constexpr std::size_t kPixels = kWidth * kHeight;

RowResult Convert(const std::string& source, const JobOptions& given, const std::string& destination) {
  JobOptions options = given;
  std::filesystem::create_directories(destination);
  options.destination = destination + "/";
  RowResult result;
  const std::atomic<bool> stop{false};
  ConvertBatch({source}, options, 1, stop, [&](std::int64_t, const std::string&, const RowResult& r) { result = r; });
  return result;
}

JobOptions To(OutputFormat format, bool alpha) {
  JobOptions options;
  options.format = format;
  options.depth = alpha ? 32 : 24;
  options.lossless = true;  // where the format takes it
  // The decoded pixels, also of a JPEG into JPEG XL (a JPEG kept as it is
  // is tested on its own).
  options.jpegAsJxl = false;
  return options;
}

// Grey levels with both ends, and alpha levels that differ from them.
Bytes GreyLevels(bool alpha) {
  Bytes samples;
  for (std::size_t i = 0; i < kPixels; ++i) {
    samples.push_back(static_cast<std::uint8_t>(i == 0 ? 0 : i == 1 ? 255 : (i * 37 + 11) % 256));
    if (alpha) samples.push_back(static_cast<std::uint8_t>(255 - i * 9));
  }
  return samples;
}

struct Deep {
  int channels = 0;
  int significantBits = 0;
  std::vector<int> samples;
};

// The file read back with deep samples welcome; channels 0 when it is not deep.
Deep ReadDeep(const std::string& path) {
  ImageTable table;
  const DeepSamplesScope deep(true);
  Deep out;
  if (!LoadPicture(table, path)) return out;
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image->deep) return out;
  out.channels = image->deep->channels;
  out.significantBits = image->deep->significantBits;
  for (int y = 0; y < image->deep->height; ++y)
    for (std::int64_t i = 0; i < image->deep->RowSamples(); ++i) out.samples.push_back(image->deep->Row(y)[i]);
  return out;
}

// Grey (and alpha) as the 8-bit load reads the file: the levels a grey
// result must keep.
Bytes EightBitGrey(const std::string& path, bool alpha) {
  ImageTable table;
  const DeepSamplesScope deep(false);
  Bytes out;
  if (!LoadPicture(table, path)) return out;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::array<int, 4> p = testing::PixelOf(table, kWorkingImage, x, y);
      out.push_back(static_cast<std::uint8_t>(p[2]));
      if (alpha) out.push_back(static_cast<std::uint8_t>(p[3]));
    }
  return out;
}

std::string Text(const std::string& path) {
  const Bytes bytes = testing::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Source {
  std::string name;
  bool alpha;
};

// Every kind of 8-bit grey source, written into `dir`.
std::vector<Source> MakeSources(const TempDir& dir) {
  const Bytes grey = GreyLevels(false), greyAlpha = GreyLevels(true);
  std::vector<Source> sources;
  const auto add = [&](const std::string& name, const Bytes& bytes, bool alpha) {
    testing::WriteBytes(dir.File(name), bytes);
    sources.push_back({name, alpha});
  };
  add("grey.png", testing::EncodePng({.width = kWidth, .height = kHeight, .colourType = PNG_COLOR_TYPE_GRAY, .rows = grey}),
      false);
  add("greyalpha.png",
      testing::EncodePng({.width = kWidth, .height = kHeight, .colourType = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = greyAlpha}),
      true);
  add("grey.pgm", testing::Concat(ToBytes("P5 6 4 255\n"), grey), false);
  add("greyalpha.pam",
      testing::Concat(ToBytes("P7\nWIDTH 6\nHEIGHT 4\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"), greyAlpha),
      true);
  testing::LibTiff(dir.File("grey.tif"), kWidth, kHeight, 1, grey);
  sources.push_back({"grey.tif", false});
  add("grey.jpg", testing::EncodeJpeg(kWidth, kHeight, 1, JCS_GRAYSCALE, grey, 90), false);
  std::vector<int> levels(grey.begin(), grey.end());
  add("grey.j2k", testing::EncodeJpeg2000(kWidth, kHeight, {{.samples = levels}}, false), false);
  // JPEG XL and AVIF grey, as our own writers make them from the PGM.
  for (const OutputFormat format : {OutputFormat::Jxl, OutputFormat::Avif}) {
    const RowResult made = Convert(dir.File("grey.pgm"), To(format, false), dir.File("made"));
    EXPECT_EQ(made.outcome, JobOutcome::Converted) << made.reason;
    sources.push_back({std::filesystem::relative(made.outputPath, dir.Path()).string(), false});
  }
  return sources;
}

// Each source into PNG, PGM, PPM, JPEG 2000, JPEG XL, AVIF and TIFF (lossless
// where the format takes it): grey stays grey at 8 bits, alpha kept at
// depth 32, every level kept, and nothing said about depth.
TEST(DeepGrey, EightBitGreyStaysGreyInEveryOutput) {
  TempDir dir;
  const bool tools = testing::RunTool("jxlinfo --help >/dev/null") && testing::RunTool("djxl --help >/dev/null") &&
                     testing::RunTool("avifdec --version >/dev/null") && testing::RunTool("opj_dump -h >/dev/null");
  for (const Source& source : MakeSources(dir)) {
    const std::string path = dir.File(source.name);
    const Bytes expected = EightBitGrey(path, source.alpha);
    ASSERT_EQ(expected.size(), kPixels * (source.alpha ? 2 : 1)) << source.name;
    std::vector<int> wide;
    for (const std::uint8_t v : expected) wide.push_back(v * 257);
    for (const OutputFormat format : {OutputFormat::Png, OutputFormat::Pgm, OutputFormat::Ppm, OutputFormat::Jpeg2000,
                                      OutputFormat::Jxl, OutputFormat::Avif, OutputFormat::Tiff}) {
      SCOPED_TRACE(source.name + " to " + std::string(FormatInfo(format).shortName));
      const RowResult result = Convert(path, To(format, source.alpha), dir.File("out"));
      ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
      EXPECT_EQ(result.depthNote, "");
      const std::string out = result.outputPath;
      if (format == OutputFormat::Pgm || format == OutputFormat::Ppm) {
        // Netpbm keeps no alpha (laid onto white); PPM repeats the grey.
        const int colours = format == OutputFormat::Pgm ? 1 : 3;
        Bytes file = ToBytes(format == OutputFormat::Pgm ? "P5\n6\n4\n255\n" : "P6\n6\n4\n255\n");
        const Bytes written = testing::ReadBytes(out);
        ASSERT_EQ(written.size(), file.size() + kPixels * colours);
        if (source.alpha) continue;
        for (std::size_t i = 0; i < kPixels; ++i)
          for (int c = 0; c < colours; ++c) file.push_back(expected[i]);
        EXPECT_EQ(written, file);
        continue;
      }
      const Deep back = ReadDeep(out);
      EXPECT_EQ(back.channels, source.alpha ? 2 : 1);
      EXPECT_EQ(back.significantBits, 8);
      EXPECT_EQ(back.samples, wide);
      if (format == OutputFormat::Png) {
        const Bytes file = testing::ReadBytes(out);
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file[24], 8);                          // IHDR: bit depth
        EXPECT_EQ(file[25], source.alpha ? 4 : 0);       // IHDR: grey or grey + alpha
      }
      if (!tools) continue;
      const std::string info = dir.File("info.txt");
      if (format == OutputFormat::Jxl) {
        ASSERT_TRUE(testing::RunTool("jxlinfo " + testing::Quoted(out) + " > " + testing::Quoted(info)));
        EXPECT_NE(Text(info).find(source.alpha ? "8-bit Grayscale+Alpha" : "8-bit Grayscale\n"), std::string::npos)
            << Text(info);
        const std::string decoded = dir.File(source.alpha ? "djxl.pam" : "djxl.pgm");
        ASSERT_TRUE(testing::RunTool("djxl " + testing::Quoted(out) + " " + testing::Quoted(decoded) + " >/dev/null"));
        const Bytes raster = testing::ReadBytes(decoded);
        ASSERT_GE(raster.size(), expected.size());
        EXPECT_EQ(Bytes(raster.end() - static_cast<std::ptrdiff_t>(expected.size()), raster.end()), expected);
      } else if (format == OutputFormat::Avif) {
        ASSERT_TRUE(testing::RunTool("avifdec --info " + testing::Quoted(out) + " > " + testing::Quoted(info)));
        EXPECT_NE(Text(info).find("Bit Depth      : 8"), std::string::npos) << Text(info);
        EXPECT_NE(Text(info).find("Format         : YUV400"), std::string::npos) << Text(info);
        const std::string planes = dir.File("planes.y4m");
        ASSERT_TRUE(testing::RunTool("avifdec " + testing::Quoted(out) + " " + testing::Quoted(planes) + " >/dev/null"));
        const std::string y4m = Text(planes);
        const std::size_t frame = y4m.find("FRAME\n");
        ASSERT_NE(frame, std::string::npos);
        ASSERT_GE(y4m.size(), frame + 6 + kPixels);
        for (std::size_t i = 0; i < kPixels; ++i)
          ASSERT_EQ(static_cast<std::uint8_t>(y4m[frame + 6 + i]), expected[i * (source.alpha ? 2 : 1)]) << "pixel " << i;
      } else if (format == OutputFormat::Jpeg2000) {
        ASSERT_TRUE(testing::RunTool("opj_dump -i " + testing::Quoted(out) + " > " + testing::Quoted(info)));
        const std::string dump = Text(info);
        EXPECT_NE(dump.find(source.alpha ? "numcomps=2" : "numcomps=1"), std::string::npos) << dump;
        EXPECT_NE(dump.find("prec=8"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("prec=16"), std::string::npos) << dump;
      }
    }
  }
}

// The choices around it: 16 bits widens the grey (and says so), 8 bits
// writes colour as before, depth 24 lays alpha onto white and stays grey.
TEST(DeepGrey, BitsAndDepthChoices) {
  TempDir dir;
  const std::string source = dir.File("in.png");
  testing::WriteBytes(source, testing::EncodePng({.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY_ALPHA,
                                                   .rows = {10, 255, 200, 0}}));
  JobOptions options = To(OutputFormat::Png, true);
  options.bits = 16;
  RowResult result = Convert(source, options, dir.File("sixteen"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "widened to 16 bits");
  Deep back = ReadDeep(result.outputPath);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.significantBits, 16);
  EXPECT_EQ(back.samples, (std::vector<int>{10 * 257, 65535, 200 * 257, 0}));

  options.bits = 8;
  result = Convert(source, options, dir.File("eight"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.depthNote, "");
  Bytes file = testing::ReadBytes(result.outputPath);
  EXPECT_EQ(file[24], 8);
  EXPECT_EQ(file[25], 6);  // RGBA, as 8 bits always gave

  result = Convert(source, To(OutputFormat::Png, false), dir.File("flat"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  file = testing::ReadBytes(result.outputPath);
  EXPECT_EQ(file[24], 8);
  EXPECT_EQ(file[25], 0);
  back = ReadDeep(result.outputPath);
  EXPECT_EQ(back.samples, (std::vector<int>{10 * 257, 255 * 257}));  // the second pixel is clear: white

  // A palette depth stays a palette.
  options = To(OutputFormat::Png, false);
  options.depth = 8;
  result = Convert(source, options, dir.File("palette"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(testing::ReadBytes(result.outputPath)[25], 3);
}

// A monochrome HEIF (made by heif-enc from a grey PNG: 8 and 10 bits, and
// 8 with alpha) is read as grey: its levels agree with heif-convert's, and
// it stays grey into PNG.
TEST(DeepGrey, MonochromeHeifReadAsGrey) {
  if (!testing::RunTool("heif-enc --help >/dev/null") || !testing::RunTool("heif-convert --help >/dev/null"))
    GTEST_SKIP() << "no heif-enc";
  for (const auto& [bits, alpha] : {std::pair{8, false}, std::pair{10, false}, std::pair{8, true}}) {
    SCOPED_TRACE(std::to_string(bits) + " bits" + (alpha ? " and alpha" : ""));
    const int channels = alpha ? 2 : 1;
    TempDir dir;
    const std::string png = dir.File("in.png"), heic = dir.File("in.heic"), reference = dir.File("ref.png");
    Bytes rows;
    const Bytes levels = GreyLevels(alpha);
    if (bits == 8) {
      rows = levels;
    } else {
      for (const std::uint8_t v : levels) rows.insert(rows.end(), {v, static_cast<std::uint8_t>(v ^ 0x5A)});
    }
    testing::WriteBytes(png, testing::EncodePng({.width = kWidth, .height = kHeight,
                                                 .colourType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY,
                                                 .bitDepth = bits == 8 ? 8 : 16, .rows = rows}));
    if (!testing::RunTool("heif-enc -L -b " + std::to_string(bits) + " -o " + testing::Quoted(heic) + " " +
                          testing::Quoted(png) + " >/dev/null"))
      GTEST_SKIP() << "heif-enc cannot write " << bits << " bits";
    ASSERT_TRUE(testing::RunTool("heif-convert " + testing::Quoted(heic) + " " + testing::Quoted(reference) +
                                 " >/dev/null"));
    const Deep ours = ReadDeep(heic);
    ASSERT_EQ(ours.channels, channels) << DescribeLastFailure();
    EXPECT_EQ(ours.significantBits, bits);
    ASSERT_EQ(ours.samples.size(), kPixels * channels);
    // heif-convert writes RGB(A): 8 bits as they are, deeper ones shifted into 16.
    const Deep theirs = ReadDeep(reference);
    const Bytes theirs8 = theirs.samples.empty() ? EightBitGrey(reference, alpha) : Bytes();
    for (std::size_t i = 0; i < kPixels * channels; ++i) {
      const int level = bits == 8 ? theirs8.at(i) : theirs.samples.at(i * static_cast<std::size_t>(theirs.channels)) >> 6;
      ASSERT_EQ(ours.samples[i], WidenSample(static_cast<std::uint32_t>(level), (1u << bits) - 1)) << "sample " << i;
    }
    JobOptions options;
    options.format = OutputFormat::Png;
    options.depth = alpha ? 32 : 24;
    const RowResult result = Convert(heic, options, dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.depthNote, bits == 8 ? "" : "10-bit kept");
    const Deep back = ReadDeep(result.outputPath);
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.samples, ours.samples);
  }
}

}  // namespace
}  // namespace rastello
