#include "core/orientation.h"

#include <algorithm>
#include <cstring>

#include "core/deep_picture.h"
#include "core/failure.h"

namespace rastello {
namespace {

template <int Bytes>
void Remap(const Bitmap& s, Bitmap& d, int orientation) {
  const int w = s.width, h = s.height;
  // For each output pixel (x, y), y from the top, the source pixel is
  // sx = ax + bx*x + cx*y, sy = ay + by*x + cy*y (also from the top).
  int ax = 0, bx = 1, cx = 0, ay = 0, by = 0, cy = 1;
  switch (orientation) {
    case 2: ax = w - 1; bx = -1; break;
    case 3: ax = w - 1; bx = -1; ay = h - 1; cy = -1; break;
    case 4: ay = h - 1; cy = -1; break;
    case 5: bx = 0; cx = 1; by = 1; cy = 0; break;
    case 6: bx = 0; cx = 1; ay = h - 1; by = -1; cy = 0; break;
    case 7: ax = w - 1; bx = 0; cx = -1; ay = h - 1; by = -1; cy = 0; break;
    case 8: ax = w - 1; bx = 0; cx = -1; by = 1; cy = 0; break;
    default: break;
  }
  const std::int64_t pitch = s.pitch;
  const auto size = static_cast<std::int64_t>(s.ByteSize());
  // Moving one output pixel to the right moves the source by this much.
  const std::int64_t stepX = std::int64_t{bx} * Bytes - std::int64_t{by} * pitch;
  // Turns read the source down its columns: in square tiles, so the
  // source rows a tile reads stay in the cache while it is written.
  const int tile = by != 0 ? 128 : d.width;
  for (int y0 = 0; y0 < d.height; y0 += tile) {
    const int y1 = std::min(d.height, y0 + tile);
    for (int x0 = 0; x0 < d.width; x0 += tile) {
      const int x1 = std::min(d.width, x0 + tile);
      for (int y = y0; y < y1; ++y) {
        const int sx = ax + bx * x0 + cx * y, sy = ay + by * x0 + cy * y;
        std::int64_t at = (h - 1 - sy) * pitch + std::int64_t{sx} * Bytes;
        std::uint8_t* out = d.Row(d.height - 1 - y) + std::int64_t{x0} * Bytes;
        int x = x0;
        // Four bytes a pixel, the fourth written again by the next one; the
        // tile row's last pixel (whose fourth byte is not ours) takes three,
        // and so does a row whose reads would pass the end of the source.
        const std::int64_t farthest = std::max(at, at + std::int64_t{x1 - 1 - x0} * stepX);
        if (Bytes == 3 && farthest + 4 <= size) {
          for (; x + 1 < x1; ++x, at += stepX, out += Bytes) {
            std::uint32_t v;
            std::memcpy(&v, s.data.get() + at, 4);
            std::memcpy(out, &v, 4);
          }
        }
        for (; x < x1; ++x, at += stepX, out += Bytes) std::memcpy(out, s.data.get() + at, Bytes);
      }
    }
  }
}

}  // namespace

std::unique_ptr<Bitmap> OrientBitmap(const Bitmap& source, int orientation) {
  const bool swap = orientation >= 5 && orientation <= 8;
  std::unique_ptr<Bitmap> out =
      CreateBitmap(swap ? source.height : source.width, swap ? source.width : source.height, source.depth);
  if (!out) return nullptr;
  if (orientation < 2 || orientation > 8) {
    std::memcpy(out->data.get(), source.data.get(), source.ByteSize());
    return out;
  }
  if (source.depth == 32)
    Remap<4>(source, *out, orientation);
  else
    Remap<3>(source, *out, orientation);
  return out;
}

std::unique_ptr<DeepPicture> OrientDeep(const DeepPicture& source, int orientation) {
  const bool swap = orientation >= 5 && orientation <= 8;
  const int w = source.width, h = source.height, n = source.channels;
  std::unique_ptr<DeepPicture> out =
      CreateDeepPicture(swap ? h : w, swap ? w : h, n, source.significantBits);
  if (!out) return nullptr;
  out->widened = source.widened;
  // Output (x, y) reads source (ax + bx*x + cx*y, ay + by*x + cy*y), all from the top.
  int ax = 0, bx = 1, cx = 0, ay = 0, by = 0, cy = 1;
  switch (orientation) {
    case 2: ax = w - 1; bx = -1; break;
    case 3: ax = w - 1; bx = -1; ay = h - 1; cy = -1; break;
    case 4: ay = h - 1; cy = -1; break;
    case 5: bx = 0; cx = 1; by = 1; cy = 0; break;
    case 6: bx = 0; cx = 1; ay = h - 1; by = -1; cy = 0; break;
    case 7: ax = w - 1; bx = 0; cx = -1; ay = h - 1; by = -1; cy = 0; break;
    case 8: ax = w - 1; bx = 0; cx = -1; by = 1; cy = 0; break;
    default: break;
  }
  const std::int64_t stepX = std::int64_t{bx} * n + std::int64_t{by} * source.RowSamples();
  const std::uint16_t* base = source.Row(0);
  // Square tiles where the source is read down its columns.
  const int tile = by != 0 ? 128 : out->width;
  for (int y0 = 0; y0 < out->height; y0 += tile) {
    const int y1 = std::min(out->height, y0 + tile);
    for (int x0 = 0; x0 < out->width; x0 += tile) {
      const int x1 = std::min(out->width, x0 + tile);
      for (int y = y0; y < y1; ++y) {
        const int sx = ax + bx * x0 + cx * y, sy = ay + by * x0 + cy * y;
        std::int64_t at = std::int64_t{sy} * source.RowSamples() + std::int64_t{sx} * n;
        std::uint16_t* d = out->Row(y) + std::int64_t{x0} * n;
        for (int x = x0; x < x1; ++x, at += stepX, d += n) std::memcpy(d, base + at, static_cast<std::size_t>(n) * 2);
      }
    }
  }
  return out;
}

bool TurnUpright(Image& image) {
  const int orientation = image.facts.orientation;
  if (orientation < 2 || orientation > 8) return true;
  if (image.deep) {
    std::shared_ptr<DeepPicture> turned = OrientDeep(*image.deep, orientation);
    if (!turned) {
      SetFailure(FailureKind::OutOfMemory, "turning the picture upright");
      return false;
    }
    image.deep = std::move(turned);
    image.width = static_cast<std::int16_t>(image.deep->width);
    image.height = static_cast<std::int16_t>(image.deep->height);
    image.facts.orientation = 1;
    return true;
  }
  if (!image.bitmap) return true;
  std::shared_ptr<Bitmap> first = OrientBitmap(*image.bitmap, orientation);
  if (!first) {
    SetFailure(FailureKind::OutOfMemory, "turning the picture upright");
    return false;
  }
  image.bitmap = std::move(first);
  image.width = static_cast<std::int16_t>(image.bitmap->width);
  image.height = static_cast<std::int16_t>(image.bitmap->height);
  image.facts.orientation = 1;
  return true;
}

}  // namespace rastello
