// TIFF as an output of the command line: deep sources keep every sample,
// and --combine makes one multipage file of the run, in list order.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "cli/cli.h"
#include "convert/pnm_fixture.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Quoted;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct RunResult {
  int status = -1;
  std::string out, err;
};

RunResult Convert(const std::vector<std::string>& args) {
  const std::atomic<bool> stop{false};
  std::ostringstream out, err;
  RunResult r;
  r.status = cli::RunCommandLine(args, out, err, stop, false);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string ToolText(const std::string& command) {
  const TempDir dir;
  return testing::ToolOutput(command, dir);
}

// 16-bit samples, little-endian, none alike in their low bytes.
Bytes DeepRaw(std::size_t samples) {
  Bytes raw(samples * 2);
  std::uint32_t v = 777;
  for (std::uint8_t& b : raw) {
    v = v * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(v >> 16);
  }
  return raw;
}

// Sources made by ImageMagick from raw samples, converted by us to TIFF, and
// read back by ImageMagick: every sample as it was.
TEST(CliTiffTest, DeepSourcesKeepEverySample) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  struct Case {
    const char* source;
    const char* map;
    int channels;
    std::vector<std::string> options;
    const char* type;
  };
  const Case cases[] = {
      {"grey.tif", "gray", 1, {}, "Grayscale"},
      {"grey.png", "gray", 1, {"--tiff-compression", "lzw"}, "Grayscale"},
      {"colour.png", "rgb", 3, {"--tiff-compression", "none"}, "TrueColor"},
      {"alpha.png", "rgba", 4, {"-d", "32"}, "TrueColorAlpha"},
      {"alpha.tif", "rgba", 4, {"-d", "32", "--tiff-compression", "deflate"}, "TrueColorAlpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    const Bytes raw = DeepRaw(std::size_t{21} * 13 * static_cast<std::size_t>(c.channels));
    WriteBytes(dir.File("raw"), raw);
    ASSERT_TRUE(testing::RunTool("convert -size 21x13 -depth 16 -endian LSB " + std::string(c.map) + ":" +
                                 Quoted(dir.File("raw")) + " " + Quoted(dir.File(c.source))));
    std::filesystem::create_directory(dir.Path() / "out");
    std::vector<std::string> args = {"-f", "tiff", "-o", dir.File("out")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.File(c.source));
    const RunResult r = Convert(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("16-bit kept"), std::string::npos) << r.out;
    const std::string stem = std::filesystem::path(c.source).stem().string();
    const std::string written = dir.File("out/" + stem + ".tif");
    EXPECT_EQ(ToolText("identify -format '%z %[type]' " + Quoted(written)), std::string("16 ") + c.type);
    ASSERT_TRUE(testing::RunTool("convert " + Quoted(written) + " -depth 16 -endian LSB " + c.map + ":" +
                                 Quoted(dir.File("back"))));
    EXPECT_TRUE(ReadBytes(dir.File("back")) == raw);
  }
}

TEST(CliTiffTest, CombinedPagesInListOrderAndNothingReplaced) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  WriteBytes(dir.File("a.ppm"), testing::Ppm(7, 3, 1));
  WriteBytes(dir.File("b.ppm"), testing::Ppm(2, 9, 2));
  WriteBytes(dir.File("broken.ppm"), testing::ToBytes("P6\n4 4\n255\n"));
  WriteBytes(dir.File("c.pgm"), testing::Pgm(5, 5, 3));
  // List order, whatever the workers finish first.
  const std::vector<std::string> sources = {dir.File("b.ppm"), dir.File("broken.ppm"), dir.File("c.pgm"),
                                            dir.File("a.ppm")};
  std::vector<std::string> args = {"--combine", dir.File("all.tiff"), "-j", "3"};
  args.insert(args.end(), sources.begin(), sources.end());
  const RunResult first = Convert(args);
  EXPECT_EQ(first.status, 1) << "the broken file fails";
  EXPECT_NE(first.out.find("3 pages in " + dir.File("all.tiff")), std::string::npos) << first.out;
  EXPECT_EQ(ToolText("identify -format '%wx%h;' " + Quoted(dir.File("all.tiff"))), "2x9;5x5;7x3;");
  // Each page holds its own picture.
  ASSERT_TRUE(testing::RunTool("convert " + Quoted(dir.File("all.tiff") + "[2]") + " " + Quoted(dir.File("a2.ppm"))));
  ASSERT_TRUE(testing::RunTool("convert " + Quoted(dir.File("a.ppm")) + " " + Quoted(dir.File("a1.ppm"))));
  EXPECT_EQ(ReadBytes(dir.File("a1.ppm")), ReadBytes(dir.File("a2.ppm")));
  // Again: the file from before stays, the new one takes "_conv".
  const Bytes before = ReadBytes(dir.File("all.tiff"));
  const RunResult second = Convert({"--combine", dir.File("all.tiff"), dir.File("a.ppm")});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("1 page in " + dir.File("all_conv.tiff")), std::string::npos) << second.out;
  EXPECT_EQ(ReadBytes(dir.File("all.tiff")), before);
  EXPECT_EQ(ToolText("identify -format '%wx%h;' " + Quoted(dir.File("all_conv.tiff"))), "7x3;");
  // No picture converted: no file.
  const RunResult none = Convert({"--combine", dir.File("none.tif"), dir.File("broken.ppm")});
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.tif")));
}

TEST(CliTiffTest, UsageErrors) {
  TempDir dir;
  WriteBytes(dir.File("a.ppm"), testing::Ppm(2, 2, 1));
  const std::string src = dir.File("a.ppm");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-f", "png", "--combine", dir.File("x.tif"), src}, "--combine writes a tiff file"},
      {{"--combine", dir.File("missing/x.tif"), src}, "the folder of --combine"},
      {{"--combine", dir.Path().string(), src}, "is a folder"},
      {{"--tiff-compression", "zstd", "-f", "tiff", src}, "tiff-compression must be none, lzw, deflate or jpeg"},
      {{"--tiff-compression", "lzw", "-f", "png", src}, "--tiff-compression applies only to tiff"},
      {{"-f", "tiff", "--tiff-compression", "jpeg", "--bits", "16", src}, "--bits 16 cannot go with"},
      {{"-f", "tif", "-d", "4", src}, "depth '4' is not allowed for tiff"},
      {{"-f", "gif", "-d", "24", src}, "depth '24' is not allowed for gif"},
  };
  for (const Case& c : cases) {
    const RunResult r = Convert(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.ppm"}) << c.message;
  }
}

}  // namespace
}  // namespace rastello
