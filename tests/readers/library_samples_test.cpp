// The bundled samples of the library-backed formats. They are made here:
// RASTELLO_WRITE_SAMPLES=1 core_tests --gtest_filter='LibrarySamples.*'
// writes them into samples/; every run checks that the committed ones load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Samples;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A soft gradient with a ring: red, green, blue, top row first.
Samples Picture() {
  Samples rgb;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double d = std::hypot(x - 32.0, y - 24.0);
      const bool ring = d > 12 && d < 18;
      rgb.push_back(ring ? 250 : static_cast<std::uint8_t>(x * 4));
      rgb.push_back(ring ? 200 : static_cast<std::uint8_t>(y * 5));
      rgb.push_back(ring ? 40 : static_cast<std::uint8_t>(255 - x * 2));
    }
  return rgb;
}

Samples MakePng() {
  testing::PngFixture fixture{.width = kWidth, .height = kHeight, .rows = Picture(), .compression = 9};
  return testing::EncodePng(fixture);
}

Samples MakeJpeg() { return testing::EncodeJpeg(kWidth, kHeight, 3, JCS_RGB, Picture(), 85); }

Samples MakeTiff(const testing::TempDir& dir) {
  return testing::LibTiff(dir.File("sample.tif"), kWidth, kHeight, 3, Picture());
}

// Three frames of a square moving over a grey screen.
Samples MakeGif() {
  const std::vector<GifColorType> colours = {{128, 128, 128}, {230, 40, 40}, {40, 200, 60}, {30, 60, 220}};
  std::vector<testing::GifFrameSpec> frames;
  for (int i = 0; i < 3; ++i) {
    testing::GifFrameSpec f{.left = 4 + i * 16, .top = 8 + i * 8, .width = 16, .height = 16,
                            .disposal = DISPOSE_BACKGROUND, .delay = 40};
    f.indices.assign(16 * 16, static_cast<std::uint8_t>(1 + i));
    frames.push_back(f);
  }
  return testing::EncodeGif(kWidth, kHeight, colours, 0, frames);
}

Samples MakeJp2() {
  const Samples rgb = Picture();
  std::vector<testing::J2kComponent> comps(3);
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) comps[c].samples.push_back(rgb[i * 3 + c]);
  return testing::EncodeJpeg2000(kWidth, kHeight, comps, true);
}

struct SampleCase {
  const char* file;
  std::uint32_t id;
  int frames;
};

TEST(LibrarySamples, CommittedSamplesLoad) {
  const std::string folder = std::string(RASTELLO_SOURCE_DIR) + "/samples/";
  if (std::getenv("RASTELLO_WRITE_SAMPLES")) {
    testing::TempDir dir;
    testing::WriteBytes(folder + "sample.png", MakePng());
    testing::WriteBytes(folder + "sample.jpg", MakeJpeg());
    testing::WriteBytes(folder + "sample.tif", MakeTiff(dir));
    testing::WriteBytes(folder + "sample.gif", MakeGif());
    testing::WriteBytes(folder + "sample.jp2", MakeJp2());
  }
  for (const SampleCase& c : {SampleCase{"sample.png", kIdPng, 1}, SampleCase{"sample.jpg", kIdJpeg, 1},
                              SampleCase{"sample.tif", kIdTiff, 1}, SampleCase{"sample.gif", kIdGif, 3},
                              SampleCase{"sample.jp2", kIdJpeg2000, 1}}) {
    ImageTable table;
    ASSERT_NE(table.LoadImageFile(1, folder + c.file), 0) << c.file << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDecoderId(1), c.id) << c.file;
    EXPECT_EQ(table.ImageWidth(1), kWidth) << c.file;
    EXPECT_EQ(table.ImageHeight(1), kHeight) << c.file;
    EXPECT_EQ(table.ImageFrameCount(1), c.frames) << c.file;
  }
}

// A cut-off file that starts like its format says why it failed, in the
// library's words where it has some, never just that nothing read it.
TEST(LibrarySamples, CutSamplesSayWhy) {
  testing::TempDir dir;
  struct Cut {
    const char* format;
    Samples file;
  };
  for (const Cut& c : {Cut{"PNG", MakePng()}, Cut{"JPEG", MakeJpeg()}, Cut{"TIFF", MakeTiff(dir)},
                       Cut{"GIF", MakeGif()}, Cut{"JPEG 2000", MakeJp2()}}) {
    for (int percent : {5, 30, 60, 95}) {
      const Samples cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(c.file.size() * percent / 100));
      ImageTable table;
      ClearFailure();
      if (std::string_view(c.format) == "GIF" && percent >= 60) {
        // Cut after a whole frame: those frames load, as browsers show them.
        ASSERT_NE(table.DecodeImageMemory(1, cut), 0) << percent << ": " << DescribeLastFailure();
        EXPECT_LT(table.ImageFrameCount(1), 3) << percent;
        continue;
      }
      ASSERT_EQ(table.DecodeImageMemory(1, cut), 0) << c.format << " " << percent;
      const Failure& f = LastFailure();
      EXPECT_NE(f.kind, FailureKind::NoDecoder) << c.format << " " << percent;
      if (f.kind == FailureKind::Truncated) continue;
      EXPECT_NE(f.detail.find(c.format), std::string::npos) << DescribeLastFailure();
      for (const char* vague : {"unreadable", "cannot be decoded"})
        EXPECT_EQ(f.detail.find(vague), std::string::npos) << c.format << " " << percent << ": " << f.detail;
    }
  }
}

}  // namespace
}  // namespace rastello
