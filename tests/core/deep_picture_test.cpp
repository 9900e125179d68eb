// Deep pictures: their allocation, the rounding to 8 bits, and the steps
// of a conversion at 16 bits against independent references.
#include "core/deep_picture.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "convert/photo_fixtures.h"
#include "core/colour_profile.h"
#include "core/failure.h"
#include "core/flatten.h"
#include "core/orientation.h"
#include "core/resize.h"

namespace rastello {
namespace {

using testing::Bytes;

// A picture whose samples come from `sample(x, y, channel)`.
std::unique_ptr<DeepPicture> Make(int width, int height, int channels,
                                  const std::function<int(int, int, int)>& sample) {
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(width, height, channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        deep->Row(y)[x * channels + c] = static_cast<std::uint16_t>(sample(x, y, c));
  return deep;
}

TEST(DeepPicture, AllocatedWithinThePixelLimit) {
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(7, 5, 4, 12);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->ByteSize(), 7u * 5 * 4 * 2);
  EXPECT_EQ(deep->significantBits, 12);
  EXPECT_EQ(deep->Row(4)[7 * 4 - 1], 0);  // zero-filled to the last sample
  {
    const PixelLimitScope limit(34);
    ClearFailure();
    EXPECT_FALSE(CreateDeepPicture(7, 5, 3));
    EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
  }
  EXPECT_FALSE(CreateDeepPicture(0, 5, 3));
  EXPECT_FALSE(CreateDeepPicture(32768, 1, 3));
  EXPECT_FALSE(CreateDeepPicture(2, 2, 5));
}

// Every 16-bit level goes to the nearest 8-bit one (there are no ties), and
// n-bit levels widen to the nearest 16-bit one and back to themselves.
TEST(DeepPicture, SamplesRoundBothWays) {
  for (std::uint32_t v = 0; v <= 65535; ++v)
    ASSERT_EQ(ReduceSample(v), std::lround(v * 255.0 / 65535.0)) << v;
  for (const std::uint32_t maxval : {1u, 255u, 1000u, 1023u, 4095u, 65535u})
    for (std::uint32_t v = 0; v <= maxval; ++v) {
      const std::uint16_t wide = WidenSample(v, maxval);
      ASSERT_EQ(wide, std::lround(v * 65535.0 / maxval)) << v << " of " << maxval;
      ASSERT_EQ((std::uint32_t{wide} * maxval + 32767) / 65535, v) << v << " of " << maxval;
    }
  EXPECT_EQ(BitsFor(1023), 10);
  EXPECT_EQ(BitsFor(65535), 16);
  EXPECT_EQ(BitsFor(256), 9);
}

TEST(DeepPicture, ReducedAndWidenedAsBitmaps) {
  // Grey + alpha: grey into blue, green and red, bottom-up rows.
  const auto grey = Make(2, 2, 2, [](int x, int y, int c) { return c == 1 ? 0x8000 : 0xFF00 * x + 0x0080 * y; });
  const std::unique_ptr<Bitmap> reduced = ReduceToBitmap(*grey);
  ASSERT_TRUE(reduced);
  ASSERT_EQ(reduced->depth, 32);
  const std::uint8_t* topRight = reduced->Row(1) + 4;
  EXPECT_EQ(topRight[0], 254);
  EXPECT_EQ(topRight[2], 254);
  EXPECT_EQ(topRight[3], 128);
  EXPECT_EQ(reduced->Row(0)[0], 0);  // 0x0080 is nearer 0 than 1
  // 8-bit levels widen to v * 257 and reduce back to themselves.
  const std::unique_ptr<DeepPicture> widened = WidenBitmap(*reduced);
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->channels, 4);
  EXPECT_EQ(widened->significantBits, 8);
  EXPECT_EQ(widened->Row(0)[4], 254 * 257);
  EXPECT_EQ(widened->Row(0)[7], 128 * 257);
  const std::unique_ptr<Bitmap> again = ReduceToBitmap(*widened);
  EXPECT_EQ(0, std::memcmp(again->data.get(), reduced->data.get(), reduced->ByteSize()));
}

// The 8-bit turn is the reference: the same picture at 16 bits lands on the
// same places, for every orientation and channel count.
TEST(DeepPicture, TurnedAsEightBitPicturesAre) {
  for (const int channels : {1, 2, 3, 4})
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const auto deep = Make(5, 3, channels, [](int x, int y, int c) { return ((x * 3 + y) * 4 + c) * 257 * 3; });
      const std::unique_ptr<Bitmap> eight = ReduceToBitmap(*deep);
      const std::unique_ptr<Bitmap> expected = OrientBitmap(*eight, orientation);
      const std::unique_ptr<DeepPicture> turned = OrientDeep(*deep, orientation);
      ASSERT_TRUE(turned && expected);
      EXPECT_EQ(turned->channels, channels);
      const std::unique_ptr<Bitmap> got = ReduceToBitmap(*turned);
      ASSERT_EQ(got->width, expected->width);
      EXPECT_EQ(0, std::memcmp(got->data.get(), expected->data.get(), got->ByteSize()))
          << channels << " channels, orientation " << orientation;
    }
}

TEST(DeepPicture, TurnedUprightInTheImage) {
  Image image;
  image.deep = Make(5, 3, 1, [](int x, int y, int) { return x + 10 * y; });
  image.width = 5;
  image.height = 3;
  image.facts.orientation = 6;
  ASSERT_TRUE(TurnUpright(image));
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 5);
  EXPECT_EQ(image.facts.orientation, 1);
  EXPECT_EQ(image.deep->Row(0)[0], 20);  // a quarter clockwise: the bottom-left corner comes to the top left
  EXPECT_FALSE(image.bitmap);
}

// Lanczos-3 in double precision, straight from its definition, edges
// repeated: what ResizeDeep must come within a level or two of.
std::vector<double> ReferenceResize(const DeepPicture& s, int width, int height) {
  const int n = s.channels;
  const bool alpha = s.HasAlpha();
  const auto kernel = [](double x) {
    const auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
  };
  const auto weights = [&](int in, int out, int i) {
    const double ratio = static_cast<double>(in) / out, scale = std::max(ratio, 1.0), centre = (i + 0.5) * ratio;
    std::vector<double> w(static_cast<std::size_t>(in), 0.0);
    double sum = 0;
    for (int j = static_cast<int>(std::floor(centre - 3 * scale)); j <= static_cast<int>(std::ceil(centre + 3 * scale)); ++j) {
      const double k = kernel((j + 0.5 - centre) / scale);
      w[static_cast<std::size_t>(std::clamp(j, 0, in - 1))] += k;
      sum += k;
    }
    for (double& v : w) v /= sum;
    return w;
  };
  std::vector<double> out(static_cast<std::size_t>(width) * height * n);
  for (int y = 0; y < height; ++y) {
    const std::vector<double> wy = weights(s.height, height, y);
    for (int x = 0; x < width; ++x) {
      const std::vector<double> wx = weights(s.width, width, x);
      std::vector<double> acc(static_cast<std::size_t>(n), 0.0);
      for (int sy = 0; sy < s.height; ++sy)
        for (int sx = 0; sx < s.width; ++sx) {
          const double w = wy[static_cast<std::size_t>(sy)] * wx[static_cast<std::size_t>(sx)];
          if (w == 0) continue;
          const std::uint16_t* p = s.Row(sy) + sx * n;
          const double a = alpha ? p[n - 1] / 65535.0 : 1.0;
          for (int c = 0; c < n; ++c) acc[static_cast<std::size_t>(c)] += w * (alpha && c < n - 1 ? p[c] * a : p[c]);
        }
      double* d = out.data() + (static_cast<std::size_t>(y) * width + x) * n;
      const double a = alpha ? std::clamp(acc[static_cast<std::size_t>(n - 1)], 0.0, 65535.0) : 65535.0;
      for (int c = 0; c < n; ++c) {
        double v = acc[static_cast<std::size_t>(c)];
        if (alpha && c < n - 1) v = a > 0.5 ? v * 65535.0 / a : 0;
        d[c] = std::clamp(v, 0.0, 65535.0);
      }
    }
  }
  return out;
}

TEST(DeepPicture, ResizedWithinALevelOfTheReference) {
  struct Case {
    int channels, width, height, toWidth, toHeight;
  };
  for (const Case c : {Case{3, 37, 23, 17, 11}, Case{1, 9, 7, 20, 15}, Case{4, 31, 19, 12, 30}, Case{2, 16, 16, 5, 5}}) {
    const auto source = Make(c.width, c.height, c.channels, [&](int x, int y, int ch) {
      // Smooth colour and an alpha that stays well away from 0, where
      // un-premultiplying magnifies every error.
      if ((c.channels == 2 || c.channels == 4) && ch == c.channels - 1) return 20000 + 1500 * ((x + y) % 20);
      return static_cast<int>(32767 + 30000 * std::sin(x * 0.3 + ch) * std::cos(y * 0.2));
    });
    const std::unique_ptr<DeepPicture> got = ResizeDeep(*source, c.toWidth, c.toHeight);
    ASSERT_TRUE(got);
    const std::vector<double> expected = ReferenceResize(*source, c.toWidth, c.toHeight);
    double worst = 0;
    for (int y = 0; y < c.toHeight; ++y)
      for (int i = 0; i < c.toWidth * c.channels; ++i)
        worst = std::max(worst, std::abs(got->Row(y)[i] - expected[static_cast<std::size_t>(y) * c.toWidth * c.channels + i]));
    EXPECT_LE(worst, 2.0) << c.channels << " channels, " << c.width << " x " << c.height;
  }
}

// Samples between 8-bit levels survive the resize: no pass through 8 bits.
TEST(DeepPicture, ResizeKeepsLevelsBetweenEightBitOnes) {
  const auto flat = Make(8, 8, 3, [](int, int, int c) { return 1000 + c; });
  const std::unique_ptr<DeepPicture> got = ResizeDeep(*flat, 3, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(got->Row(y)[x * 3 + c], 1000 + c);
}

TEST(DeepPicture, FlattenedOntoTheBackground) {
  struct Case {
    int channels;
    std::uint16_t grey, alpha;
    std::int32_t background;
  };
  for (const Case c : {Case{2, 50000, 65535, Rgb(0, 0, 0)}, Case{2, 50000, 0, Rgb(10, 10, 10)},
                       Case{2, 12345, 30000, Rgb(255, 255, 255)}, Case{4, 12345, 30000, Rgb(200, 100, 0)},
                       Case{2, 40000, 1, Rgb(255, 0, 0)}}) {
    const auto source = Make(1, 1, c.channels, [&](int, int, int ch) { return ch == c.channels - 1 ? c.alpha : c.grey; });
    const std::unique_ptr<DeepPicture> flat = FlattenDeep(*source, c.background);
    ASSERT_TRUE(flat);
    const bool greyBackground = c.background == Rgb(0, 0, 0) || c.background == Rgb(10, 10, 10) ||
                                c.background == Rgb(255, 255, 255);
    ASSERT_EQ(flat->channels, c.channels == 2 && greyBackground ? 1 : 3);
    for (int ch = 0; ch < flat->channels; ++ch) {
      const double bg = (c.background >> (8 * ch) & 0xFF) * 257.0;
      const double want = (c.grey * static_cast<double>(c.alpha) + bg * (65535 - c.alpha)) / 65535;
      EXPECT_NEAR(flat->Row(0)[ch], want, 0.5) << ch;
    }
  }
}

// Against lcms2's own floating-point transform, over the colour cube in
// 33 steps a channel (the edges and the darkest tones included).
TEST(DeepPicture, ConvertedToSrgbWithinALevelOfTheFloatTransform) {
  const Bytes wide = testing::WideGamutProfile();
  constexpr int kSteps = 33;
  const auto level = [](int step) { return std::min(65535, step * 2048); };
  const auto sample = [&](int x, int y, int c) {
    return c == 3 ? x * 1999 : c == 0 ? level(x) : c == 1 ? level(y % kSteps) : level(y / kSteps);
  };
  auto deep = Make(kSteps, kSteps * kSteps, 4, sample);
  ASSERT_TRUE(ConvertDeepToSrgb(*deep, wide));
  cmsHPROFILE from = cmsOpenProfileFromMem(wide.data(), static_cast<cmsUInt32Number>(wide.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM exact = cmsCreateTransform(from, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
  ASSERT_TRUE(exact);
  double worst = 0;
  for (int y = 0; y < deep->height; ++y)
    for (int x = 0; x < deep->width; ++x) {
      const double in[3] = {sample(x, y, 0) / 65535.0, sample(x, y, 1) / 65535.0, sample(x, y, 2) / 65535.0};
      double out[3];
      cmsDoTransform(exact, in, out, 1);
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(deep->Row(y)[x * 4 + c] - std::clamp(out[c], 0.0, 1.0) * 65535));
      ASSERT_EQ(deep->Row(y)[x * 4 + 3], sample(x, y, 3));  // alpha stays
    }
  cmsDeleteTransform(exact);
  cmsCloseProfile(from);
  cmsCloseProfile(srgb);
  EXPECT_LE(worst, 1.0);
}

// A grey picture through a grey profile of gamma 1.8 ends on sRGB's curve,
// still grey.
TEST(DeepPicture, GreyConvertedToTheSrgbCurve) {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  const Bytes profile = testing::ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  auto deep = Make(256, 1, 1, [](int x, int, int) { return x * 257; });
  ASSERT_TRUE(ConvertDeepToSrgb(*deep, profile));
  EXPECT_EQ(deep->channels, 1);
  double worst = 0;
  for (int x = 0; x < 256; ++x) {
    const double linear = std::pow(x / 255.0, 1.8);
    const double srgb = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    worst = std::max(worst, std::abs(deep->Row(0)[x] - srgb * 65535));
  }
  EXPECT_LE(worst, 1.0);
  // A colour profile does not fit a grey picture, nor a grey one a colour picture.
  EXPECT_FALSE(ConvertDeepToSrgb(*deep, testing::WideGamutProfile()));
  auto colour = Make(2, 2, 3, [](int, int, int) { return 30000; });
  EXPECT_FALSE(ConvertDeepToSrgb(*colour, profile));
  EXPECT_EQ(colour->Row(1)[5], 30000);
}

}  // namespace
}  // namespace rastello
