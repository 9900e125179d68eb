#include "core/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "core/flatten.h"

namespace rastello {
namespace {

// A bitmap with pixel (x, memory row) from `pixel` as B, G, R, A.
using PixelFunction = std::function<void(int x, int row, std::uint8_t* bgra)>;
std::unique_ptr<Bitmap> Make(int width, int height, int depth, const PixelFunction& pixel) {
  std::unique_ptr<Bitmap> b = CreateBitmap(width, height, depth);
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) {
      std::uint8_t px[4] = {0, 0, 0, 255};
      pixel(x, row, px);
      std::copy(px, px + depth / 8, b->Row(row) + x * (depth / 8));
    }
  return b;
}

const std::uint8_t* At(const Bitmap& b, int x, int row) { return b.Row(row) + x * (b.depth / 8); }

struct SizeCase {
  int width, height, toWidth, toHeight;
};
constexpr SizeCase kSizes[] = {{40, 30, 20, 15}, {40, 30, 13, 11}, {9, 7, 31, 23}, {1, 50, 1, 10},
                               {50, 1, 7, 1},    {1, 1, 5, 3},     {64, 64, 8, 8},  {17, 5, 17, 40}};

TEST(ResizeTest, ConstantPictureStaysConstant) {
  for (const SizeCase& c : kSizes)
    for (int depth : {24, 32}) {
      const auto source = Make(c.width, c.height, depth, [](int, int, std::uint8_t* p) {
        p[0] = 10, p[1] = 128, p[2] = 251, p[3] = 77;
      });
      const auto out = ResizeBitmap(*source, c.toWidth, c.toHeight);
      ASSERT_TRUE(out);
      ASSERT_EQ(out->width, c.toWidth);
      ASSERT_EQ(out->height, c.toHeight);
      ASSERT_EQ(out->depth, depth);
      for (int row = 0; row < c.toHeight; ++row)
        for (int x = 0; x < c.toWidth; ++x) {
          const std::uint8_t* p = At(*out, x, row);
          ASSERT_EQ(p[0], 10);
          ASSERT_EQ(p[1], 128);
          ASSERT_EQ(p[2], 251);
          if (depth == 32) {
            ASSERT_EQ(p[3], 77);
          }
        }
    }
}

// Lanczos-3 keeps a straight ramp straight away from the edges; a filter
// centred half a pixel off, or weights that do not sum to one, shift or
// bend it.
TEST(ResizeTest, RampStaysARampWithSamplesAtPixelCentres) {
  for (const SizeCase& c : {SizeCase{64, 4, 32, 4}, SizeCase{60, 4, 20, 4}, SizeCase{40, 4, 100, 4}}) {
    const auto source = Make(c.width, c.height, 24, [](int x, int, std::uint8_t* p) { p[0] = p[1] = p[2] = 20 + 3 * x; });
    const auto out = ResizeBitmap(*source, c.toWidth, c.toHeight);
    ASSERT_TRUE(out);
    const double ratio = double(c.width) / c.toWidth;
    const int margin = static_cast<int>(std::ceil(3 * std::max(ratio, 1.0) / ratio)) + 1;
    for (int x = margin; x < c.toWidth - margin; ++x) {
      const double centre = (x + 0.5) * ratio - 0.5;  // in source pixels
      EXPECT_NEAR(At(*out, x, 1)[1], 20 + 3 * centre, 0.51) << c.width << " -> " << c.toWidth << " at " << x;
    }
  }
}

// Transparent pixels of any colour leave no fringe: what is visible keeps
// its colour right up to its edge.
TEST(ResizeTest, TransparentPixelsLeaveNoFringe) {
  const auto source = Make(40, 40, 32, [](int x, int, std::uint8_t* p) {
    if (x < 20) {
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;  // opaque red
    } else {
      p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 0;  // transparent black
    }
  });
  for (int to : {13, 20, 57}) {
    const auto out = ResizeBitmap(*source, to, to);
    ASSERT_TRUE(out);
    bool sawEdge = false;
    for (int x = 0; x < to; ++x) {
      const std::uint8_t* p = At(*out, x, to / 2);
      if (p[3] == 0) continue;
      sawEdge |= p[3] < 250;
      EXPECT_GE(p[2], 250) << "red fades at x " << x << ", alpha " << int(p[3]);
      EXPECT_LE(p[0] + p[1], 4) << x;
    }
    EXPECT_TRUE(sawEdge) << "the edge is soft after resizing to " << to;
  }
}

// Pictures without alpha take a path of their own (down first, three
// lanes); an opaque 32-bit copy goes the other way, and both are the same
// filter, so they agree but for rounding.
TEST(ResizeTest, OpaquePicturesGiveTheSameColoursAtEitherDepth) {
  std::uint32_t seed = 1;
  const PixelFunction noise = [&seed](int, int, std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
      seed = seed * 1103515245 + 12345;
      p[c] = static_cast<std::uint8_t>(seed >> 24);
    }
  };
  std::vector<SizeCase> sizes(std::begin(kSizes), std::end(kSizes));
  // Rows too wide and too many to hold as floats: filtered from the bytes.
  sizes.push_back({kMaxImageSide, 64, 4096, 2});
  for (const SizeCase& c : sizes) {
    const auto colour = Make(c.width, c.height, 24, noise);
    const auto opaque = Make(c.width, c.height, 32, [&](int x, int row, std::uint8_t* p) {
      std::copy(At(*colour, x, row), At(*colour, x, row) + 3, p);
    });
    const auto a = ResizeBitmap(*colour, c.toWidth, c.toHeight);
    const auto b = ResizeBitmap(*opaque, c.toWidth, c.toHeight);
    ASSERT_TRUE(a && b);
    for (int row = 0; row < c.toHeight; ++row)
      for (int x = 0; x < c.toWidth; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(At(*a, x, row)[ch], At(*b, x, row)[ch], 1)
              << c.width << "x" << c.height << " -> " << c.toWidth << "x" << c.toHeight << " at " << x << "," << row;
  }
}

TEST(ResizeTest, LargestSidesAndRefusals) {
  for (int depth : {24, 32}) {
    const auto wide = Make(kMaxImageSide, 2, depth, [](int x, int, std::uint8_t* p) { p[0] = p[1] = p[2] = x & 0xFF; });
    const auto half = ResizeBitmap(*wide, 16384, 1);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 16384);
    const auto same = ResizeBitmap(*half, kMaxImageSide, 1);
    EXPECT_TRUE(same);
    EXPECT_FALSE(ResizeBitmap(*half, kMaxImageSide + 1, 1));
    EXPECT_FALSE(ResizeBitmap(*half, 10, 0));
  }
}

TEST(FlattenTest, OntoTheBackground) {
  const auto source = Make(3, 1, 32, [](int x, int, std::uint8_t* p) {
    const std::uint8_t alpha[] = {255, 0, 128};
    p[0] = 200, p[1] = 100, p[2] = 0, p[3] = alpha[x];
  });
  const auto flat = FlattenBitmap(*source, Rgb(255, 0, 64));  // blue 64, green 0, red 255
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->depth, 24);
  const std::uint8_t expected[] = {200, 100, 0, 64, 0, 255, (200 * 128 + 64 * 127) / 255, 100 * 128 / 255, 255 * 127 / 255};
  EXPECT_TRUE(std::equal(expected, expected + 9, flat->Row(0)));
}

}  // namespace
}  // namespace rastello
