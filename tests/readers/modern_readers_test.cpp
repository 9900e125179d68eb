// The WebP, AVIF, HEIF and JPEG XL readers on fixtures the libraries encode
// here, held against the source pixels (lossless fixtures) or against the
// library's own decode (lossy ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "formats/registration.h"
#include "core/failure.h"
#include "core/image.h"
#include "readers/load_picture.h"
#include "support/modern_codecs.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::AvifFixture;
using testing::Bytes8;
using testing::JxlFixture;
using testing::Pattern;
using testing::Rgba;

// Image number 1 as RGBA, top row first.
Rgba WorkingImage(const ImageTable& table) {
  Rgba p;
  std::shared_ptr<const Image> image = table.Find(1);
  if (!image || !image->bitmap) return p;
  const Bitmap& b = *image->bitmap;
  p.width = b.width;
  p.height = b.height;
  const int bytes = b.depth / 8;
  for (int y = 0; y < b.height; ++y) {
    const std::uint8_t* row = b.Row(b.height - 1 - y);
    for (int x = 0; x < b.width; ++x) {
      const std::uint8_t* px = row + x * bytes;
      p.pixels.insert(p.pixels.end(), {px[2], px[1], px[0], bytes == 4 ? px[3] : std::uint8_t{255}});
    }
  }
  return p;
}

int LargestDifference(const Rgba& a, const Rgba& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
  return largest;
}

Rgba Opaque(Rgba p) {
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
  return p;
}

// What the pixel at (x, y) of the result is, in source coordinates.
Rgba Remap(const Rgba& s, bool swapSides, const std::function<std::pair<int, int>(int, int)>& from) {
  Rgba out{swapSides ? s.height : s.width, swapSides ? s.width : s.height, {}};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const auto [sx, sy] = from(x, y);
      out.pixels.insert(out.pixels.end(), s.At(sx, sy), s.At(sx, sy) + 4);
    }
  return out;
}
Rgba TurnedAnticlockwise(const Rgba& s) {
  return Remap(s, true, [&](int x, int y) { return std::pair{s.width - 1 - y, x}; });
}
Rgba TurnedClockwise(const Rgba& s) {
  return Remap(s, true, [&](int x, int y) { return std::pair{y, s.height - 1 - x}; });
}
Rgba MirroredLeftRight(const Rgba& s) {
  return Remap(s, false, [&](int x, int y) { return std::pair{s.width - 1 - x, y}; });
}

struct Case {
  const char* name;
  std::function<Bytes8()> make;
  // The pixels expected from the encoded bytes.
  std::function<Rgba(const Bytes8&)> expect;
  int depth;          // of the loaded image
  int tolerance = 0;  // largest difference of one sample
  std::uint32_t id = 0;
};

// Lossless fixtures: the source itself is what must come back.
auto Source(const Rgba& p) {
  return [p](const Bytes8&) { return p; };
}

const Rgba kOpaque = Pattern(16, 12, false);
const Rgba kAlpha = Pattern(16, 12, true);
const Rgba kTiny = Pattern(1, 1, true);
const Rgba kOdd = Pattern(3, 5, true);
const Rgba kOddOpaque = Pattern(3, 5, false);

const Case kCases[] = {
    {"WebpLossyOpaque", [] { return EncodeWebp(kOpaque, false, false); }, testing::DecodeWebp, 24, 0, kIdWebp},
    {"WebpLosslessAlpha", [] { return EncodeWebp(kAlpha, true, true); }, Source(kAlpha), 32, 0, kIdWebp},
    {"WebpOneByOne", [] { return EncodeWebp(kTiny, true, true); }, Source(kTiny), 32, 0, kIdWebp},
    {"WebpOddLossyAlpha", [] { return EncodeWebp(kOdd, true, false); }, testing::DecodeWebp, 32, 0, kIdWebp},
    {"WebpAnimatedFirstFrame",
     [] { return testing::EncodeAnimatedWebp({kAlpha, Pattern(16, 12, true, 3), Pattern(16, 12, true, 4)}); },
     Source(kAlpha), 32, 0, kIdWebp},

    {"AvifLossyOpaque", [] { return EncodeAvif(kOpaque, {}); }, testing::DecodeAvif, 24, 1, kIdAvif},
    {"AvifLosslessAlpha", [] { return EncodeAvif(kAlpha, {.alpha = true, .lossless = true}); }, Source(kAlpha), 32, 0,
     kIdAvif},
    {"AvifOneByOne", [] { return EncodeAvif(kTiny, {.alpha = true, .lossless = true}); }, Source(kTiny), 32, 0, kIdAvif},
    {"AvifOdd", [] { return EncodeAvif(kOddOpaque, {.lossless = true}); }, Source(Opaque(kOddOpaque)), 24, 0, kIdAvif},
    // The library's own 8-bit output of deeper samples truncates; ours rounds,
    // which the lossless rows below hold exactly.
    {"Avif10Bit", [] { return EncodeAvif(kAlpha, {.depth = 10, .alpha = true}); }, testing::DecodeAvif, 32, 2, kIdAvif},
    {"Avif10BitLossless", [] { return EncodeAvif(kAlpha, {.depth = 10, .alpha = true, .lossless = true}); },
     Source(kAlpha), 32, 0, kIdAvif},
    {"Avif12BitLossless", [] { return EncodeAvif(kOpaque, {.depth = 12, .lossless = true}); }, Source(kOpaque), 24, 0,
     kIdAvif},
    {"AvifTurnedQuarter", [] { return EncodeAvif(kOdd, {.alpha = true, .lossless = true, .quarterTurns = 1}); },
     [](const Bytes8&) { return TurnedAnticlockwise(kOdd); }, 32, 0, kIdAvif},
    {"AvifMirrored", [] { return EncodeAvif(kOdd, {.alpha = true, .lossless = true, .mirrorMode = 1}); },
     [](const Bytes8&) { return MirroredLeftRight(kOdd); }, 32, 0, kIdAvif},
    {"AvifTurnedThenMirrored",
     [] { return EncodeAvif(kOdd, {.alpha = true, .lossless = true, .quarterTurns = 3, .mirrorMode = 1}); },
     [](const Bytes8&) { return MirroredLeftRight(TurnedClockwise(kOdd)); }, 32, 0, kIdAvif},

    {"HeicOpaque", [] { return testing::EncodeHeic(kOpaque, false); }, testing::DecodeHeif, 24, 0, kIdHeif},
    {"HeicAlpha", [] { return testing::EncodeHeic(kAlpha, true); }, testing::DecodeHeif, 32, 0, kIdHeif},
    {"HeicOddCropped", [] { return testing::EncodeHeic(kOdd, true); }, testing::DecodeHeif, 32, 0, kIdHeif},
    {"HeicOneByOne", [] { return testing::EncodeHeic(kTiny, false); }, testing::DecodeHeif, 24, 0, kIdHeif},
    {"Heic10Bit", [] { return testing::EncodeHeic(kOpaque, false, 10); }, testing::DecodeHeif, 24, 1, kIdHeif},

    {"JxlLosslessOpaque", [] { return EncodeJxl(kOpaque, {}); }, Source(kOpaque), 24, 0, kIdJxl},
    {"JxlLosslessAlpha", [] { return EncodeJxl(kAlpha, {.alpha = true}); }, Source(kAlpha), 32, 0, kIdJxl},
    {"JxlOneByOne", [] { return EncodeJxl(kTiny, {.alpha = true}); }, Source(kTiny), 32, 0, kIdJxl},
    {"JxlContainer", [] { return EncodeJxl(kOdd, {.alpha = true, .container = true}); }, Source(kOdd), 32, 0, kIdJxl},
    {"JxlLossy", [] { return EncodeJxl(kOpaque, {.lossless = false}); }, testing::DecodeJxl, 24, 1, kIdJxl},
    {"JxlTurnedClockwise", [] { return EncodeJxl(kOdd, {.alpha = true, .orientation = JXL_ORIENT_ROTATE_90_CW}); },
     [](const Bytes8&) { return TurnedClockwise(kOdd); }, 32, 0, kIdJxl},
    {"JxlMirrored", [] { return EncodeJxl(kOdd, {.alpha = true, .orientation = JXL_ORIENT_FLIP_HORIZONTAL}); },
     [](const Bytes8&) { return MirroredLeftRight(kOdd); }, 32, 0, kIdJxl},
};

class ModernReader : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { RegisterCodecs(); }
};

// Skips a HEIC row where the build cannot make its fixture.
#define SKIP_WITHOUT_FIXTURE_ENCODER(c) \
  if ((c).id == kIdHeif && !testing::HaveHeicEncoder()) GTEST_SKIP() << testing::kNoHeicEncoder

TEST_P(ModernReader, DecodesAsTheLibraryDoes) {
  const Case& c = GetParam();
  SKIP_WITHOUT_FIXTURE_ENCODER(c);
  const Bytes8 bytes = c.make();
  ASSERT_FALSE(bytes.empty()) << "the library did not encode the fixture";
  const Rgba expected = c.expect(bytes);
  ASSERT_GT(expected.width, 0);
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, bytes), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDecoderId(1), c.id);
  EXPECT_EQ(table.ImageDepth(1), c.depth);
  const Rgba got = WorkingImage(table);
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  EXPECT_LE(LargestDifference(got, c.depth == 32 ? expected : Opaque(expected)), c.tolerance);
}

TEST_P(ModernReader, CutToTwoThirdsFailsWithAReason) {
  SKIP_WITHOUT_FIXTURE_ENCODER(GetParam());
  Bytes8 bytes = GetParam().make();
  bytes.resize(bytes.size() * 2 / 3);
  ImageTable table;
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, bytes), 0);
  EXPECT_NE(LastFailure().kind, FailureKind::None);
  EXPECT_FALSE(table.IsImage(1));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ModernReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(ModernReaders, PicturesBeyondThePixelAllowanceAreRefusedFromTheHeader) {
  RegisterCodecs();
  const Bytes8 files[] = {EncodeWebp(kOpaque, false, true), EncodeAvif(kOpaque, {.lossless = true}),
                          testing::EncodeHeic(kOpaque, false), EncodeJxl(kOpaque, {})};
  SetPixelLimitForTesting(16 * 12 - 1);
  for (const Bytes8& bytes : files) {
    if (bytes.empty() && !testing::HaveHeicEncoder()) continue;  // the HEIC file, where it cannot be made
    ImageTable table;
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, bytes), 0);
    EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge) << DescribeLastFailure();
  }
  SetPixelLimitForTesting(-1);
}

TEST(ModernReaders, ARenamedFileLoadsByItsContent) {
  RegisterCodecs();
  testing::TempDir dir;
  if (!testing::HaveHeicEncoder()) GTEST_SKIP() << testing::kNoHeicEncoder;
  const std::string path = dir.File("holiday.png");
  testing::WriteBytes(path, testing::EncodeHeic(kOpaque, false));
  ImageTable table;
  ASSERT_NE(LoadPicture(table, path), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDecoderId(kWorkingImage), kIdHeif);
}

// Found by the AVIF fuzz target: a file AVIF's reader refused went on to
// libheif, whose AV1 path leaked on it. It now fails with AVIF's reason.
TEST(ModernReaders, AnAvifTheAvifReaderRefusesGoesNoFurther) {
  RegisterCodecs();
  const Bytes8 bytes =
      testing::ReadBytes(std::string(RASTELLO_SOURCE_DIR) + "/fuzz/crashers/avif/refused-avif-reached-libheif");
  ASSERT_FALSE(bytes.empty());
  ImageTable table;
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, bytes), 0);
  EXPECT_NE(DescribeLastFailure().find("AVIF"), std::string::npos) << DescribeLastFailure();
}

// scripts/make-samples makes these with the libraries' own tools.
TEST(ModernReaders, BundledSamplesLoad) {
  RegisterCodecs();
  const std::pair<const char*, std::uint32_t> samples[] = {
      {"sample.webp", kIdWebp}, {"sample.avif", kIdAvif}, {"sample.heic", kIdHeif}, {"sample.jxl", kIdJxl}};
  for (const auto& [name, id] : samples) {
    ImageTable table;
    ASSERT_NE(LoadPicture(table, std::string(RASTELLO_SOURCE_DIR) + "/samples/" + name), 0)
        << name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDecoderId(kWorkingImage), id) << name;
    EXPECT_EQ(table.ImageWidth(kWorkingImage), 64) << name;
    EXPECT_EQ(table.ImageHeight(kWorkingImage), 48) << name;
  }
}

// Older encoders wrote no pixi property; renaming it is removing it, with
// every offset in the file unchanged.
Bytes8 WithoutPixi(Bytes8 bytes) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); ++at)
    if (std::memcmp(bytes.data() + at, "pixi", 4) == 0) std::memcpy(bytes.data() + at, "skip", 4);
  return bytes;
}

// A 4:2:0 AVIF of `p` with a clean aperture box as given, or none.
Bytes8 EncodeAvifCropped(const Rgba& p, const avifCleanApertureBox* clap) {
  avifImage* image = avifImageCreate(p.width, p.height, 8, AVIF_PIXEL_FORMAT_YUV420);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  Bytes8 samples = p.pixels;
  rgb.pixels = samples.data();
  rgb.rowBytes = static_cast<std::uint32_t>(p.width * 4);
  Bytes8 bytes;
  if (avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK) {
    if (clap) {
      image->transformFlags |= AVIF_TRANSFORM_CLAP;
      image->clap = *clap;
    }
    avifEncoder* encoder = avifEncoderCreate();
    encoder->speed = 10;
    avifRWData out = AVIF_DATA_EMPTY;
    if (avifEncoderWrite(encoder, image, &out) == AVIF_RESULT_OK) bytes.assign(out.data, out.data + out.size);
    avifRWDataFree(&out);
    avifEncoderDestroy(encoder);
  }
  avifImageDestroy(image);
  return bytes;
}

// What browsers read: no pixi property, or a clean aperture that is a sound
// crop though its corner is not on a chroma sample. A crop outside the
// picture is still refused, and so is what the other strict checks catch.
TEST(ModernReaders, AvifWithoutPixiOrWithAnOddCropIsRead) {
  RegisterCodecs();
  for (const Bytes8& file : {EncodeAvif(kOpaque, {}), EncodeAvif(kAlpha, {.alpha = true, .lossless = true})}) {
    ASSERT_FALSE(file.empty());
    const Bytes8 bare = WithoutPixi(file);
    ASSERT_NE(bare, file) << "the fixture had no pixi property";
    ImageTable expected, got;
    ASSERT_NE(expected.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
    ASSERT_NE(got.DecodeImageMemory(1, bare), 0) << DescribeLastFailure();
    EXPECT_EQ(got.ImageDepth(1), expected.ImageDepth(1));
    const Rgba a = WorkingImage(expected), b = WorkingImage(got);
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.pixels, a.pixels);
  }

  // 9 x 7 from (3, 1) of 16 x 12: centre offsets -1/2 and -3/2.
  const avifCleanApertureBox oddCrop{9, 1, 7, 1, static_cast<std::uint32_t>(-1), 2, static_cast<std::uint32_t>(-3), 2};
  const Bytes8 odd = EncodeAvifCropped(kOpaque, &oddCrop);
  ASSERT_FALSE(odd.empty());
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, odd), 0) << DescribeLastFailure();
  // The library's strict decode refuses the crop: the same picture uncropped.
  EXPECT_EQ(testing::DecodeAvif(odd).width, 0);
  const Rgba whole = testing::DecodeAvif(EncodeAvifCropped(kOpaque, nullptr));
  ASSERT_EQ(whole.width, 16);
  Rgba crop{9, 7, {}};
  for (int y = 0; y < 7; ++y) crop.pixels.insert(crop.pixels.end(), whole.At(3, y + 1), whole.At(3 + 9, y + 1));
  const Rgba shown = WorkingImage(table);
  ASSERT_EQ(shown.width, 9);
  ASSERT_EQ(shown.height, 7);
  EXPECT_EQ(shown.pixels, crop.pixels);

  // Wider than the picture.
  const avifCleanApertureBox wide{20, 1, 7, 1, 0, 1, 0, 1};
  const Bytes8 beyond = EncodeAvifCropped(kOpaque, &wide);
  ASSERT_FALSE(beyond.empty());
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, beyond), 0);
  EXPECT_NE(DescribeLastFailure().find("clean aperture"), std::string::npos) << DescribeLastFailure();
}

}  // namespace
}  // namespace rastello
