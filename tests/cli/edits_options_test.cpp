// The edit options as the command line reads them: values, usage errors
// and the combinations that cannot be meant.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using Action = cli::ParsedCommandLine::Action;

TEST(EditOptionsTest, ReadIntoTheSpec) {
  const cli::ParsedCommandLine parsed =
      cli::ParseCommandLine({"--crop", "50%x50%+25%+25%", "--trim", "--trim-fuzz", "9", "--crop-ratio", "16:9",
                             "--gravity", "attention", "--pad", "640x480", "--rotate", "270", "--flip", "vertical", "a"});
  ASSERT_EQ(parsed.action, Action::Convert) << parsed.error;
  const EditSpec& e = parsed.options.job.edits;
  EXPECT_EQ(e.crop, ParseCropBox("50%x50%+25%+25%"));
  EXPECT_TRUE(e.trim);
  EXPECT_EQ(e.trimFuzz, 9);
  EXPECT_EQ(e.cropRatio, (AspectRatio{16, 9}));
  EXPECT_EQ(e.gravity, Gravity::Attention);
  EXPECT_EQ(e.pad, (std::pair{640, 480}));
  EXPECT_EQ(e.rotate, 270);
  EXPECT_EQ(e.flip, Flip::Vertical);
  EXPECT_TRUE(parsed.warnings.empty());
  const cli::ParsedCommandLine fill = cli::ParseCommandLine({"--resize", "200x200", "--fill", "a"});
  ASSERT_EQ(fill.action, Action::Convert) << fill.error;
  EXPECT_TRUE(fill.options.job.edits.fill);
  EXPECT_FALSE(cli::ParseCommandLine({"a"}).options.job.edits.Any());
}

TEST(EditOptionsTest, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--crop", "0x10+0+0"}, "crop must be WxH+X+Y"},
      {{"--crop", "-5x10"}, "crop must be WxH+X+Y"},
      {{"--crop", "32768x10"}, "crop must be WxH+X+Y"},
      {{"--crop", "10x10+32768+0"}, "crop must be WxH+X+Y"},
      {{"--crop-ratio", "0:1"}, "--crop-ratio must be A:B"},
      {{"--crop-ratio", "a:b"}, "--crop-ratio must be A:B"},
      {{"--pad-ratio", "1:0"}, "--pad-ratio must be A:B"},
      {{"--gravity", "middle", "--crop-ratio", "1:1"}, "gravity must be centre, north,"},
      {{"--trim", "--trim-fuzz", "256"}, "trim fuzz must be a whole number from 0 to 255"},
      {{"--pad", "10x0"}, "pad must be WxH"},
      {{"--rotate", "45"}, "rotate must be 90, 180 or 270, not '45'"},
      {{"--flip", "both"}, "flip must be horizontal or vertical, not 'both'"},
      {{"--fill"}, "--fill needs --resize WxH with both sides"},
      {{"--fill", "--resize", "50%"}, "--fill needs --resize WxH with both sides"},
      {{"--fill", "--resize", "9x9", "--crop-ratio", "1:1"}, "--fill takes its ratio from --resize"},
      {{"--pad", "9x9", "--pad-ratio", "1:1"}, "give --pad or --pad-ratio, not both"},
      {{"-f", "b64", "--rotate", "90"}, "the edits (--crop, --trim, --pad, --rotate, ...) apply to picture formats only"},
      {{"--lossless-only", "--rotate", "90"}, "--lossless-only takes only --crop, --rotate and --flip into a JPEG, not an output other than JPEG"},
      {{"-f", "jpeg", "--lossless-only", "--trim"}, "--lossless-only takes only --crop, --rotate and --flip into a JPEG, not an edit other than --crop, --rotate and --flip"},
      {{"-f", "jpeg", "--lossless-only", "--target-size", "50K"}, "--lossless-only takes only --crop, --rotate and --flip into a JPEG, not a target size"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("a");
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(args);
    EXPECT_EQ(parsed.action, Action::UsageError) << c.args.front();
    EXPECT_EQ(parsed.error.substr(0, std::string_view(c.message).size()), c.message) << c.args.front();
  }
}

TEST(EditOptionsTest, OptionsThatDoNothingWarn) {
  EXPECT_EQ(cli::ParseCommandLine({"--gravity", "north", "a"}).warnings,
            std::vector<std::string>{"--gravity does nothing without --crop-ratio, --fill, --pad or --pad-ratio"});
  EXPECT_EQ(cli::ParseCommandLine({"--trim-fuzz", "3", "a"}).warnings,
            std::vector<std::string>{"--trim-fuzz does nothing without --trim"});
}

TEST(EditOptionsTest, WatermarkAndSharpen) {
  const cli::ParsedCommandLine parsed = cli::ParseCommandLine(
      {"--watermark", "logo.png", "--watermark-gravity", "north-west", "--watermark-size", "12.5%",
       "--watermark-opacity", "40", "--watermark-margin", "0", "--watermark-tile", "--sharpen", "--sharpen-amount",
       "1.5", "--sharpen-radius", "0.4", "a"});
  ASSERT_EQ(parsed.action, Action::Convert) << parsed.error;
  const EditSpec& e = parsed.options.job.edits;
  EXPECT_EQ(e.watermark, "logo.png");
  EXPECT_EQ(e.watermarkGravity, Gravity::NorthWest);
  EXPECT_EQ(e.watermarkSize, 12.5);
  EXPECT_EQ(e.watermarkOpacity, 40);
  EXPECT_EQ(e.watermarkMargin, 0);
  EXPECT_TRUE(e.watermarkTile);
  EXPECT_TRUE(e.sharpen);
  EXPECT_EQ(e.sharpenAmount, 1.5);
  EXPECT_EQ(e.sharpenRadius, 0.4);
  EXPECT_EQ(parsed.warnings, std::vector<std::string>{"--watermark-gravity does nothing with --watermark-tile"});
  const EditSpec defaults = cli::ParseCommandLine({"--watermark", "m.png", "--sharpen", "a"}).options.job.edits;
  EXPECT_EQ(std::tuple(defaults.watermarkGravity, defaults.watermarkSize, defaults.watermarkOpacity,
                       defaults.watermarkMargin, defaults.watermarkTile),
            std::tuple(Gravity::SouthEast, 15.0, 100, 10, false));

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case bad[] = {
      {{"--watermark", ""}, "--watermark needs a file name"},
      {{"--watermark", "m", "--watermark-gravity", "entropy"}, "watermark gravity must be centre, a compass name"},
      {{"--watermark", "m", "--watermark-size", "0%"}, "watermark size must be a percentage"},
      {{"--watermark", "m", "--watermark-size", "150%"}, "watermark size must be a percentage"},
      {{"--watermark", "m", "--watermark-opacity", "101"}, "watermark opacity must be a whole number from 0 to 100"},
      {{"--watermark", "m", "--watermark-margin", "-1"}, "watermark margin must be a whole number of pixels"},
      {{"--sharpen", "--sharpen-amount", "0"}, "sharpen amount must be a number above 0 up to 5"},
      {{"--sharpen", "--sharpen-radius", "20"}, "sharpen radius must be a number of pixels from 0.2 to 10"},
      {{"-f", "b64", "--sharpen"}, "the edits (--crop, --trim, --pad, --rotate, ...) apply to picture formats only"},
  };
  for (const Case& c : bad) {
    std::vector<std::string> args = c.args;
    args.push_back("a");
    const cli::ParsedCommandLine p = cli::ParseCommandLine(args);
    EXPECT_EQ(p.action, Action::UsageError) << c.args[1];
    EXPECT_EQ(p.error.substr(0, std::string_view(c.message).size()), c.message) << p.error;
  }
  EXPECT_EQ(cli::ParseCommandLine({"--watermark-opacity", "5", "--sharpen-radius", "1", "a"}).warnings,
            (std::vector<std::string>{"the --watermark-... options do nothing without --watermark",
                                      "--sharpen-amount and --sharpen-radius do nothing without --sharpen"}));
}

TEST(EditOptionsTest, AWatermarkThatCannotBeReadFailsTheRunFirst) {
  testing::TempDir dir;
  std::ofstream(dir.File("a.ppm"), std::ios::binary) << "P6\n1 1\n255\n" << std::string("\x10\x20\x30", 3);
  std::ofstream(dir.File("bad.png"), std::ios::binary) << "not a picture";
  std::filesystem::create_directory(dir.File("out"));
  for (const char* mark : {"missing.png", "bad.png"}) {
    std::ostringstream out, err;
    const std::atomic<bool> stop{false};
    const int status = cli::RunCommandLine({"-o", dir.File("out"), "--watermark", dir.File(mark), dir.File("a.ppm")},
                                           out, err, stop, false);
    EXPECT_EQ(status, 1) << mark;
    EXPECT_EQ(err.str().rfind("rastello-convert: cannot read the watermark '" + dir.File(mark) + "': ", 0), 0u)
        << err.str();
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("out"))) << mark;
  }
  // Read once, it serves every file.
  std::ofstream(dir.File("b.ppm"), std::ios::binary) << "P6\n2 1\n255\n" << std::string(6, '\x7f');
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  EXPECT_EQ(cli::RunCommandLine({"-f", "ppm", "-o", dir.File("out"), "--watermark", dir.File("a.ppm"),
                                 "--watermark-size", "100%", "--watermark-margin", "0", dir.File("b.ppm"),
                                 dir.File("a.ppm")},
                                out, err, stop, false),
            0)
      << err.str();
  std::ifstream written(dir.File("out/b.ppm"), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(written), {}};
  EXPECT_EQ(bytes.substr(bytes.size() - 6), std::string("\x7f\x7f\x7f\x10\x20\x30", 6));
}

}  // namespace
}  // namespace rastello
