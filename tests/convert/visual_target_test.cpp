#include "convert/visual_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "convert/conversion_job.h"
#include "convert/prepare_picture.h"
#include "convert/target_size.h"
#include "core/codec.h"
#include "readers/load_picture.h"
#include "support/picture.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using namespace testing;

PixelView ViewOf(const Picture& p) {
  return {.data = p.bytes.data(), .width = p.width, .height = p.height, .pitch = p.pitch, .bytesPerPixel = p.depth / 8};
}

// Smooth shading with a little texture, as photos have: encoders then
// spread their errors over a range of distances.
Picture Scene(int width, int height, int depth = 24) {
  Picture p = MakePicture(width, height, depth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double wave = 40 * std::sin(x * 0.21) * std::cos(y * 0.17);
      const int grain = ((x * 7919 + y * 104729) % 23) - 11;
      const auto clamp = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
      p.Set(x, y, clamp(90 + wave + grain), clamp(60 + 2.0 * y + grain), clamp(200 - 1.5 * x + wave),
            depth == 32 ? (x * 255) / std::max(1, width - 1) : 255);
    }
  return p;
}

TEST(VisualTargetTest, ParsesDistances) {
  EXPECT_EQ(ParseVisualDistance("1"), 1.0);
  EXPECT_EQ(ParseVisualDistance("0.8"), 0.8);
  EXPECT_EQ(ParseVisualDistance("25"), 25.0);
  EXPECT_EQ(ParseVisualDistance(".5"), 0.5);
  EXPECT_EQ(ParseVisualDistance("1.23456"), 1.235) << "kept as it is shown and stored";
  for (const char* bad : {"", "0", "0.0", "0.0004", "-1", "25.01", "100", "1e0", "nan", "inf", "1.2.3", "1,5", " 1"})
    EXPECT_FALSE(ParseVisualDistance(bad)) << bad;
  EXPECT_EQ(VisualDistanceText(1.0), "1");
  EXPECT_EQ(VisualDistanceText(0.85), "0.85");
  EXPECT_EQ(VisualDistanceText(2.34567), "2.346");
}

// Distances that fall as the quality rises, unevenly, as encoders' do.
double FakeDistance(int quality) { return 12.0 / (1 + quality * quality / 40.0); }

TEST(VisualTargetTest, SearchFindsTheLowestQualityCloseEnough) {
  struct Case {
    double target;
    int lowest, highest;
    int quality;
    bool reached;
  };
  for (const Case& c : {Case{FakeDistance(37), 1, 100, 37, true}, Case{FakeDistance(37) + 1e-9, 1, 100, 37, true},
                        Case{FakeDistance(37) - 1e-9, 1, 100, 38, true}, Case{FakeDistance(0), 0, 63, 0, true},
                        Case{FakeDistance(100) / 2, 0, 100, 100, false}, Case{0.01, 0, 99, 99, false},
                        Case{FakeDistance(2), 0, 99, 2, true}, Case{FakeDistance(98), 0, 99, 98, true}}) {
    std::vector<int> tried;
    const auto found = SearchVisualQuality(c.target, c.lowest, c.highest, [&](int q) -> std::optional<VisualTrial> {
      tried.push_back(q);
      return VisualTrial{q, std::vector<std::uint8_t>(static_cast<std::size_t>(q + 1)), FakeDistance(q)};
    });
    ASSERT_TRUE(found) << c.target;
    EXPECT_EQ(found->chosen.quality, c.quality) << c.target;
    EXPECT_EQ(found->reached, c.reached) << c.target;
    EXPECT_EQ(found->chosen.bytes.size(), static_cast<std::size_t>(c.quality + 1)) << "the chosen trial's own bytes";
    EXPECT_EQ(found->trials, static_cast<int>(tried.size()));
    EXPECT_LE(tried.size(), 9u) << "a bisection, not a walk";
  }
  EXPECT_FALSE(SearchVisualQuality(1, 0, 100, [](int) { return std::optional<VisualTrial>(); })) << "trial failure";
}

TEST(VisualTargetTest, MeasureGrowsWithTheDifferenceAndIgnoresWhatAlphaHides) {
  const Picture scene = Scene(48, 40);
  const auto measure = VisualMeasure::Make(ViewOf(scene), 1);
  ASSERT_TRUE(measure);
  EXPECT_NEAR(measure->Distance(ViewOf(scene)).value_or(-1), 0.0, 1e-6);
  double last = 0;
  for (const int shift : {2, 6, 20}) {
    Picture moved = scene;
    for (std::uint8_t& b : moved.bytes) b = static_cast<std::uint8_t>(std::min(255, b + shift));
    const double d = measure->Distance(ViewOf(moved)).value_or(-1);
    EXPECT_GT(d, last) << shift;
    last = d;
  }
  EXPECT_FALSE(measure->Distance(ViewOf(Scene(40, 48)))) << "another size";

  // Over mid grey: the colour under a transparent pixel does not count, its alpha does.
  Picture clear = Scene(32, 32, 32);
  for (int x = 0; x < 32; ++x) clear.Set(x, 5, 0, 0, 0, 0);
  const auto overGrey = VisualMeasure::Make(ViewOf(clear), 1);
  ASSERT_TRUE(overGrey);
  Picture recoloured = clear;
  for (int x = 0; x < 32; ++x) recoloured.Set(x, 5, 255, 255, 255, 0);
  EXPECT_NEAR(overGrey->Distance(ViewOf(recoloured)).value_or(-1), 0.0, 1e-6);
  Picture shown = clear;
  for (int x = 0; x < 32; ++x) shown.Set(x, 5, 0, 0, 0, 255);
  EXPECT_GT(overGrey->Distance(ViewOf(shown)).value_or(-1), 0.5);
}

TEST(VisualTargetTest, PicturesBelowEightPixelsAreMeasuredPadded) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{3, 20}}) {
    const Picture tiny = Scene(width, height);
    const auto measure = VisualMeasure::Make(ViewOf(tiny), 1);
    ASSERT_TRUE(measure) << width << "x" << height;
    EXPECT_NEAR(measure->Distance(ViewOf(tiny)).value_or(-1), 0.0, 1e-6);
    Picture off = tiny;
    for (std::uint8_t& b : off.bytes) b = static_cast<std::uint8_t>(b ^ 0x40);
    EXPECT_GT(measure->Distance(ViewOf(off)).value_or(-1), 1.0) << width << "x" << height;
  }
}

// A PPM of the scene, written where the row reads it.
std::string SceneFile(const TempDir& dir, int width, int height) {
  const Picture scene = Scene(width, height);
  Bytes ppm = ToBytes("P6 " + std::to_string(width) + " " + std::to_string(height) + " 255 ");
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = const_cast<Picture&>(scene).At(x, y);
      ppm.insert(ppm.end(), {p[2], p[1], p[0]});
    }
  const std::string path = dir.File("scene" + std::to_string(width) + "x" + std::to_string(height) + ".ppm");
  WriteBytes(path, ppm);
  return path;
}

// Every lossy writer: the file written is within the distance and one step
// down its library's scale is not (or the scale ends there); the report's
// distance is that of the file on the disk.
TEST(VisualTargetTest, RowsWriteTheLowestQualityWithinTheDistance) {
  TempDir dir;
  for (const auto& [format, width, height, target] :
       {std::tuple{OutputFormat::Jpeg, 64, 48, 1.5}, std::tuple{OutputFormat::Webp, 64, 48, 2.0},
        std::tuple{OutputFormat::Avif, 64, 48, 1.5}, std::tuple{OutputFormat::Jxl, 64, 48, 1.0},
        std::tuple{OutputFormat::Jxl, 6, 5, 2.0}, std::tuple{OutputFormat::Jpeg, 6, 5, 3.0}}) {
    SCOPED_TRACE(std::string(FormatInfo(format).shortName) + " " + std::to_string(width) + "x" + std::to_string(height));
    const std::string source = SceneFile(dir, width, height);
    JobOptions options;
    options.format = format;
    options.targetDistance = target;
    ImageTable table;
    std::string reason, warning;
    ASSERT_TRUE(LoadSource(table, source, &reason)) << reason;
    ASSERT_TRUE(PrepareWorkingImage(table, options, source, &reason)) << reason;
    const std::string output = dir.File("out" + std::string(FormatInfo(format).extension));
    TargetReached reached;
    ASSERT_EQ(WriteOutput(table, options, source, output, &reason, &warning, 1, nullptr, &reached), JobOutcome::Converted)
        << reason;
    EXPECT_EQ(warning, "");
    EXPECT_LE(reached.distance, target);
    EXPECT_EQ(reached.bytes, static_cast<std::int64_t>(ReadBytes(output).size()));

    const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
    const auto measure = VisualMeasure::Make(image->bitmap->View(), 1);
    ASSERT_TRUE(measure);
    EXPECT_NEAR(measure->DistanceOfFile(ReadBytes(output)).value_or(-1), reached.distance, 1e-9);
    const QualityScale scale = *QualityScaleFor(format);
    if (reached.quality > scale.lowest) {
      MemorySink lower;
      EncodeRequest request{.pixels = image->bitmap->View(), .settings = EncodeSettingsFor(options), .facts = &image->facts,
                            .sink = lower};
      request.settings.libraryQuality = reached.quality - 1;
      ASSERT_TRUE(EncodeImage(FormatInfo(format).encoderId, request));
      EXPECT_GT(measure->DistanceOfFile(lower.Take()).value_or(-1), target) << "quality " << reached.quality - 1;
    }
  }
}

// With a size too: the smaller file wins, and the report says when the
// size kept the distance out of reach.
TEST(VisualTargetTest, TheSmallerOfSizeAndDistanceWins) {
  TempDir dir;
  const std::string source = SceneFile(dir, 64, 48);
  const auto write = [&](std::int64_t size, double distance, std::string* warning) {
    JobOptions options;
    options.format = OutputFormat::Webp;
    options.targetSize = size;
    options.targetDistance = distance;
    ImageTable table;
    std::string reason;
    EXPECT_TRUE(LoadSource(table, source, &reason) && PrepareWorkingImage(table, options, source, &reason));
    TargetReached reached;
    EXPECT_EQ(WriteOutput(table, options, source, dir.File("o.webp"), &reason, warning, 1, nullptr, &reached),
              JobOutcome::Converted);
    return reached;
  };
  std::string warning;
  const TargetReached alone = write(0, 2.0, &warning);
  ASSERT_GT(alone.bytes, 200);
  const TargetReached roomy = write(alone.bytes + 5000, 2.0, &warning);
  EXPECT_EQ(roomy.bytes, alone.bytes) << "the distance's file fits";
  EXPECT_EQ(warning, "");
  const TargetReached tight = write(alone.bytes - 100, 2.0, &warning);
  EXPECT_LE(tight.bytes, alone.bytes - 100);
  EXPECT_GT(tight.distance, 2.0);
  EXPECT_EQ(warning, "distance 2 needs more than " + std::to_string(alone.bytes - 100) + " bytes; distance " +
                         VisualDistanceText(tight.distance) + " in " + std::to_string(tight.bytes) + " bytes written");
}

}  // namespace
}  // namespace rastello
