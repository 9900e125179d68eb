#pragma once
// Smaller PNG files of exactly the same pixels: the smallest colour type
// and bit depth that hold them, the row filters chosen by trial, and the
// data packed by libdeflate or, for the smallest files, by zopfli.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/encode_request.h"

namespace rastello {

// PNG's colour types.
inline constexpr int kPngGrey = 0, kPngRgb = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngRgba = 6;

struct PngLayout {
  int colourType = kPngRgb;
  int bitDepth = 8;
  // Palette only: red, green, blue, alpha; the entries that are not opaque
  // come first, so tRNS holds only those.
  std::vector<std::array<std::uint8_t, 4>> palette;
  int transparentEntries = 0;

  int BitsPerPixel() const;
  std::int64_t RowBytes(int width) const;
  std::int64_t TableBytes() const;  // the PLTE and tRNS chunks, whole
};

// The layout of fewest bits a pixel that holds every pixel exactly: grey
// when red = green = blue (at 1, 2, 4 bits when the levels allow), a
// palette when at most 256 colours are used (1, 2, 4 or 8 bits), alpha only
// when some pixel is not opaque. Grey wins a tie with a palette: it needs
// no PLTE. Without `palette`, the smallest of the other layouts.
PngLayout SmallestLayout(const PixelView& pixels, bool palette = true);

// The row filter strategies tried: each of PNG's five filters on every row,
// or the one of least sum of absolute values chosen row by row.
enum class PngFilterStrategy { None, Sub, Up, Average, Paeth, Adaptive };

struct PngPackOptions {
  bool zopfli = false;  // the smallest data, many times slower
  int seconds = 0;      // zopfli is given up for libdeflate after this long (0: no limit)
  // The clock the time is read from; null for the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct PngPacked {
  std::vector<std::uint8_t> zlib;  // empty on failure, with the reason recorded
  PngFilterStrategy strategy = PngFilterStrategy::None;
  std::string note;  // what happened other than asked, for the report
};

// The picture's rows in `layout`, filtered by the strategy that packs a
// sample of them best, as one zlib stream.
PngPacked PackPngRows(const PixelView& pixels, const PngLayout& layout, const PngPackOptions& options);

// The smallest layout packed into `packed`; for a small picture whose
// palette's chunks weigh more than they save, the smallest layout without
// a palette.
PngLayout PackSmallestPng(const PixelView& pixels, const PngPackOptions& options, PngPacked& packed);

// Whether this build packs with zopfli.
bool PngHasZopfli();

}  // namespace rastello
