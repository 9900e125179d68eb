#include "core/red_blue.h"

#include <gtest/gtest.h>

#include <vector>

namespace rastello {
namespace {

// Every length from none to well past a few vector steps, so each tail the
// vector loops leave is met; in place and into another row; 3- and 4-byte
// pixels (the fourth byte copied as it is).
TEST(RedBlueTest, SwapsFirstAndThirdByteOfEveryPixel) {
  for (std::size_t size : {3, 4}) {
    for (std::size_t pixels = 0; pixels <= 40; ++pixels) {
      SCOPED_TRACE(testing::Message() << pixels << " pixels of " << size << " bytes");
      // One guard byte after the row: nothing past it may be written.
      std::vector<std::uint8_t> in(pixels * size + 1), want(pixels * size + 1, 0xA5);
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 37 + 11);
      for (std::size_t x = 0; x < pixels; ++x) {
        want[x * size] = in[x * size + 2];
        want[x * size + 1] = in[x * size + 1];
        want[x * size + 2] = in[x * size];
        if (size == 4) want[x * size + 3] = in[x * size + 3];
      }
      auto swap = size == 3 ? SwapRedBlue24 : SwapRedBlue32;
      std::vector<std::uint8_t> out(pixels * size + 1, 0xA5);
      swap(in.data(), out.data(), pixels);
      EXPECT_EQ(out, want);

      want.back() = in.back();
      swap(in.data(), in.data(), pixels);
      EXPECT_EQ(in, want);
    }
  }
}

}  // namespace
}  // namespace rastello
