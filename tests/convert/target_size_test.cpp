#include "convert/target_size.h"

#include <gtest/gtest.h>

namespace rastello {
namespace {

TEST(TargetSizeTest, ParsesSizes) {
  EXPECT_EQ(ParseFileSize("200K"), 200 * 1024);
  EXPECT_EQ(ParseFileSize("1.5M"), 1572864);
  EXPECT_EQ(ParseFileSize("300000"), 300000);
  EXPECT_EQ(ParseFileSize("2k"), 2048);
  for (const char* bad : {"", "K", "0", "0.4", "-5K", "1.5G", "12KB", "1e3", "1..5M", "1TK"})
    EXPECT_FALSE(ParseFileSize(bad)) << bad;
}

// Sizes that grow with the quality, as encoders' do (not evenly).
std::vector<std::uint8_t> Fake(int quality, std::vector<int>* tried) {
  tried->push_back(quality);
  return std::vector<std::uint8_t>(static_cast<std::size_t>(100 + quality * quality), 0);
}

TEST(TargetSizeTest, SearchFindsTheHighestQualityThatFits) {
  struct Case {
    std::int64_t target;
    int quality;
    bool fits;
  };
  for (const Case& c : {Case{100 + 100 * 100, 100, true}, Case{100 + 37 * 37, 37, true}, Case{100 + 37 * 37 + 74, 37, true},
                        Case{101, 1, true}, Case{100, 1, false}, Case{5, 1, false}}) {
    std::vector<int> tried;
    const auto found = SearchQuality(c.target, 1, 100, [&](int q) { return Fake(q, &tried); });
    ASSERT_TRUE(found) << c.target;
    EXPECT_EQ(found->quality, c.quality) << c.target;
    EXPECT_EQ(found->fits, c.fits) << c.target;
    EXPECT_EQ(found->bytes.size(), 100u + static_cast<std::size_t>(c.quality * c.quality));
    EXPECT_LE(tried.size(), 9u) << "a bisection, not a walk";
  }
  EXPECT_FALSE(SearchQuality(1000, 1, 100, [](int) { return std::vector<std::uint8_t>(); })) << "encoder failure";
}

}  // namespace
}  // namespace rastello
