#include "readers/library_rows.h"

#include <cstring>

namespace rastello {
namespace {

// One sample of the source scaled to 8 bits, rounding to nearest.
inline std::uint8_t Sample(const std::uint8_t* row, int index, int bits) {
  if (bits <= 8) return row[index];
  std::uint16_t v;
  std::memcpy(&v, row + 2 * static_cast<std::size_t>(index), 2);
  const std::uint32_t max = (1u << bits) - 1;
  if (v > max) v = static_cast<std::uint16_t>(max);
  return static_cast<std::uint8_t>((v * 255u + max / 2) / max);
}

inline void PutPixel(const LibraryRows& rows, const std::uint8_t* row, int x, std::uint8_t* out, int depth) {
  const int first = x * rows.channels;
  const std::uint8_t a = Sample(row, first, rows.bits);
  const std::uint8_t g = Sample(row, first + 1, rows.bits);
  const std::uint8_t c = Sample(row, first + 2, rows.bits);
  out[0] = rows.blueFirst ? a : c;
  out[1] = g;
  out[2] = rows.blueFirst ? c : a;
  if (depth == 32) out[3] = rows.channels == 4 ? Sample(row, first + 3, rows.bits) : 255;
}

bool IsIdentity(const LibraryRows& rows, const RowPlacement& p) {
  const bool whole = p.cropWidth == 0 || (p.cropX == 0 && p.cropY == 0 && p.cropWidth == rows.width &&
                                          p.cropHeight == rows.height);
  return whole && p.quarterTurns % 4 == 0 && !p.mirrorLeftRight && !p.mirrorTopBottom;
}

}  // namespace

void PlacedSize(const LibraryRows& rows, const RowPlacement& placement, int& width, int& height) {
  width = placement.cropWidth ? placement.cropWidth : rows.width;
  height = placement.cropWidth ? placement.cropHeight : rows.height;
  if (placement.quarterTurns % 2 != 0) {
    const int w = width;
    width = height;
    height = w;
  }
}

void PlaceRows(const LibraryRows& rows, const RowPlacement& placement, std::uint8_t* pixels, int pitch, int depth) {
  const int bytes = depth == 32 ? 4 : 3;
  int width = 0, height = 0;
  PlacedSize(rows, placement, width, height);
  if (IsIdentity(rows, placement)) {
    // Blue-first 8-bit rows of the picture's own layout need only turning
    // bottom-up: libavif hands them so.
    if (rows.bits <= 8 && rows.blueFirst && rows.channels == bytes) {
      const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes);
      for (int y = 0; y < height; ++y)
        std::memcpy(pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch,
                    rows.data + static_cast<std::size_t>(y) * rows.stride, rowBytes);
      return;
    }
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = rows.data + static_cast<std::size_t>(y) * rows.stride;
      std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch;
      for (int x = 0; x < width; ++x, out += bytes) PutPixel(rows, in, x, out, depth);
    }
    return;
  }
  // The cropped source is cw x ch; every output pixel looks up where it
  // came from, undoing the mirror and then the turn.
  const int cw = placement.cropWidth ? placement.cropWidth : rows.width;
  const int ch = placement.cropWidth ? placement.cropHeight : rows.height;
  const int turns = ((placement.quarterTurns % 4) + 4) % 4;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch;
    for (int x = 0; x < width; ++x, out += bytes) {
      const int mx = placement.mirrorLeftRight ? width - 1 - x : x;
      const int my = placement.mirrorTopBottom ? height - 1 - y : y;
      int sx = mx, sy = my;
      switch (turns) {
        case 1: sx = cw - 1 - my; sy = mx; break;  // turned anticlockwise
        case 2: sx = cw - 1 - mx; sy = ch - 1 - my; break;
        case 3: sx = my; sy = ch - 1 - mx; break;
        default: break;
      }
      const std::uint8_t* in = rows.data + static_cast<std::size_t>(sy + placement.cropY) * rows.stride;
      PutPixel(rows, in, sx + placement.cropX, out, depth);
    }
  }
}

}  // namespace rastello
