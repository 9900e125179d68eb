#include "convert/output_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string_view>

#include "convert/conversion_job.h"
#include "formats/formats.h"
#include "core/codec.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::TempDir;

struct NameCase {
  const char* name;
  const char* source;                 // file name in pics/
  JobOptions options;                 // destination filled in by the test: out/
  std::vector<const char*> existing;  // files made first, relative to the temp folder
  const char* expected;               // relative to the temp folder
};

class OutputNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputNameTest, ResolvesAsTheJobDoes) {
  const NameCase& c = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "pics");
  std::filesystem::create_directories(dir.Path() / "out");
  testing::WriteBytes(dir.File(std::string("pics/") + c.source), {1, 2, 3});
  for (const char* existing : c.existing) {
    const std::string path = dir.File(existing);
    if (path.back() == '/')
      std::filesystem::create_directories(path);
    else
      testing::WriteBytes(path, {});  // an empty file counts as existing
  }
  const JobOptions options = ApplyTagConditions(c.options);
  const OutputStem stem = OutputStemFor(options, dir.File("out/"), dir.File(std::string("pics/") + c.source));
  std::string expected = dir.File(c.expected);
  if (expected.back() == '/') expected.pop_back();
  EXPECT_EQ(ResolveOutputName(stem.base, stem.extension), expected);
}

const NameCase kNameCases[] = {
    {"JpegQualityAndDepthTags",
     "cat.png",
     JobOptions{.format = OutputFormat::Jpeg, .quality = 7, .depth = 24, .qualityTag = true, .depthTag = true},
     {},
     "out/cat_Q7_24Bit.jpg"},
    {"JpegTaggedNameExists",
     "cat.png",
     JobOptions{.format = OutputFormat::Jpeg, .quality = 7, .depth = 24, .qualityTag = true, .depthTag = true},
     {"out/cat_Q7_24Bit.jpg"},
     "out/cat_Q7_24Bit_conv.jpg"},
    {"SaveToSourceNeverHitsTheSource",
     "cat.png",
     JobOptions{.format = OutputFormat::Png, .quality = 10, .depth = 24, .saveToSource = true},
     {},
     "pics/cat_conv.png"},
    {"BmpAllTagsNoQuality",
     "cat.png",
     JobOptions{.format = OutputFormat::Bmp,
                .quality = 7,
                .depth = 8,
                .dither = true,
                .qualityTag = true,
                .depthTag = true,
                .ditherTag = true},
     {},
     "out/cat_8Bit_Fs.bmp"},
    {"PngDitherTagAtFourBits",
     "cat.png",
     JobOptions{.format = OutputFormat::Png, .quality = 10, .depth = 4, .dither = true, .ditherTag = true},
     {},
     "out/cat_Fs.png"},
    {"DitherTagNeedsDither",
     "cat.png",
     JobOptions{.format = OutputFormat::Png, .quality = 10, .depth = 8, .ditherTag = true},
     {},
     "out/cat.png"},
    {"DitherTagNotAtTrueColour",
     "cat.png",
     JobOptions{
         .format = OutputFormat::Bmp, .quality = 10, .depth = 24, .dither = true, .depthTag = true, .ditherTag = true},
     {},
     "out/cat_24Bit.bmp"},
    {"DitherTagNotForQoi",
     "cat.png",
     JobOptions{.format = OutputFormat::Qoi, .quality = 10, .depth = 8, .dither = true, .ditherTag = true},
     {},
     "out/cat.qoi"},
    {"QualityZero",
     "cat.png",
     JobOptions{.format = OutputFormat::Jpeg2000, .quality = 0, .depth = 32, .qualityTag = true},
     {},
     "out/cat_Q0.j2k"},
    {"QualityTen",
     "cat.png",
     JobOptions{.format = OutputFormat::Jpeg, .quality = 10, .depth = 24, .qualityTag = true},
     {},
     "out/cat_Q10.jpg"},
    {"LossyWebpKeepsItsQualityTag",
     "cat.png",
     JobOptions{.format = OutputFormat::Webp, .quality = 8, .depth = 32, .qualityTag = true, .depthTag = true},
     {},
     "out/cat_Q8_32Bit.webp"},
    // Lossless writing does not use the quality, so the name does not claim one.
    {"LosslessTakesNoQualityTag",
     "cat.png",
     JobOptions{.format = OutputFormat::Jxl, .quality = 8, .depth = 24, .lossless = true, .qualityTag = true,
                .depthTag = true},
     {},
     "out/cat_24Bit.jxl"},
    {"DepthTagOnPgm",
     "cat.png",
     JobOptions{.format = OutputFormat::Pgm, .quality = 10, .depth = 8, .qualityTag = true, .depthTag = true},
     {},
     "out/cat_8Bit.pgm"},
    {"RawExportTakesNoTag",
     "cat.png",
     JobOptions{.format = OutputFormat::DataSection,
                .quality = 5,
                .depth = 8,
                .dither = true,
                .qualityTag = true,
                .depthTag = true,
                .ditherTag = true},
     {},
     "out/cat.pbi"},
    {"Base64Extension",
     "cat.png",
     JobOptions{.format = OutputFormat::Base64, .quality = 5, .depth = 0},
     {},
     "out/cat.b64"},
    {"SpaceAfterLastDot",
     "scan.old copy",
     JobOptions{.format = OutputFormat::Bmp, .quality = 10, .depth = 24},
     {},
     "out/scan.old copy.bmp"},
    {"NoExtension", "scan", JobOptions{.format = OutputFormat::Bmp, .quality = 10, .depth = 24}, {}, "out/scan.bmp"},
    {"DotLastKeepsName",
     "scan.",
     JobOptions{.format = OutputFormat::Ppm, .quality = 10, .depth = 24},
     {},
     "out/scan..ppm"},
    {"OnlyLastExtensionGoes",
     "photo.tar.gz",
     JobOptions{.format = OutputFormat::Ppm, .quality = 10, .depth = 24},
     {},
     "out/photo.tar.ppm"},
    {"ConvAlsoExistsIsReused",
     "cat.png",
     JobOptions{.format = OutputFormat::Ppm, .quality = 10, .depth = 24},
     {"out/cat.ppm", "out/cat_conv.ppm"},
     "out/cat_conv.ppm"},
    {"FolderOfThatNameCountsAsFree",
     "cat.png",
     JobOptions{.format = OutputFormat::Ppm, .quality = 10, .depth = 24},
     {"out/cat.ppm/"},
     "out/cat.ppm/"},
};

INSTANTIATE_TEST_SUITE_P(Names, OutputNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(OutputBaseTest, FolderRules) {
  EXPECT_EQ(OutputBase("cat.png", true, "/ignored/"), "cat");  // no folder in the source
  EXPECT_EQ(OutputBase("/a/b/cat.png", true, "/x/"), "/a/b/cat");
  EXPECT_EQ(OutputBase("/a/b/cat.png", false, "/x/"), "/x/cat");  // the destination unchanged
  EXPECT_EQ(OutputBase("/a/b.d/cat", false, "/x/"), "/x/cat");    // a dot in the folder is not the extension
  EXPECT_EQ(OutputBase("/a/.hidden", false, "/x/"), "/x/");
}

TEST(OutputFormatTest, NamesAndDepthRule) {
  EXPECT_EQ(OutputFormatByName("jpg"), OutputFormat::Jpeg);
  EXPECT_EQ(OutputFormatByName("jp2"), OutputFormat::Jpeg2000);
  EXPECT_EQ(OutputFormatByName("j2k"), OutputFormat::Jpeg2000);
  EXPECT_EQ(OutputFormatByName("PNG"), OutputFormat::Png);
  EXPECT_EQ(OutputFormatByName("JpG"), OutputFormat::Jpeg);
  EXPECT_EQ(OutputFormatByName("png "), std::nullopt);
  // Results of two formats never share a name (JPEG 2000 once took ".jpg").
  std::set<std::string_view> extensions;
  for (int i = 0; i < OutputFormatCount(); ++i) {
    const OutputFormatInfo& info = FormatInfo(*OutputFormatFromIndex(i));
    EXPECT_TRUE(extensions.insert(info.extension).second) << info.extension;
    EXPECT_EQ(static_cast<int>(info.format), i);
    EXPECT_EQ(OutputFormatByName(info.shortName), info.format);
    if (info.defaultDepth != 0) {
      EXPECT_TRUE(IsDepthAllowed(info.format, info.defaultDepth)) << info.shortName;
    }
  }
  EXPECT_EQ(OutputFormatFromIndex(14), std::nullopt);
  // Later formats follow the specified nine, so stored indices keep their meaning.
  EXPECT_EQ(OutputFormatFromIndex(8), OutputFormat::Qoi);
  EXPECT_EQ(FormatInfo(OutputFormat::Webp).listText, "WebP - Web Picture");
  EXPECT_EQ(FormatInfo(OutputFormat::Avif).listText, "AVIF - AV1 Image File");
  EXPECT_EQ(FormatInfo(OutputFormat::Jxl).listText, "JPEG XL");
  EXPECT_FALSE(IsDepthAllowed(OutputFormat::Png, 2));
  EXPECT_FALSE(IsDepthAllowed(OutputFormat::Base64, 24));
  EXPECT_TRUE(IsDitherAvailable(OutputFormat::Bmp, 1));
  EXPECT_FALSE(IsDitherAvailable(OutputFormat::Png, 24));
  EXPECT_FALSE(IsDitherAvailable(OutputFormat::Jpeg, 8));
  // Only what a format takes reaches its writer: dithering (at every depth
  // once ticked) and the palette method for BMP and PNG, the quality, or
  // lossless where the format has it, smaller files for PNG and JPEG.
  struct Settings {
    OutputFormat format;
    bool dither, lossless, smallerFiles;
    PaletteMethod palette;
    bool expectDither, expectBestPalette, expectLossless, expectSmaller;
  };
  for (const Settings& c : {
           Settings{OutputFormat::Png, true, false, false, PaletteMethod::Learned, true, false, false, false},
           Settings{OutputFormat::Bmp, false, false, true, PaletteMethod::Quality, false, true, false, false},
           Settings{OutputFormat::Png, true, true, true, PaletteMethod::Quality, true, true, false, true},
           Settings{OutputFormat::Jpeg, true, true, true, PaletteMethod::Quality, false, false, false, true},
           Settings{OutputFormat::Qoi, true, true, true, PaletteMethod::Quality, false, false, false, false},
           Settings{OutputFormat::Webp, false, false, true, PaletteMethod::Learned, false, false, false, false},
           Settings{OutputFormat::Avif, false, true, false, PaletteMethod::Learned, false, false, true, false},
       }) {
    JobOptions options;
    options.format = c.format;
    options.quality = 3;
    options.depth = 8;
    options.dither = c.dither;
    options.lossless = c.lossless;
    options.smallerFiles = c.smallerFiles;
    options.palette = c.palette;
    const EncodeSettings s = EncodeSettingsFor(options, 5);
    const std::string name(FormatInfo(c.format).shortName);
    EXPECT_EQ(s.dither, c.expectDither) << name;
    EXPECT_EQ(s.palette == PaletteMethod::Quality, c.expectBestPalette) << name;
    EXPECT_EQ(s.lossless, c.expectLossless) << name;
    EXPECT_EQ(s.smallerFiles, c.expectSmaller) << name;
    if (FormatInfo(c.format).takesQuality) {
      EXPECT_EQ(s.quality, 3) << name;
    }
    EXPECT_EQ(s.depth, 8) << name;
    EXPECT_EQ(s.codecThreads, 5) << name;
    EXPECT_FALSE(s.libraryQuality) << name;
  }

  struct Change {
    OutputFormat format;
    int current;
    int expected;
  };
  for (const Change& c :
       {Change{OutputFormat::Jpeg, 8, 24}, Change{OutputFormat::Jpeg2000, 32, 32}, Change{OutputFormat::Pgm, 24, 8},
        Change{OutputFormat::Ppm, 32, 24}, Change{OutputFormat::Qoi, 32, 24}, Change{OutputFormat::Webp, 8, 24},
        Change{OutputFormat::Jxl, 32, 32}, Change{OutputFormat::Png, 4, 4},
        Change{OutputFormat::Base64, 0, 0}})
    EXPECT_EQ(DepthAfterFormatChange(c.format, c.current), c.expected) << FormatInfo(c.format).shortName;
}

}  // namespace
}  // namespace rastello
