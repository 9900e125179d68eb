#include "core/colour_profile.h"

#include <gtest/gtest.h>

#include "convert/photo_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;

// Over a grid of colours (and alpha left alone), the conversion lands
// within one level of lcms2's own transform.
TEST(ColourProfileConvert, MatchesLcmsOverTheColourCube) {
  const Bytes wide = testing::WideGamutProfile();
  EXPECT_EQ(InspectProfile(wide), ProfileKind::Rgb);
  EXPECT_EQ(InspectProfile(testing::SrgbProfile()), ProfileKind::Srgb);
  EXPECT_EQ(InspectProfile(testing::CountingBytes(300)), ProfileKind::Unusable);
  constexpr int kSteps = 18;  // 0, 15, ..., 255
  for (int depth : {24, 32}) {
    std::unique_ptr<Bitmap> bitmap = CreateBitmap(kSteps * kSteps, kSteps, depth);
    ASSERT_TRUE(bitmap);
    const int bytes = depth / 8;
    auto level = [](int i) { return static_cast<std::uint8_t>(i * 15); };
    for (int b = 0; b < kSteps; ++b)
      for (int x = 0; x < kSteps * kSteps; ++x) {
        std::uint8_t* p = bitmap->Row(b) + x * bytes;
        p[0] = level(b), p[1] = level(x % kSteps), p[2] = level(x / kSteps);
        if (depth == 32) p[3] = static_cast<std::uint8_t>(x);
      }
    ASSERT_TRUE(ConvertToSrgb(*bitmap, wide));
    std::vector<std::array<std::uint8_t, 3>> cube;
    for (int b = 0; b < kSteps; ++b)
      for (int x = 0; x < kSteps * kSteps; ++x) cube.push_back({level(x / kSteps), level(x % kSteps), level(b)});
    const std::vector<std::array<int, 3>> wanted = testing::LcmsToSrgb(wide, cube);
    int worst = 0;
    for (int b = 0; b < kSteps; ++b)
      for (int x = 0; x < kSteps * kSteps; ++x) {
        const std::uint8_t* p = bitmap->Row(b) + x * bytes;
        const std::array<int, 3>& want = wanted[static_cast<std::size_t>(b * kSteps * kSteps + x)];
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[2 - c] - want[static_cast<std::size_t>(c)]));
        if (depth == 32) {
          ASSERT_EQ(p[3], static_cast<std::uint8_t>(x));
        }
      }
    EXPECT_LE(worst, 1) << depth << "-bit";
  }
}

}  // namespace
}  // namespace rastello
