#pragma once
// The slower, better palette: chosen for the least squared error in plain
// 8-bit values (what PSNR measures), by variance splits of a colour histogram
// refined with k-means (Lloyd) passes over the histogram and then over the
// pixels themselves. The nearest entry is found through candidate lists per
// histogram cell. Rows are mapped with or without an error diffusion that
// steps back at edges and in busy texture, where it would only add noise.
//
// Every sum is kept in integers and every chunk of parallel work is fixed
// before threads take it, so the palette and the rows are the same bytes
// whatever the number of threads.
#include <array>
#include <cstdint>
#include <memory>

namespace rastello {

// Packed palette entry: blue, green, red, alpha.
using PaletteEntry = std::array<std::uint8_t, 4>;

struct QualityPalette;
struct QualityPaletteDeleter {
  void operator()(QualityPalette* palette) const noexcept;
};
using QualityPalettePtr = std::unique_ptr<QualityPalette, QualityPaletteDeleter>;

// pixels: blue, green, red, alpha, rows width * 4 bytes apart, kept alive
// and unchanged by the caller. depth 2, 4 or 8. Fills all 2^depth entries
// of `palette`. threads 0: QualityThreads(). Answers null (the reason
// recorded) when memory cannot be had.
QualityPalettePtr CreateQualityPalette(const std::uint8_t* pixels, int width, int height, int depth, bool diffuse,
                                       PaletteEntry* palette, int threads = 0);

// One index per pixel of `memoryRow` into out (width bytes). With diffusion
// the error goes on into the row of the next call, so call in the order the
// rows are written.
void QualityReduceRow(QualityPalette& palette, int memoryRow, std::uint8_t* out);

// Threads one reduction may use now: the machine's cores shared among the
// reductions running at this moment.
int QualityThreads();

}  // namespace rastello
