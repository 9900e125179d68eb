#include <gtest/gtest.h>

#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"
#include "readers/load_picture.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::EncodeJpeg2000;
using testing::J2kComponent;
using testing::PixelOf;
using testing::Samples;
using P = std::array<int, 4>;

// width x height samples, value f(x, y).
template <typename F>
J2kComponent Plane(int width, int height, F f, int precision = 8, int step = 1) {
  J2kComponent c{.dx = step, .dy = step, .precision = precision};
  for (int y = 0; y < (height + step - 1) / step; ++y)
    for (int x = 0; x < (width + step - 1) / step; ++x) c.samples.push_back(f(x, y));
  return c;
}

TEST(Jpeg2000Read, Jp2FileAndBareCodestream) {
  for (bool jp2 : {true, false}) {
    const std::vector<J2kComponent> comps = {Plane(5, 3, [](int x, int) { return x * 50; }),
                                             Plane(5, 3, [](int, int y) { return y * 100; }),
                                             Plane(5, 3, [](int, int) { return 7; })};
    const Samples file = EncodeJpeg2000(5, 3, comps, jp2);
    ASSERT_FALSE(file.empty());
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, file), 0) << jp2 << " " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDecoderId(1), kIdJpeg2000);
    EXPECT_EQ(table.ImageDepth(1), 24);
    EXPECT_EQ(table.ImageOriginalDepth(1), 24);
    EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{7, 0, 0, 255}));
    EXPECT_EQ(PixelOf(table, 1, 4, 2), (P{7, 200, 200, 255}));

    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, testing::TwoThirds(file)), 0) << jp2;
    EXPECT_FALSE(table.IsImage(1));
  }
}

TEST(Jpeg2000Read, FourthComponentIsAlpha) {
  const std::vector<J2kComponent> comps = {Plane(2, 2, [](int, int) { return 1; }), Plane(2, 2, [](int, int) { return 2; }),
                                           Plane(2, 2, [](int, int) { return 3; }),
                                           Plane(2, 2, [](int x, int) { return x ? 255 : 0; })};
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg2000(2, 2, comps, false)), 0);
  EXPECT_EQ(table.ImageDepth(1), 32);
  EXPECT_EQ(PixelOf(table, 1, 0, 1), (P{3, 2, 1, 0}));
  EXPECT_EQ(PixelOf(table, 1, 1, 1), (P{3, 2, 1, 255}));
}

TEST(Jpeg2000Read, WideAndSubsampledComponents) {
  // Red at 12 bits, green at 16, blue at 8 but at half resolution.
  const std::vector<J2kComponent> comps = {Plane(4, 4, [](int, int) { return 0xABC; }, 12),
                                           Plane(4, 4, [](int, int) { return 0x1234; }, 16),
                                           Plane(4, 4, [](int x, int y) { return 10 * x + 100 * y; }, 8, 2)};
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg2000(4, 4, comps, false)), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageWidth(1), 4);
  EXPECT_EQ(table.ImageHeight(1), 4);
  EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{0, 0x12, 0xAB, 255}));
  EXPECT_EQ(PixelOf(table, 1, 1, 1), (P{0, 0x12, 0xAB, 255}));
  EXPECT_EQ(PixelOf(table, 1, 2, 1), (P{10, 0x12, 0xAB, 255}));
  EXPECT_EQ(PixelOf(table, 1, 3, 3), (P{110, 0x12, 0xAB, 255}));
}

TEST(Jpeg2000Read, GreyAndGreyWithAlpha) {
  ImageTable table;
  for (bool jp2 : {true, false}) {
    const std::vector<J2kComponent> grey = {Plane(3, 2, [](int x, int y) { return 40 * x + 100 * y; })};
    ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg2000(3, 2, grey, jp2)), 0) << DescribeLastFailure();
    EXPECT_EQ(table.ImageDepth(1), 24);
    EXPECT_EQ(PixelOf(table, 1, 2, 1), (P{180, 180, 180, 255}));
    const std::vector<J2kComponent> greyAlpha = {Plane(2, 1, [](int x, int) { return x ? 200 : 10; }),
                                                 Plane(2, 1, [](int x, int) { return x ? 0 : 255; })};
    ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg2000(2, 1, greyAlpha, jp2)), 0) << DescribeLastFailure();
    EXPECT_EQ(table.ImageDepth(1), 32);
    EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{10, 10, 10, 255}));
    EXPECT_EQ(PixelOf(table, 1, 1, 0), (P{200, 200, 200, 0}));
  }
  // Precisions other than 8 are scaled with rounding: 4 bits of 9 are 153.
  const std::vector<J2kComponent> fourBits = {Plane(1, 1, [](int, int) { return 9; }, 4)};
  ASSERT_NE(table.DecodeImageMemory(1, EncodeJpeg2000(1, 1, fourBits, false)), 0) << DescribeLastFailure();
  EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{153, 153, 153, 255}));
  const std::vector<J2kComponent> five(5, Plane(1, 1, [](int, int) { return 1; }));
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, EncodeJpeg2000(1, 1, five, false)), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Unsupported) << DescribeLastFailure();
}

// OpenJPEG's own tools make and read the files: grey, grey with alpha, 12
// bits, and a first component at half resolution, upsampled as they do it.
TEST(Jpeg2000Read, FilesTheLibraryToolsMakeReadAsTheyReadThem) {
  if (!testing::RunTool("command -v opj_compress >/dev/null") || !testing::HaveMagick()) GTEST_SKIP() << "OpenJPEG tools missing";
  testing::TempDir dir;
  const auto q = [&](const char* name) { return testing::Quoted(dir.File(name)); };
  ASSERT_TRUE(testing::RunTool("convert -size 37x23 gradient:white-black -depth 8 " + q("g.pgm")));
  ASSERT_TRUE(testing::RunTool("convert -size 37x23 gradient:red-blue -alpha set -channel A -fx 'i/37' +channel "
                               "-colorspace gray -define png:color-type=4 " + q("ga.png")));
  ASSERT_TRUE(testing::RunTool("pamdepth 4095 " + q("g.pgm") + " > " + q("g12.pgm")));
  // Raw planes: red at half resolution (19 x 12), green and blue whole.
  testing::Bytes raw;
  for (int i = 0; i < 19 * 12; ++i) raw.push_back(static_cast<std::uint8_t>(i * 7));
  for (int i = 0; i < 2 * 37 * 23; ++i) raw.push_back(static_cast<std::uint8_t>(i * 13 + 5));
  testing::WriteBytes(dir.File("s.raw"), raw);
  struct Case {
    const char* name;
    std::string make;
    const char* decoded;  // what opj_decompress writes
    int depth;
  } cases[] = {
      {"grey", "-i " + q("g.pgm"), "out.pgm", 24},
      {"grey with alpha", "-i " + q("ga.png"), "out.pnm", 32},
      {"12-bit grey", "-i " + q("g12.pgm"), "out.pgm", 24},
      {"subsampled red", "-i " + q("s.raw") + " -F 37,23,3,8,u@2x2:1x1:1x1", "out.ppm", 24},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testing::RunTool("opj_compress -n 2 " + c.make + " -o " + q("x.j2k") + " >/dev/null")) << c.name;
    ASSERT_TRUE(testing::RunTool("opj_decompress -upsample -i " + q("x.j2k") + " -o " + q(c.decoded) + " >/dev/null"))
        << c.name;
    // The tool's picture, read by the readers of its output format.
    ImageTable expected;
    ASSERT_NE(LoadPicture(expected, dir.File(c.decoded)), 0) << c.name << ": " << DescribeLastFailure();
    ImageTable table;
    const testing::Bytes file = testing::ReadBytes(dir.File("x.j2k"));
    ASSERT_NE(table.DecodeImageMemory(1, file), 0) << c.name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDepth(1), c.depth) << c.name;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_EQ(PixelOf(table, 1, x, y), PixelOf(expected, 1, x, y)) << c.name << " " << x << "," << y;
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, testing::TwoThirds(file)), 0) << c.name;
  }
}

}  // namespace
}  // namespace rastello
