// The edit options as the command line reads them: values, usage errors
// and the combinations that cannot be meant.
#include <gtest/gtest.h>

#include "cli/cli.h"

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

}  // namespace
}  // namespace rastello
