#pragma once
// Pixel rows made in the tests, laid out as the image core keeps them:
// bottom-up, pitch a multiple of 4 for 24 bits, exact size so a read past
// the last row is caught by the sanitizers.
#include <cstdint>
#include <vector>

namespace rastello::testing {

struct Picture {
  int width = 0, height = 0, depth = 24, pitch = 0;
  std::vector<std::uint8_t> bytes;

  // (x, row) with row counted in memory order, the bottom row first.
  std::uint8_t* InMemory(int x, int row) {
    return bytes.data() + static_cast<std::size_t>(row) * pitch + x * (depth / 8);
  }
  // (x, y) with y counted from the top of the picture.
  std::uint8_t* At(int x, int y) { return InMemory(x, height - 1 - y); }
  void Set(int x, int y, int b, int g, int r, int a = 255) { Put(At(x, y), b, g, r, a); }
  void SetInMemory(int x, int row, int b, int g, int r, int a = 255) { Put(InMemory(x, row), b, g, r, a); }

 private:
  void Put(std::uint8_t* p, int b, int g, int r, int a) const {
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    if (depth == 32) p[3] = static_cast<std::uint8_t>(a);
  }
};

inline Picture MakePicture(int width, int height, int depth) {
  Picture p;
  p.width = width;
  p.height = height;
  p.depth = depth;
  p.pitch = depth == 32 ? width * 4 : (3 * width + 3) / 4 * 4;
  p.bytes.assign(static_cast<std::size_t>(p.pitch) * height, 0);
  return p;
}

}  // namespace rastello::testing
