#include "core/flatten.h"

#include "core/deep_picture.h"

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

std::unique_ptr<DeepPicture> FlattenDeep(const DeepPicture& source, std::int32_t background) {
  const std::uint32_t rgb[3] = {static_cast<std::uint32_t>(background & 0xFF) * 257,
                                static_cast<std::uint32_t>(background >> 8 & 0xFF) * 257,
                                static_cast<std::uint32_t>(background >> 16 & 0xFF) * 257};
  const bool greyBackground = rgb[0] == rgb[1] && rgb[1] == rgb[2];
  const int from = source.channels;
  const int colours = from >= 3 || !greyBackground ? 3 : 1;
  std::unique_ptr<DeepPicture> target =
      CreateDeepPicture(source.width, source.height, colours, source.significantBits);
  if (!target) return nullptr;
  target->widened = source.widened;
  const bool alpha = source.HasAlpha();
  for (int y = 0; y < source.height; ++y) {
    const std::uint16_t* s = source.Row(y);
    std::uint16_t* d = target->Row(y);
    for (int x = 0; x < source.width; ++x, s += from, d += colours) {
      const std::uint32_t a = alpha ? s[from - 1] : 65535;
      for (int c = 0; c < colours; ++c) {
        const std::uint64_t v = from >= 3 ? s[c] : s[0];
        d[c] = static_cast<std::uint16_t>((v * a + std::uint64_t{rgb[c]} * (65535 - a) + 32767) / 65535);
      }
    }
  }
  return target;
}

}  // namespace rastello
