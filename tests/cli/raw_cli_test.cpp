// Camera raw files through the whole command line: developed, turned
// upright, named by their date, their metadata kept, and the preview taken
// in place of the raw data where it is large enough.
#include "core/byte_reader.h"
#ifdef RASTELLO_CAMERA_RAW
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exif.h"
#include "core/image.h"
#include "readers/load_picture.h"
#include "support/child_process.h"
#include "support/dng_fixture.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::DngFixture;
using testing::TempDir;

int RunCli(const TempDir& io, const std::vector<std::string>& args) {
  testing::ChildProcess child;
  if (!child.Start(RASTELLO_CLI_PATH, args, io.File("out"), io.File("err"))) return -1;
  return child.Wait();
}

std::string ErrorText(const TempDir& io) {
  const testing::Bytes bytes = testing::ReadBytes(io.File("err"));
  return std::string(bytes.begin(), bytes.end());
}

struct Loaded {
  int width = 0, height = 0;
  std::array<int, 4> corner{};
  std::vector<std::uint8_t> exif;
};
Loaded Load(const std::string& path) {
  ImageTable table;
  Loaded l;
  if (!LoadPicture(table, path)) return l;
  l.width = table.ImageWidth(1);
  l.height = table.ImageHeight(1);
  l.corner = testing::PixelOf(table, 1, 1, 1);
  l.exif = table.Find(1)->facts.exif;
  return l;
}

TEST(RawCli, DevelopsTurnsNamesByDateAndKeepsMetadata) {
  TempDir dir;
  DngFixture f;
  f.orientation = 6;
  testing::WriteDng(dir.File("shot.nef"), f);  // a DNG by a Nikon name
  const std::string out = dir.File("results");
  std::filesystem::create_directory(out);
  ASSERT_EQ(RunCli(dir, {"-f", "jpeg", "--keep-metadata", "--name", "{date:%Y-%m-%d}_{stem}", "-o", out,
                         dir.File("shot.nef")}),
            0)
      << ErrorText(dir);
  const Loaded result = Load(out + "/2024-05-06_shot.jpg");
  // Turned upright: 64 x 48 stored, shown 48 x 64.
  EXPECT_EQ(result.width, 48);
  EXPECT_EQ(result.height, 64);
  EXPECT_EQ(ExifDateTaken(result.exif), "2024:05:06 07:08:09");
  EXPECT_EQ(ExifOrientation(result.exif), 1);
}

// The preview stands in where it is at least the size asked for: a 32 x 24
// green preview serves --resize 32x32, not the full 64 x 48.
TEST(RawCli, RawPreviewServesSizesItCovers) {
  TempDir dir;
  DngFixture f;
  f.previewWidth = 32;
  f.previewHeight = 24;
  testing::Samples green;
  for (int i = 0; i < 32 * 24; ++i) green.insert(green.end(), {0, 200, 0});
  f.previewJpeg = testing::EncodeJpeg(32, 24, 3, JCS_RGB, green);
  testing::WriteDng(dir.File("a.dng"), f);
  struct Case {
    std::vector<std::string> options;
    int width;
    bool preview;
  };
  const Case cases[] = {
      {{"--raw-preview", "--resize", "32x32"}, 32, true},
      {{"--raw-preview"}, 64, false},
      {{"--resize", "32x32"}, 32, false},
  };
  for (const Case& c : cases) {
    const std::string out = dir.File("results" + std::to_string(&c - cases));
    std::filesystem::create_directory(out);
    std::vector<std::string> args = {"-f", "png", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.File("a.dng"));
    ASSERT_EQ(RunCli(dir, args), 0) << ErrorText(dir);
    const Loaded result = Load(out + "/a.png");
    EXPECT_EQ(result.width, c.width) << c.options.size();
    // The preview is green; the raw data red on the left.
    if (c.preview) {
      EXPECT_NEAR(result.corner[1], 200, 4);
    } else {
      EXPECT_GT(result.corner[2], result.corner[1] + 60);
    }
  }
}

}  // namespace
}  // namespace rastello
#endif
