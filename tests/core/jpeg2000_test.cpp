#include <gtest/gtest.h>

#include "core/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"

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

TEST(Jpeg2000Read, OnlyThreeOrFourComponents) {
  const std::vector<J2kComponent> grey = {Plane(2, 2, [](int, int) { return 9; })};
  ImageTable table;
  for (bool jp2 : {true, false}) {
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, EncodeJpeg2000(2, 2, grey, jp2)), 0);
    EXPECT_EQ(LastFailure().kind, FailureKind::Unsupported) << DescribeLastFailure();
  }
}

}  // namespace
}  // namespace rastello
