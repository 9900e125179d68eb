// Conversion into memory: the bytes are those ConvertRow writes for the
// same source and options, for every image format and for the routes a row
// can take (target size, lossless JPEG blocks, edits); the raw exports and
// unreadable sources say why there are none.
#include "convert/output_bytes.h"

#include <gtest/gtest.h>

#include <functional>

#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "convert/pnm_fixture.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using namespace rastello::testing;

class OneRowNaming : public RowNaming {
 public:
  std::string EarlierOutput(std::int64_t, const std::string&, const OutputStem&) override { return {}; }
  void InTurn(std::int64_t, const std::function<void(RunNames&)>& naming) override { naming(names); }
  RunNames names;
};

// What a run writes for `source`, or none with the reason.
Bytes Written(const TempDir& dir, const std::string& source, const JobOptions& given, std::string* reason) {
  std::filesystem::remove_all(dir.Path() / "out");
  std::filesystem::create_directories(dir.Path() / "out");
  JobOptions options = given;
  options.saveToSource = false;
  options.destination = dir.File("out") + "/";
  ImageTable table;
  RowRequest request;
  request.source = source;
  request.destination = options.destination;
  OneRowNaming naming;
  const RowResult result = ConvertRow(table, ApplyTagConditions(options), request, naming);
  *reason = result.reason;
  return result.outcome == JobOutcome::Converted ? ReadBytes(result.outputPath) : Bytes();
}

TEST(OutputBytesTest, EveryImageFormatGivesTheWrittenFile) {
  TempDir dir;
  const std::string source = dir.File("photo.ppm");
  WriteBytes(source, Ppm(40, 30, 7));
  for (int index = 0; index < OutputFormatCount(); ++index) {
    JobOptions options;
    options.format = *OutputFormatFromIndex(index);
    // The deepest the format takes, as the window chooses.
    for (const int depth : kDepthChoices)
      if (IsDepthAllowed(options.format, depth)) options.depth = depth;
    const OutputBytes made = RenderOutputBytes(source, options);
    if (!IsImageFormat(options.format)) {
      EXPECT_FALSE(made.picture) << index;
      EXPECT_FALSE(made.made) << index;
      EXPECT_FALSE(made.reason.empty()) << index;
      continue;
    }
    std::string reason;
    const Bytes written = Written(dir, source, options, &reason);
    ASSERT_TRUE(made.made) << index << ": " << made.reason;
    ASSERT_FALSE(written.empty()) << index << ": " << reason;
    EXPECT_EQ(made.bytes, written) << FormatInfo(options.format).extension;
    EXPECT_EQ(std::pair(made.width, made.height), std::pair(40, 30)) << index;
  }
}

TEST(OutputBytesTest, TheRoutesOfARowGiveTheWrittenFile) {
  TempDir dir;
  const std::string ppm = dir.File("photo.ppm"), jpeg = dir.File("blocks.jpg");
  WriteBytes(ppm, Ppm(64, 48, 3));
  WriteBytes(jpeg, BlockJpeg());
  struct Case {
    const char* name;
    std::string source;
    std::function<void(JobOptions&)> set;
  };
  const std::vector<Case> cases = {
      {"target size", ppm,
       [](JobOptions& o) {
         o.format = OutputFormat::Jpeg;
         o.targetSize = 1200;
       }},
      {"palette, dithered, on a background, resized and padded", ppm,
       [](JobOptions& o) {
         o.format = OutputFormat::Png;
         o.depth = 8;
         o.dither = true;
         o.background = 0x336699;
         o.resize.mode = ResizeMode::Percent;
         o.resize.percent = 50;
         o.edits.pad = std::pair{40, 40};
       }},
      {"JPEG blocks turned as they are", jpeg,
       [](JobOptions& o) {
         o.format = OutputFormat::Jpeg;
         o.edits.rotate = 90;
       }},
  };
  for (const Case& c : cases) {
    JobOptions options;
    c.set(options);
    const OutputBytes made = RenderOutputBytes(c.source, options);
    std::string reason;
    const Bytes written = Written(dir, c.source, options, &reason);
    ASSERT_TRUE(made.made) << c.name << ": " << made.reason;
    ASSERT_FALSE(written.empty()) << c.name << ": " << reason;
    EXPECT_EQ(made.bytes, written) << c.name;
  }
  JobOptions turned;
  turned.format = OutputFormat::Jpeg;
  turned.edits.rotate = 90;
  EXPECT_TRUE(RenderOutputBytes(jpeg, turned).lossless);
}

// The JPEG kept in JPEG XL, the source kept as the smaller file and a
// visual-quality target reach the preview's bytes as they reach a run's.
TEST(OutputBytesTest, KeptBytesAndTheDistanceReachedAreTheRunsToo) {
  TempDir dir;
  const std::string jpeg = dir.File("blocks.jpg"), ppm = dir.File("photo.ppm");
  WriteBytes(jpeg, BlockJpeg());
  WriteBytes(ppm, Ppm(40, 30, 7));
  struct Case {
    const char* name;
    std::string source;
    std::function<void(JobOptions&)> set;
  };
  const Case cases[] = {
      {"JPEG kept in JPEG XL", jpeg, [](JobOptions& o) { o.format = OutputFormat::Jxl; }},
      {"the smaller source kept", jpeg,
       [](JobOptions& o) {
         o.format = OutputFormat::Jpeg;
         o.quality = 10;
         o.keepSmaller = true;
       }},
      {"a visual target", ppm,
       [](JobOptions& o) {
         o.format = OutputFormat::Webp;
         o.targetDistance = 2;
       }},
  };
  for (const Case& c : cases) {
    JobOptions options;
    options.depth = 24;
    c.set(options);
    const OutputBytes made = RenderOutputBytes(c.source, options);
    ASSERT_TRUE(made.made) << c.name << ": " << made.reason;
    std::string reason;
    EXPECT_EQ(made.bytes, Written(dir, c.source, options, &reason)) << c.name << ": " << reason;
    EXPECT_EQ(made.visualDistance.has_value(), options.targetDistance > 0) << c.name;
    if (made.visualDistance) {
      EXPECT_GT(*made.visualDistance, 0) << c.name;
    }
  }
}

TEST(OutputBytesTest, UnreadableSourcesSayWhy) {
  TempDir dir;
  WriteBytes(dir.File("broken.png"), ToBytes("\x89PNG\r\n\x1a\n broken"));
  JobOptions options;
  options.format = OutputFormat::Png;
  for (const std::string& source : {dir.File("broken.png"), dir.File("missing.png")}) {
    const OutputBytes made = RenderOutputBytes(source, options);
    EXPECT_FALSE(made.made) << source;
    EXPECT_TRUE(made.picture) << source;
    EXPECT_TRUE(made.bytes.empty()) << source;
    EXPECT_FALSE(made.reason.empty()) << source;
  }
}

}  // namespace
}  // namespace rastello
