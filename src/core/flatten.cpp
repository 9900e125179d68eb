#include "core/flatten.h"

namespace rastello {

void FlattenRow(const std::uint8_t* s, int width, std::int32_t background, std::uint8_t* d) {
  const int bg[3] = {background >> 16 & 0xFF, background >> 8 & 0xFF, background & 0xFF};  // blue, green, red
  for (int x = 0; x < width; ++x, s += 4, d += 3) {
    const int a = s[3];
    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + bg[c] * (255 - a)) / 255);
  }
}

std::unique_ptr<Bitmap> FlattenBitmap(const Bitmap& source, std::int32_t background) {
  std::unique_ptr<Bitmap> target = CreateBitmap(source.width, source.height, 24);
  if (!target) return nullptr;
  for (int row = 0; row < source.height; ++row) FlattenRow(source.Row(row), source.width, background, target->Row(row));
  return target;
}

}  // namespace rastello
