#pragma once
// Rows a decoding library hands back (top row first, red first or blue
// first, 8 to 16 bits per sample) placed into pixel memory (bottom-up BGR or
// BGRA, 8 bits), optionally through a crop, quarter turns and mirrors.
#include <cstddef>
#include <cstdint>

namespace rastello {

struct LibraryRows {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  int width = 0;
  int height = 0;
  int channels = 3;  // 3, or 4 with alpha last
  int bits = 8;      // 8: one byte per sample; 9-16: native 16-bit words
  bool blueFirst = false;
};

// Applied in this order: crop, turn, mirror.
struct RowPlacement {
  int cropX = 0, cropY = 0;
  int cropWidth = 0, cropHeight = 0;  // 0: the whole source
  int quarterTurns = 0;                // anticlockwise
  bool mirrorLeftRight = false;
  bool mirrorTopBottom = false;
};

// The width and height that the placement gives.
void PlacedSize(const LibraryRows& rows, const RowPlacement& placement, int& width, int& height);

// Writes the placed picture into pixel memory of PlacedSize(); `depth` 24
// drops alpha, 32 takes it from the source (opaque when it has none).
// Samples above 8 bits are scaled to 8 with rounding.
void PlaceRows(const LibraryRows& rows, const RowPlacement& placement, std::uint8_t* pixels, int pitch, int depth);

}  // namespace rastello
