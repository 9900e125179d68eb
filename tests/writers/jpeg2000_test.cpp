#include "writers/jpeg2000.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"
#include "core/safe_output.h"
#include "support/encode_call.h"
#include "writers/encode_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Picture;
using testing::TempDir;

int Encode(const Picture& p, const std::string& path, int quality, int threads = 1) {
  return testing::EncodeFile(p.depth == 32 ? J2kEncode32 : J2kEncode24, path, testing::ViewOf(p),
                             {.depth = p.depth, .quality = quality, .codecThreads = threads});
}

TEST(Jpeg2000WriterTest, RatioTable) {
  const float expected[11] = {100, 30, 25, 20, 15, 14, 12, 10, 9, 7, 3};
  for (int q = 0; q <= 10; ++q) EXPECT_EQ(J2kCompressionRatio(q), expected[q]) << q;
  EXPECT_EQ(J2kCompressionRatio(50), 50.0f);
  // Coarser quality, smaller file.
  TempDir dir;
  Picture p = testing::Pattern(64, 48, 24);
  ASSERT_EQ(Encode(p, dir.File("q0.j2k"), 0), 1);
  ASSERT_EQ(Encode(p, dir.File("q10.j2k"), 10), 1);
  const std::size_t raw = 64 * 48 * 3;
  EXPECT_LE(testing::ReadBytes(dir.File("q0.j2k")).size(), raw / 100 + 200);
  EXPECT_GT(testing::ReadBytes(dir.File("q10.j2k")).size(), raw / 10);
}

TEST(Jpeg2000WriterTest, CodestreamComponentsAndPixels) {
  struct Case {
    int imageDepth, depth;
    std::size_t components;
  };
  const Case cases[] = {{24, 24, 3}, {32, 32, 4}, {32, 8, 3}, {24, 32, 3}, {32, 24, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.imageDepth) + " at " + std::to_string(c.depth));
    TempDir dir;
    ImageTable table;
    // Left half (red 200, green 100, blue 50, alpha 255), right half
    // (blue 255, alpha 60); the top row differs.
    ASSERT_NE(table.NewImage(1, 24, 16, c.imageDepth, Rgb(200, 100, 50)), 0);
    auto dc = table.StartDrawing(1);
    dc->Box(12, 0, 12, 16, Rgb(0, 0, 255), 60);
    ASSERT_EQ(table.SaveImageFile(1, dir.File("a.jpg"), kIdJpeg2000, 10, c.depth), 1);
    const Bytes f = testing::ReadBytes(dir.File("a.jpg"));
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0xFF, 0x4F, 0xFF, 0x51}));
    const testing::DecodedJ2k d = testing::DecodeJ2k(dir.File("a.jpg"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 24);
    EXPECT_EQ(d.height, 16);
    ASSERT_EQ(d.components.size(), c.components);
    const bool flat = c.imageDepth == 32 && c.depth != 32;
    auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    const int at = 8 * 24 + 4, right = 8 * 24 + 20;
    EXPECT_TRUE(near(d.components[0][at], 200) && near(d.components[1][at], 100) && near(d.components[2][at], 50));
    // The right half: blue over alpha 60, flattened onto white when alpha is dropped.
    const int w = 195;  // ((0 - 255) * 60 + 65025) / 255
    EXPECT_TRUE(near(d.components[0][right], flat ? w : 0)) << d.components[0][right];
    EXPECT_TRUE(near(d.components[2][right], 255));
    if (c.components == 4) {
      EXPECT_TRUE(near(d.components[3][at], 255));
      EXPECT_TRUE(near(d.components[3][right], 60));
    }
  }
}

TEST(Jpeg2000WriterTest, TopRowFirst) {
  Picture p = testing::MakePicture(16, 16, 24);
  for (int x = 0; x < 16; ++x) p.Set(x, 0, 0, 0, 255);  // top row red
  TempDir dir;
  ASSERT_EQ(Encode(p, dir.File("a.j2k"), 10), 1);
  const testing::DecodedJ2k d = testing::DecodeJ2k(dir.File("a.j2k"));
  ASSERT_TRUE(d.ok);
  EXPECT_GT(d.components[0][8], 150);
  EXPECT_LT(d.components[0][15 * 16 + 8], 100);
}

TEST(Jpeg2000WriterTest, SmallPictures) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 40}, std::pair{40, 1}, std::pair{3, 5}, std::pair{32, 33},
                      std::pair{31, 100}}) {
    TempDir dir;
    Picture p = testing::Pattern(w, h, 32);
    EXPECT_EQ(Encode(p, dir.File("a.j2k"), 5), 1) << w << "x" << h;
    const testing::DecodedJ2k d = testing::DecodeJ2k(dir.File("a.j2k"));
    EXPECT_TRUE(d.ok && d.width == w && d.height == h) << w << "x" << h;
  }
}

// Codec threads change the time, not the bytes, and the reader on several
// threads gives the same pixels.
TEST(Jpeg2000WriterTest, CodecThreadsKeepTheBytes) {
  TempDir dir;
  const Picture p = testing::Pattern(300, 200, 32);
  for (const int quality : {2, 10}) {
    ASSERT_EQ(Encode(p, dir.File("one.j2k"), quality), 1);
    ASSERT_EQ(Encode(p, dir.File("four.j2k"), quality, 4), 1);
    const testing::Bytes one = testing::ReadBytes(dir.File("one.j2k"));
    EXPECT_EQ(testing::ReadBytes(dir.File("four.j2k")), one) << quality;
    ImageTable threaded, single;
    threaded.SetCodecThreads(4);
    ASSERT_NE(threaded.LoadImageFile(1, dir.File("four.j2k")), 0);
    ASSERT_NE(single.LoadImageFile(1, dir.File("one.j2k")), 0);
    const auto a = threaded.Find(1), b = single.Find(1);
    ASSERT_TRUE(a && b && a->bitmap && b->bitmap);
    EXPECT_EQ(std::memcmp(a->bitmap->data.get(), b->bitmap->data.get(),
                          static_cast<std::size_t>(a->bitmap->pitch) * static_cast<std::size_t>(a->bitmap->height)),
              0)
        << quality;
  }
}

// A photo-like picture: smooth light and shade with grain, its channels
// moving together as in real scenes.
Picture PhotoLike(int width, int height) {
  Picture p = testing::MakePicture(width, height, 24);
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int grain = static_cast<int>((seed >> 16) % 17) - 8;
      const double light = 128 + 70 * std::sin(x / 9.0) * std::cos(y / 13.0) + 30 * std::sin((x + y) / 5.0);
      const int l = std::clamp(static_cast<int>(light) + grain, 0, 255);
      p.Set(x, y, std::clamp(l - 30, 0, 255), l, std::clamp(l + 25, 0, 255));
    }
  return p;
}

double Psnr(Picture& p, const testing::DecodedJ2k& d) {
  double sum = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const double e = p.At(x, y)[2 - c] - d.components[static_cast<std::size_t>(c)][static_cast<std::size_t>(y * p.width + x)];
        sum += e * e;
      }
  const double mse = sum / (3.0 * p.width * p.height);
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

// The COD marker's multiple-component transform byte.
int ColourTransformOf(const Bytes& codestream) {
  for (std::size_t i = 0; i + 10 < codestream.size(); ++i)
    if (codestream[i] == 0xFF && codestream[i + 1] == 0x52) return codestream[i + 8];
  return -1;
}

// Smaller files turn the colour transform on: a better picture at the same
// ratio, fewer bytes lossless; without it the codestream is as before.
TEST(Jpeg2000WriterTest, SmallerFilesTakeTheColourTransform) {
  TempDir dir;
  Picture p = PhotoLike(128, 96);
  for (const bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless" : "ratio");
    const EncodeSettings plain{.depth = 24, .quality = 5, .lossless = lossless};
    EncodeSettings smaller = plain;
    smaller.smallerFiles = true;
    ASSERT_EQ(testing::EncodeFile(J2kEncode24, dir.File("plain.j2k"), testing::ViewOf(p), plain), 1);
    ASSERT_EQ(testing::EncodeFile(J2kEncode24, dir.File("mct.j2k"), testing::ViewOf(p), smaller), 1);
    const Bytes a = testing::ReadBytes(dir.File("plain.j2k")), b = testing::ReadBytes(dir.File("mct.j2k"));
    EXPECT_EQ(ColourTransformOf(a), 0);
    EXPECT_EQ(ColourTransformOf(b), 1);
    const testing::DecodedJ2k da = testing::DecodeJ2k(dir.File("plain.j2k")), db = testing::DecodeJ2k(dir.File("mct.j2k"));
    ASSERT_TRUE(da.ok && db.ok);
    if (lossless) {
      EXPECT_LT(b.size(), a.size());
      EXPECT_EQ(da.components, db.components);
    } else {
      // The same ratio asked for: no larger, and a better picture.
      EXPECT_LE(b.size(), a.size() + a.size() / 20);
      EXPECT_GT(Psnr(p, db), Psnr(p, da) + 1.0) << a.size() << " " << b.size();
    }
  }
  // Four components: alpha passes by the transform.
  const Picture grey = testing::Pattern(40, 30, 32);
  EXPECT_EQ(testing::EncodeFile(J2kEncode32, dir.File("alpha.j2k"), testing::ViewOf(grey),
                                {.depth = 32, .quality = 5, .smallerFiles = true}),
            1);
  EXPECT_EQ(ColourTransformOf(testing::ReadBytes(dir.File("alpha.j2k"))), 1);
}

TEST(Jpeg2000WriterTest, WriteFailuresLeaveNoFileAndKeepTheOldOne) {
  const Picture p = testing::Pattern(40, 30, 32);
  testing::ExpectFailedWritesKeepOldFile([&](const std::string& path) { return Encode(p, path, 10); });
}

TEST(Jpeg2000WriterTest, MemoryRunningOutIsSaidSo) {
  TempDir dir;
  const Picture p = testing::Pattern(64, 64, 24);
  SetJpeg2000StreamLimitForTesting(64);
  ClearFailure();
  const int written = Encode(p, dir.File("a.jpg"), 10);
  SetJpeg2000StreamLimitForTesting(-1);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::OutOfMemory) << DescribeLastFailure();
  EXPECT_TRUE(dir.List().empty());
}

}  // namespace
}  // namespace rastello
