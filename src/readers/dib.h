#pragma once
// The device-independent bitmap pieces that BMP files and icon entries share:
// the 40-byte info header, the palette and packed palette indices.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/byte_reader.h"

namespace rastello {

inline constexpr std::int64_t kDibInfoHeaderSize = 40;

struct DibInfoHeader {
  std::int64_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top-down rows
  int bitsPerPixel = 0;
  std::uint32_t compression = 0;
  std::uint32_t coloursUsed = 0;
};

// The fields of the info header at the reader's position; the caller checks
// r.Truncated() once.
inline DibInfoHeader ReadDibInfoHeader(ByteReader& r) {
  DibInfoHeader h;
  h.size = r.U32le();
  h.width = r.S32le();
  h.height = r.S32le();
  r.Skip(2);  // planes
  h.bitsPerPixel = r.U16le();
  h.compression = r.U32le();
  r.Skip(12);  // image size, resolution
  h.coloursUsed = r.U32le();
  r.Skip(4);  // important colours
  return h;
}

// Palette entries a bitmap of up to 8 bits per pixel declares.
inline std::int64_t DibPaletteCount(const DibInfoHeader& h) {
  if (h.bitsPerPixel > 8) return 0;
  const std::int64_t full = std::int64_t{1} << h.bitsPerPixel;
  return h.coloursUsed != 0 && h.coloursUsed < full ? h.coloursUsed : full;
}

// Bytes per stored row, padded to 4.
inline std::int64_t DibRowBytes(std::int64_t width, int bitsPerPixel) { return (width * bitsPerPixel + 31) / 32 * 4; }

// BGR triples for every possible index; entries the file lacks stay black.
using DibPalette = std::array<std::uint8_t, 256 * 3>;

// Reads `count` 4-byte entries (blue, green, red, reserved) at `offset`;
// the caller has made sure they lie inside `bytes`.
inline void ReadDibPalette(ByteView bytes, std::int64_t offset, std::int64_t count, DibPalette& palette) {
  for (std::int64_t i = 0; i < count && i < 256; ++i)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4 * i), 3, palette.begin() + 3 * i);
}

// The palette index of pixel x in a row of 1, 2, 4 or 8 bits per pixel, the
// most significant bits first.
inline unsigned PackedIndex(const std::uint8_t* row, std::int64_t x, int bitsPerPixel) {
  const std::int64_t bit = x * bitsPerPixel;
  return row[bit / 8] >> (8 - bitsPerPixel - bit % 8) & ((1u << bitsPerPixel) - 1);
}

}  // namespace rastello
