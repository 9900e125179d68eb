#include "writers/jpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/codec.h"
#include "core/image.h"
#include "core/safe_output.h"
#include "support/encode_call.h"
#include "writers/encode_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Picture;
using testing::TempDir;

int Encode(const Picture& p, const std::string& path, int quality, bool smallerFiles = false) {
  return testing::EncodeFile(JpegEncode24, path, testing::ViewOf(p), {.quality = quality, .smallerFiles = smallerFiles});
}

TEST(JpegWriterTest, QualityIsClampedAndScaled) {
  struct {
    int options, quality;
  } cases[] = {{0, 0}, {1, 10}, {5, 50}, {10, 100}, {11, 100}, {256 + 7, 100}, {256, 100}, {-3, 0}};
  for (const auto& c : cases) EXPECT_EQ(JpegLibraryQuality(c.options), c.quality) << c.options;

  // The tables in the file show the quality the library was given: 100
  // gives all ones; 0 is the library's coarsest (16 x 50 = 800 for the
  // first luminance entry, tables not forced to baseline).
  TempDir dir;
  Picture p = testing::Pattern(16, 16, 24);
  ASSERT_EQ(Encode(p, dir.File("best.jpg"), 10), 1);
  const auto best = testing::DecodeJpeg(testing::ReadBytes(dir.File("best.jpg")), 16, 16);
  ASSERT_TRUE(best.ok);
  EXPECT_EQ(best.luminanceTable, std::vector<int>(64, 1));
  ASSERT_EQ(Encode(p, dir.File("worst.jpg"), 0), 1);
  const auto worst = testing::DecodeJpeg(testing::ReadBytes(dir.File("worst.jpg")), 16, 16);
  ASSERT_TRUE(worst.ok);
  EXPECT_EQ(worst.luminanceTable[0], 800);
}

TEST(JpegWriterTest, ColoursAndOrientationSurvive) {
  // Top half red, bottom half blue, in a picture whose rows have padding.
  Picture p = testing::MakePicture(19, 16, 24);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 19; ++x) p.Set(x, y, y < 8 ? 0 : 255, 0, y < 8 ? 255 : 0);
  TempDir dir;
  ASSERT_EQ(Encode(p, dir.File("a.jpg"), 10), 1);
  const auto d = testing::DecodeJpeg(testing::ReadBytes(dir.File("a.jpg")), 19, 16);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, 19);
  ASSERT_EQ(d.height, 16);
  auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
  for (int x : {0, 9, 18}) {
    const std::uint8_t* top = d.At(x, 2);
    const std::uint8_t* bottom = d.At(x, 13);
    EXPECT_TRUE(near(top[0], 255) && near(top[1], 0) && near(top[2], 0)) << x;
    EXPECT_TRUE(near(bottom[0], 0) && near(bottom[1], 0) && near(bottom[2], 255)) << x;
  }
}

TEST(JpegWriterTest, TransparentPictureIsWhite) {
  TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 8, 8, 32, -1), 0);  // every byte 0
  for (int depth : {32, 24, 8}) {
    ASSERT_EQ(table.SaveImageFile(1, dir.File("a.jpg"), kIdJpeg, 7, depth), 1) << depth;
    const auto d = testing::DecodeJpeg(testing::ReadBytes(dir.File("a.jpg")), 8, 8);
    ASSERT_TRUE(d.ok);
    for (std::uint8_t v : d.pixels) ASSERT_GE(v, 250) << depth;
  }
}

// Smaller files: Huffman tables made for the picture, the same pixels.
TEST(JpegWriterTest, SmallerFilesKeepThePixels) {
  TempDir dir;
  testing::Picture p = testing::MakePicture(96, 64, 24);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) p.Set(x, y, x * 2, y * 3, (x * y) & 255, 255);
  for (const int quality : {3, 9}) {
    ASSERT_EQ(Encode(p, dir.File("plain.jpg"), quality), 1);
    ASSERT_EQ(Encode(p, dir.File("small.jpg"), quality, true), 1);
    const Bytes plainFile = testing::ReadBytes(dir.File("plain.jpg"));
    const Bytes smallFile = testing::ReadBytes(dir.File("small.jpg"));
    EXPECT_LT(smallFile.size(), plainFile.size()) << quality;
    const testing::DecodedJpeg plain = testing::DecodeJpeg(plainFile, 96, 64);
    const testing::DecodedJpeg small = testing::DecodeJpeg(smallFile, 96, 64);
    ASSERT_TRUE(plain.ok && small.ok);
    EXPECT_EQ(small.pixels, plain.pixels) << quality;
    EXPECT_EQ(small.luminanceTable, plain.luminanceTable) << "the quality is kept";
  }
}

// What jpeg_read_header says of a file's scans and sampling. libjpeg
// longjmps on errors: nothing with a destructor lives in here.
struct JpegLayout {
  bool ok = false, progressive = false;
  int h[3] = {}, v[3] = {};
};
JpegLayout ReadJpegLayout(const Bytes& file) {
  JpegLayout layout;
  jpeg_decompress_struct cinfo{};
  testing::JpegTestErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = testing::JpegTestError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return layout;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  layout.progressive = cinfo.progressive_mode != 0;
  for (int i = 0; i < 3 && i < cinfo.num_components; ++i) {
    layout.h[i] = cinfo.comp_info[i].h_samp_factor;
    layout.v[i] = cinfo.comp_info[i].v_samp_factor;
  }
  layout.ok = cinfo.num_components == 3;
  jpeg_destroy_decompress(&cinfo);
  return layout;
}

// Pixel-sized red and blue stripes, as coloured text and pixel art have.
Picture ColouredStripes(int width, int height) {
  Picture p = testing::MakePicture(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.Set(x, y, x % 2 ? 255 : 0, 0, x % 2 ? 0 : 255);
  return p;
}
Picture SmoothColours(int width, int height) {
  Picture p = testing::MakePicture(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.Set(x, y, x, y * 2, 128 + x / 4);
  return p;
}

TEST(JpegWriterTest, ProgressiveAndSubsamplingAsAsked) {
  const Picture smooth = SmoothColours(96, 64), stripes = ColouredStripes(96, 64);
  EXPECT_EQ(FineChromaShare(testing::ViewOf(smooth)), 0);
  EXPECT_EQ(FineChromaShare(testing::ViewOf(stripes)), 1);
  EXPECT_EQ(FineChromaShare(testing::ViewOf(testing::MakePicture(1, 5, 24))), 0);
  struct Case {
    const char* name;
    const Picture* picture;
    EncodeSettings settings;
    bool progressive;
    int h, v;  // of Y; the chroma planes stay at 1 x 1
  };
  const Case cases[] = {
      {"default: baseline 4:2:0", &smooth, {.quality = 8}, false, 2, 2},
      {"progressive", &smooth, {.quality = 8, .progressive = true}, true, 2, 2},
      {"smaller files are progressive", &smooth, {.quality = 8, .smallerFiles = true}, true, 2, 2},
      {"444", &smooth, {.quality = 8, .subsampling = ChromaSubsampling::S444}, false, 1, 1},
      {"422", &smooth, {.quality = 8, .subsampling = ChromaSubsampling::S422}, false, 2, 1},
      {"420", &smooth, {.quality = 8, .subsampling = ChromaSubsampling::S420}, false, 2, 2},
      {"444 progressive", &smooth, {.quality = 5, .progressive = true, .subsampling = ChromaSubsampling::S444}, true,
       1, 1},
      {"auto, smooth, quality 8", &smooth, {.quality = 8, .subsampling = ChromaSubsampling::Auto}, false, 2, 2},
      {"auto, smooth, quality 9", &smooth, {.quality = 9, .subsampling = ChromaSubsampling::Auto}, false, 1, 1},
      {"auto, smooth, library 89", &smooth, {.libraryQuality = 89, .subsampling = ChromaSubsampling::Auto}, false, 2,
       2},
      {"auto, stripes, quality 3", &stripes, {.quality = 3, .subsampling = ChromaSubsampling::Auto}, false, 1, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(testing::EncodeFile(JpegEncode24, dir.File("a.jpg"), testing::ViewOf(*c.picture), c.settings), 1);
    const Bytes file = testing::ReadBytes(dir.File("a.jpg"));
    const JpegLayout layout = ReadJpegLayout(file);
    ASSERT_TRUE(layout.ok);
    EXPECT_EQ(layout.progressive, c.progressive);
    EXPECT_EQ(layout.h[0], c.h);
    EXPECT_EQ(layout.v[0], c.v);
    EXPECT_EQ(layout.h[1] * layout.v[1] * layout.h[2] * layout.v[2], 1);
    EXPECT_TRUE(testing::DecodeJpeg(file, 96, 64).ok);
  }
  // Asking for the library's own ratio changes no byte.
  ASSERT_EQ(Encode(smooth, dir.File("plain.jpg"), 8), 1);
  ASSERT_EQ(testing::EncodeFile(JpegEncode24, dir.File("420.jpg"), testing::ViewOf(smooth),
                                {.quality = 8, .subsampling = ChromaSubsampling::S420}),
            1);
  EXPECT_EQ(testing::ReadBytes(dir.File("420.jpg")), testing::ReadBytes(dir.File("plain.jpg")));
}

// Full chroma keeps saturated one-pixel detail that 4:2:0 smears.
TEST(JpegWriterTest, FullChromaKeepsFineColourDetail) {
  const Picture stripes = ColouredStripes(64, 32);
  TempDir dir;
  long error[2] = {};
  for (int i = 0; i < 2; ++i) {
    const ChromaSubsampling s = i == 0 ? ChromaSubsampling::S420 : ChromaSubsampling::S444;
    ASSERT_EQ(testing::EncodeFile(JpegEncode24, dir.File("a.jpg"), testing::ViewOf(stripes),
                                  {.quality = 8, .subsampling = s}),
              1);
    const testing::DecodedJpeg d = testing::DecodeJpeg(testing::ReadBytes(dir.File("a.jpg")), 64, 32);
    ASSERT_TRUE(d.ok);
    Picture p = stripes;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) error[i] += std::abs(d.At(x, y)[0] - p.At(x, y)[2]);
  }
  EXPECT_LT(error[1] * 4, error[0]);
}

// Target-size trials: the library's own quality in place of the 0-10 one,
// into memory, the same bytes as the file the entry writes.
TEST(JpegWriterTest, LibraryQualityTakesThePlaceOfTheQuality) {
  TempDir dir;
  const Picture p = testing::Pattern(16, 16, 24);
  const EncodeSettings trial{.quality = 0, .libraryQuality = 100};
  const Bytes bytes = testing::EncodeBytes(JpegEncode24, testing::ViewOf(p), trial);
  const auto d = testing::DecodeJpeg(bytes, 16, 16);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.luminanceTable, std::vector<int>(64, 1));
  ASSERT_EQ(testing::EncodeFile(JpegEncode24, dir.File("a.jpg"), testing::ViewOf(p), trial), 1);
  EXPECT_EQ(testing::ReadBytes(dir.File("a.jpg")), bytes);
  ASSERT_EQ(Encode(p, dir.File("b.jpg"), 10), 1);
  EXPECT_EQ(testing::ReadBytes(dir.File("b.jpg")), bytes) << "quality 10 is library quality 100";
}

TEST(JpegWriterTest, WriteFailuresLeaveNoFileAndKeepTheOldOne) {
  // Big enough for more than one 64 KiB output buffer.
  const Picture p = testing::Pattern(300, 200, 24);
  TempDir dir;
  ASSERT_EQ(Encode(p, dir.File("a.jpg"), 10), 1);
  ASSERT_GT(testing::ReadBytes(dir.File("a.jpg")).size(), 65536u);
  testing::ExpectFailedWritesKeepOldFile([&](const std::string& path) { return Encode(p, path, 10); });
}

}  // namespace
}  // namespace rastello
