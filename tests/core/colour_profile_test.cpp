#include "core/colour_profile.h"

#include <gtest/gtest.h>

#include "convert/photo_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;

// Over a grid of colours (and alpha left alone), the conversion lands
// within one level of lcms2's own transform, in long rows and in short ones.
TEST(ColourProfileConvert, MatchesLcmsOverTheColourCube) {
  const Bytes wide = testing::WideGamutProfile();
  EXPECT_EQ(InspectProfile(wide), ProfileKind::Rgb);
  EXPECT_EQ(InspectProfile(testing::SrgbProfile()), ProfileKind::Srgb);
  EXPECT_EQ(InspectProfile(testing::CountingBytes(300)), ProfileKind::Unusable);
  std::vector<std::array<std::uint8_t, 3>> cube;  // red, green, blue
  for (int r = 0; r <= 255; r += 5)
    for (int g = 0; g <= 255; g += 5)
      for (int b = 0; b <= 255; b += 5)
        cube.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
  const std::vector<std::array<int, 3>> wanted = testing::LcmsToSrgb(wide, cube);
  for (int depth : {24, 32})
    for (int width : {52 * 52, 13}) {
      const int height = static_cast<int>(cube.size()) / width;
      std::unique_ptr<Bitmap> bitmap = CreateBitmap(width, height, depth);
      ASSERT_TRUE(bitmap);
      const int bytes = depth / 8;
      auto pixel = [&](std::size_t i) {
        return bitmap->Row(static_cast<int>(i) / width) + (static_cast<int>(i) % width) * bytes;
      };
      for (std::size_t i = 0; i < cube.size(); ++i) {
        std::uint8_t* p = pixel(i);
        p[0] = cube[i][2], p[1] = cube[i][1], p[2] = cube[i][0];
        if (depth == 32) p[3] = static_cast<std::uint8_t>(i);
      }
      ASSERT_TRUE(ConvertToSrgb(*bitmap, wide));
      int worst = 0;
      for (std::size_t i = 0; i < cube.size(); ++i) {
        const std::uint8_t* p = pixel(i);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[2 - c] - wanted[i][static_cast<std::size_t>(c)]));
        if (depth == 32) {
          ASSERT_EQ(p[3], static_cast<std::uint8_t>(i));
        }
      }
      EXPECT_LE(worst, 1) << depth << "-bit, rows of " << width;
    }
}

}  // namespace
}  // namespace rastello
