#include "core/byte_reader.h"
#ifdef RASTELLO_CAMERA_RAW
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/image.h"
#include "formats/formats.h"
#include "readers/load_picture.h"
#include "readers/raw.h"
#include "support/dng_fixture.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::DngFixture;
using testing::PixelOf;
using testing::TempDir;

std::string WriteFile(const TempDir& dir, const std::string& name, const testing::Samples& bytes) {
  const std::string path = dir.File(name);
  testing::WriteBytes(path, bytes);
  return path;
}

// An entry of the block as libexif words it, "" when it has none.
std::string ExifText(const std::vector<std::uint8_t>& block, ExifIfd ifd, ExifTag tag) {
  // libexif wants the APP1 header in front of the TIFF header.
  std::vector<std::uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), block.begin(), block.end());
  std::unique_ptr<ExifData, void (*)(ExifData*)> data(exif_data_new_from_data(app1.data(), static_cast<unsigned>(app1.size())),
                                                       exif_data_unref);
  if (!data) return {};
  ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
  if (!entry || !entry->data) return {};
  char text[256];
  return exif_entry_get_value(entry, text, sizeof text) ? std::string(text) : std::string();
}

// Blue, green, red at the middle of the left and right halves.
struct Halves {
  std::array<int, 4> left, right;
};
Halves HalvesOf(const ImageTable& table) {
  const int w = table.ImageWidth(1), h = table.ImageHeight(1);
  return {PixelOf(table, 1, w / 4, h / 2), PixelOf(table, 1, 3 * w / 4, h / 2)};
}

TEST(RawRead, DngDevelopsIntoSrgbWithCameraDateAndLens) {
  TempDir dir;
  DngFixture f;
  f.darkRows = 8;
  const testing::Samples dng = testing::WriteDng(dir.File("a.dng"), f);
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, dng), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDecoderId(1), kIdRaw);
  // Top row first: the dark rows are the top ones.
  EXPECT_LT(PixelOf(table, 1, 16, 2)[2], 40);
  EXPECT_LT(PixelOf(table, 1, 48, 2)[0], 40);
  EXPECT_EQ(table.ImageWidth(1), 64);
  EXPECT_EQ(table.ImageHeight(1), 48);
  EXPECT_EQ(table.ImageDepth(1), 24);
  const Halves halves = HalvesOf(table);
  // Red on the left, blue on the right, with the other channels well below.
  EXPECT_GT(halves.left[2], halves.left[1] + 60);
  EXPECT_GT(halves.left[2], halves.left[0] + 60);
  EXPECT_GT(halves.right[0], halves.right[1] + 60);
  EXPECT_GT(halves.right[0], halves.right[2] + 60);
  const std::shared_ptr<const Image> image = table.Find(1);
  EXPECT_EQ(image->facts.sourceBits, 16);
  EXPECT_TRUE(image->facts.iccProfile.empty());  // sRGB
  const std::vector<std::uint8_t>& exif = image->facts.exif;
  EXPECT_EQ(ExifDateTaken(exif), "2024:05:06 07:08:09");
  EXPECT_EQ(ExifText(exif, EXIF_IFD_0, EXIF_TAG_MAKE), "Rastello");
  EXPECT_EQ(ExifText(exif, EXIF_IFD_0, EXIF_TAG_MODEL), "Bench Camera");
  EXPECT_EQ(ExifText(exif, EXIF_IFD_EXIF, static_cast<ExifTag>(0xA434)), "Bench 35mm F2");
  EXPECT_EQ(ExifText(exif, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), "1/250 sec.");
  EXPECT_EQ(ExifText(exif, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER), "f/2.8");
  EXPECT_EQ(ExifText(exif, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS), "400");
}

// As-shot neutral (0.5, 1, 1): the camera saw grey as half as much red. With
// its white balance that grey comes out grey; the same samples taken as
// neutral (1, 1, 1) come out cyan.
TEST(RawRead, CameraWhiteBalanceIsApplied) {
  TempDir dir;
  DngFixture grey;
  grey.left = grey.right = {1000, 2000, 2000};
  grey.neutral = {0.5f, 1, 1};
  DngFixture asIs = grey;
  asIs.neutral = {1, 1, 1};
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, testing::WriteDng(dir.File("g.dng"), grey)), 0) << DescribeLastFailure();
  const std::array<int, 4> balanced = HalvesOf(table).left;
  EXPECT_NEAR(balanced[2], balanced[1], 6);
  EXPECT_NEAR(balanced[0], balanced[1], 6);
  ASSERT_NE(table.DecodeImageMemory(1, testing::WriteDng(dir.File("c.dng"), asIs)), 0) << DescribeLastFailure();
  const std::array<int, 4> cyan = HalvesOf(table).left;
  EXPECT_GT(cyan[1], cyan[2] + 40);
}

// The stored orientation is reported, as other readers report theirs, and
// recorded in the EXIF block; the pixels stay as the sensor has them.
TEST(RawRead, OrientationIsReportedNotApplied) {
  TempDir dir;
  for (int orientation : {1, 3, 6, 8}) {
    DngFixture f;
    f.orientation = orientation;
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, testing::WriteDng(dir.File("o.dng"), f)), 0) << DescribeLastFailure();
    EXPECT_EQ(table.ImageWidth(1), 64) << orientation;
    const std::shared_ptr<const Image> image = table.Find(1);
    EXPECT_EQ(image->facts.orientation, orientation);
    EXPECT_EQ(ExifOrientation(image->facts.exif), orientation);
    EXPECT_GT(HalvesOf(table).left[2], HalvesOf(table).left[0] + 60) << orientation;
  }
}

TEST(RawRead, DeepLoadKeepsSixteenBits) {
  TempDir dir;
  DngFixture f;
  f.darkRows = 8;
  const testing::Samples dng = testing::WriteDng(dir.File("a.dng"), f);
  ImageTable table;
  {
    const DeepSamplesScope deep(true);
    ASSERT_NE(table.DecodeImageMemory(1, dng), 0) << DescribeLastFailure();
  }
  const std::shared_ptr<const Image> image = table.Find(1);
  ASSERT_TRUE(image->deep);
  EXPECT_EQ(image->deep->channels, 3);
  EXPECT_EQ(image->deep->width, 64);
  const std::uint16_t* left = image->deep->Row(24) + 16 * 3;
  const std::uint16_t* right = image->deep->Row(24) + 48 * 3;
  EXPECT_GT(left[0], left[2] + 10000);
  EXPECT_GT(right[2], right[0] + 10000);
  EXPECT_LT(image->deep->Row(2)[16 * 3], 8000);  // the dark rows on top
  // Values between the 8-bit levels: the samples are not 8-bit ones widened.
  bool between = false;
  for (int x = 0; x < 64 * 3; ++x) between |= image->deep->Row(24)[x] % 257 != 0;
  EXPECT_TRUE(between);
}

// Which reader takes a file, by its name and its content.
TEST(RawRead, FilesGoToTheirReadersByNameAndContent) {
  TempDir dir;
  const testing::Samples dng = testing::WriteDng(dir.File("fixture.dng"), DngFixture{});
  const testing::Samples rgb(3 * 4 * 4, 128);
  const testing::Samples jpeg = testing::EncodeJpeg(4, 4, 3, JCS_RGB, rgb);
  const testing::Samples tiff = testing::HandTiff(4, 4, rgb);
  struct Case {
    const char* name;
    const testing::Samples* bytes;
    std::uint32_t reader;
  };
  const Case cases[] = {
      {"a.dng", &dng, kIdRaw},     {"a.DNG", &dng, kIdRaw},     {"dng-named.tif", &dng, kIdRaw},
      {"dng-named.nef", &dng, kIdRaw}, {"no-extension", &dng, kIdRaw}, {"jpeg-named.cr2", &jpeg, kIdJpeg},
      {"jpeg-named.nef", &jpeg, kIdJpeg}, {"tiff-named.arw", &tiff, kIdTiff}, {"plain.tif", &tiff, kIdTiff},
  };
  for (const Case& c : cases) {
    ImageTable table;
    const std::string path = WriteFile(dir, c.name, *c.bytes);
    ASSERT_NE(LoadPicture(table, path), 0) << c.name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDecoderId(1), c.reader) << c.name;
  }
}

// The raw data's place moved towards the end of the file, as in a file cut
// short: LibRaw would read zeros past it.
testing::Samples WithDataNearTheEnd(testing::Samples dng) {
  const std::uint32_t ifd = dng[4] | dng[5] << 8 | dng[6] << 16 | std::uint32_t{dng[7]} << 24;
  const unsigned entries = dng[ifd] | dng[ifd + 1] << 8;
  for (unsigned i = 0; i < entries; ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    if ((dng[at] | dng[at + 1] << 8) != 273) continue;
    const std::uint32_t offset = static_cast<std::uint32_t>(dng.size() - 200);
    for (int k = 0; k < 4; ++k) dng[at + 8 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
  }
  return dng;
}

// Cut or broken files fail with a reason, and none of them is read as the
// TIFF it also is.
TEST(RawRead, CutFilesFailCleanly) {
  TempDir dir;
  const testing::Samples dng = testing::WriteDng(dir.File("fixture.dng"), DngFixture{});
  struct Case {
    const char* name;
    testing::Samples bytes;
  };
  const Case cases[] = {
      {"eight-bytes.dng", testing::Samples(dng.begin(), dng.begin() + 8)},
      {"half.dng", testing::Samples(dng.begin(), dng.begin() + static_cast<std::ptrdiff_t>(dng.size() / 2))},
      {"data-cut.dng", WithDataNearTheEnd(dng)},
      {"data-cut.tif", WithDataNearTheEnd(dng)},
      {"data-cut.nef", WithDataNearTheEnd(dng)},
  };
  for (const Case& c : cases) {
    ImageTable table;
    EXPECT_EQ(LoadPicture(table, WriteFile(dir, c.name, c.bytes)), 0) << c.name;
    EXPECT_NE(LastFailure().kind, FailureKind::None) << c.name;
    EXPECT_FALSE(table.IsImage(1)) << c.name;
  }
  ImageTable table;
  EXPECT_EQ(LoadPicture(table, WriteFile(dir, "cut.dng", WithDataNearTheEnd(dng))), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << DescribeLastFailure();
}

TEST(RawRead, PixelLimitRefusesBeforeDeveloping) {
  TempDir dir;
  const testing::Samples dng = testing::WriteDng(dir.File("a.dng"), DngFixture{});
  ImageTable table;
  const PixelLimitScope limit(64 * 48 - 1);
  EXPECT_EQ(LoadPicture(table, WriteFile(dir, "b.dng", dng)), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
}

// A DNG whose first directory is a green JPEG preview of the given size.
DngFixture WithPreview(int width, int height) {
  DngFixture f;
  f.previewWidth = width;
  f.previewHeight = height;
  testing::Samples green;
  for (int i = 0; i < width * height; ++i) green.insert(green.end(), {0, 200, 0});
  f.previewJpeg = testing::EncodeJpeg(width, height, 3, JCS_RGB, green);
  return f;
}

// The preview stands in for the raw data where it is at least the size the
// picture is resized to, and only when asked for.
TEST(RawRead, PreviewWhereLargeEnough) {
  TempDir dir;
  const auto fullSize = [](int w, int h) { return std::pair{w, h}; };
  const auto half = [](int w, int h) { return std::pair{w / 2, h / 2}; };
  struct Case {
    const char* what;
    int previewWidth, previewHeight;
    bool wanted;
    PreviewScope::Target target;
    std::uint32_t reader;
  };
  const Case cases[] = {
      {"full-size preview", 64, 48, true, fullSize, kIdJpeg},
      {"not asked for", 64, 48, false, fullSize, kIdRaw},
      {"smaller preview", 32, 24, true, fullSize, kIdRaw},
      {"smaller preview, resized to it", 32, 24, true, half, kIdJpeg},
  };
  for (const Case& c : cases) {
    DngFixture f = WithPreview(c.previewWidth, c.previewHeight);
    f.orientation = 6;
    const std::string path = dir.File("p.dng");
    testing::WriteDng(path, f);
    ImageTable table;
    const PreviewScope preview(c.wanted, c.target);
    ASSERT_NE(LoadPicture(table, path), 0) << c.what << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDecoderId(1), c.reader) << c.what;
    const std::shared_ptr<const Image> image = table.Find(1);
    EXPECT_EQ(image->facts.orientation, 6) << c.what;
    EXPECT_EQ(ExifDateTaken(image->facts.exif), "2024:05:06 07:08:09") << c.what;
    // The memory estimate does not take the preview in front for the picture.
    EXPECT_FALSE(ProbePictureShape(testing::ReadBytes(path))) << c.what;
    if (c.reader == kIdJpeg) {
      EXPECT_EQ(table.ImageWidth(1), c.previewWidth) << c.what;
      EXPECT_NEAR(PixelOf(table, 1, 2, 2)[1], 200, 3) << c.what;
    } else {
      EXPECT_EQ(table.ImageWidth(1), 64) << c.what;
    }
  }
}

}  // namespace
}  // namespace rastello
#endif
