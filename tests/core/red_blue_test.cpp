#include "core/red_blue.h"

#include <gtest/gtest.h>

#include <vector>

namespace rastello {
namespace {

// Every length from none to well past a few vector steps, so each tail the
// vector loops leave is met; in place and into another row.
TEST(RedBlueTest, SwapsFirstAndThirdByteOfEveryPixel) {
  for (std::size_t pixels = 0; pixels <= 40; ++pixels) {
    SCOPED_TRACE(pixels);
    // One guard byte after the row: nothing past it may be written.
    std::vector<std::uint8_t> in(pixels * 3 + 1), want(pixels * 3 + 1, 0xA5);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t x = 0; x < pixels; ++x) {
      want[x * 3] = in[x * 3 + 2];
      want[x * 3 + 1] = in[x * 3 + 1];
      want[x * 3 + 2] = in[x * 3];
    }
    std::vector<std::uint8_t> out(pixels * 3 + 1, 0xA5);
    SwapRedBlue24(in.data(), out.data(), pixels);
    EXPECT_EQ(out, want);

    want.back() = in.back();
    SwapRedBlue24(in.data(), in.data(), pixels);
    EXPECT_EQ(in, want);
  }
}

}  // namespace
}  // namespace rastello
