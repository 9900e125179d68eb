// The WebP, AVIF and JPEG XL writers, read back by the libraries' decoders.
#include <gtest/gtest.h>

#include <cmath>

#include "core/codec.h"
#include "core/image.h"
#include "support/encode_call.h"
#include "support/modern_codecs.h"
#include "writers/avif.h"
#include "writers/encode_fixtures.h"
#include "writers/jxl.h"
#include "writers/webp.h"

namespace rastello {
namespace {

using testing::Picture;
using testing::Rgba;

struct Writer {
  const char* name;
  EncodeFunction encode24;
  EncodeFunction encode32;
  Rgba (*decode)(const testing::Bytes8&);
  double psnrFloor;  // at quality 8
  LibraryQualityScale scale;
};

const Writer kWriters[] = {
    {"Webp", WebpEncode24, WebpEncode32, testing::DecodeWebp, 26, kWebpQualityScale},
    {"Avif", AvifEncode24, AvifEncode32, testing::DecodeAvif, 30, kAvifQualityScale},
    {"Jxl", JxlEncode24, JxlEncode32, testing::DecodeJxl, 30, kJxlQualityScale},
};

// A smooth picture with an edge: what lossy coders are made for.
Picture Photo(int width, int height, int depth) {
  Picture p = testing::MakePicture(width, height, depth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool inside = std::hypot(x - width / 2.0, y - height / 2.0) < height / 3.0;
      p.Set(x, y, 40 + x * 2, inside ? 220 : 60 + y * 3, inside ? 30 : 200 - x, 120 + (x + y) % 100);
    }
  return p;
}

int Save(const Writer& w, const std::string& path, Picture& p, EncodeSettings settings) {
  settings.depth = p.depth;
  return testing::EncodeFile(p.depth == 32 ? w.encode32 : w.encode24, path, testing::ViewOf(p), settings);
}

// Peak signal-to-noise ratio over the colour samples (and alpha, with it).
double Psnr(Picture& p, const Rgba& got) {
  double error = 0;
  std::size_t samples = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      const std::uint8_t* g = got.At(x, y);
      const int expect[4] = {s[2], s[1], s[0], p.depth == 32 ? s[3] : 255};
      for (int c = 0; c < 4; ++c, ++samples) error += (expect[c] - g[c]) * (expect[c] - g[c]);
    }
  if (error == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / error);
}

class ModernWriter : public ::testing::TestWithParam<Writer> {};

TEST_P(ModernWriter, LosslessGivesBackEveryPixelAtBothDepths) {
  const Writer& w = GetParam();
  testing::TempDir dir;
  for (int depth : {24, 32}) {
    for (auto [width, height] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{17, 9}}) {
      Picture p = testing::Pattern(width, height, depth);
      const std::string path = dir.File("out");
      ASSERT_EQ(Save(w, path, p, {.lossless = true}), 1) << depth;
      const Rgba got = w.decode(testing::ReadBytes(path));
      ASSERT_EQ(got.width, width);
      ASSERT_EQ(got.height, height);
      EXPECT_EQ(Psnr(p, got), 99) << depth << " bits, " << width << "x" << height;
    }
  }
}

TEST_P(ModernWriter, LossyKeepsThePictureAndItsAlpha) {
  const Writer& w = GetParam();
  testing::TempDir dir;
  for (int depth : {24, 32}) {
    Picture p = Photo(48, 32, depth);
    ASSERT_EQ(Save(w, dir.File("out"), p, {.quality = 8}), 1);
    const Rgba got = w.decode(testing::ReadBytes(dir.File("out")));
    ASSERT_EQ(got.width, 48);
    EXPECT_GE(Psnr(p, got), w.psnrFloor) << depth;
  }
}

TEST_P(ModernWriter, HigherQualityNeverMakesASmallerFile) {
  const Writer& w = GetParam();
  testing::TempDir dir;
  Picture p = Photo(64, 48, 24);
  std::size_t previous = 0;
  for (int q = 0; q <= 10; ++q) {
    ASSERT_EQ(Save(w, dir.File("out"), p, {.quality = q}), 1);
    const std::size_t size = testing::ReadBytes(dir.File("out")).size();
    EXPECT_GE(size, previous) << "quality " << q;
    previous = size;
  }
}

// Target-size trials: the library's own scale replaces the quality, files
// grow along it, and the bytes in memory are those of the file.
TEST_P(ModernWriter, LibraryQualityRunsAlongTheScale) {
  const Writer& w = GetParam();
  testing::TempDir dir;
  Picture p = Photo(64, 48, 32);
  const PixelView view = testing::ViewOf(p);
  const auto trial = [&](int libraryQuality) {
    return testing::EncodeBytes(w.encode32, view, {.depth = 32, .quality = 5, .libraryQuality = libraryQuality});
  };
  const testing::Bytes8 low = trial(w.scale.lowest), high = trial(w.scale.highest);
  ASSERT_FALSE(low.empty());
  EXPECT_LT(low.size(), high.size());
  EXPECT_GE(Psnr(p, w.decode(high)), w.psnrFloor);
  ASSERT_EQ(testing::EncodeFile(w.encode32, dir.File("out"), view,
                                {.depth = 32, .quality = 5, .libraryQuality = w.scale.highest}),
            1);
  EXPECT_EQ(testing::ReadBytes(dir.File("out")), high);
}

// Spare cores change the time, not the file: lossy and lossless, with alpha
// (libwebp codes the alpha plane on a thread of its own).
TEST_P(ModernWriter, CodecThreadsKeepTheBytes) {
  const Writer& w = GetParam();
  testing::TempDir dir;
  Picture p = Photo(320, 240, 32);
  for (const bool lossless : {false, true}) {
    ASSERT_EQ(Save(w, dir.File("one"), p, {.quality = 8, .lossless = lossless}), 1);
    ASSERT_EQ(Save(w, dir.File("four"), p, {.quality = 8, .lossless = lossless, .codecThreads = 4}), 1);
    EXPECT_EQ(testing::ReadBytes(dir.File("four")), testing::ReadBytes(dir.File("one"))) << lossless;
  }
}

TEST_P(ModernWriter, WriteFailuresLeaveNoFileAndKeepTheOldOne) {
  const Writer& w = GetParam();
  Picture p = Photo(32, 24, 32);
  testing::ExpectFailedWritesKeepOldFile([&](const std::string& path) { return Save(w, path, p, {.quality = 8}); });
}

INSTANTIATE_TEST_SUITE_P(Formats, ModernWriter, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& row) { return std::string(row.param.name); });

// Each mapping is monotone and lands on the library's own default at 8.
TEST(ModernWriterQuality, MappingsAreMonotoneAndMeetTheLibraryDefaults) {
  EXPECT_EQ(WebpLibraryQuality(8), 80.0f);
  EXPECT_EQ(WebpLibraryQuality(10), 100.0f);
  EXPECT_EQ(AvifQuantizersFor(8).min, 24);
  EXPECT_EQ(AvifQuantizersFor(8).max, 26);
  EXPECT_EQ(JxlDistanceFor(8), 1.0f);
  for (int q = 1; q <= 10; ++q) {
    EXPECT_GT(WebpLibraryQuality(q), WebpLibraryQuality(q - 1));
    EXPECT_LT(AvifQuantizersFor(q).max, AvifQuantizersFor(q - 1).max);
    EXPECT_LE(AvifQuantizersFor(q).min, AvifQuantizersFor(q).max);
    EXPECT_LT(JxlDistanceFor(q), JxlDistanceFor(q - 1));
  }
}

}  // namespace
}  // namespace rastello
