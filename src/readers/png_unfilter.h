#pragma once
// Undoing PNG's per-row filters (None, Sub, Up, Average, Paeth) in place.
// A vector build (SSE2 and SSSE3) is picked on first use on processors
// that have it; the scalar twin is the reference it must match.
#include <cstddef>
#include <cstdint>

namespace rastello {

// row: the filtered bytes of one row (without its filter byte), undone in
// place; previous: the row above, already undone, or zeros for the first
// row; bytes: the row's length; pixelBytes: 1, 2, 3 or 4 (bytes of one
// pixel, at least 1). Both may be read (never written) up to
// kPngUnfilterSlack bytes past their end: a 3-byte pixel is loaded as 4.
// Answers false for a filter type above 4.
inline constexpr std::size_t kPngUnfilterSlack = 16;
using UnfilterFunction = bool (*)(int filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                                  int pixelBytes);

// Two rows that are both Paeth-filtered, row1 right below row0, each
// undone in place; reading as above.
using PaethPairFunction = void (*)(std::uint8_t* row0, std::uint8_t* row1, const std::uint8_t* previous,
                                   std::size_t bytes, int pixelBytes);

bool UnfilterPngRowScalar(int filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                          int pixelBytes);
void UnfilterPngPaethPairScalar(std::uint8_t* row0, std::uint8_t* row1, const std::uint8_t* previous,
                                std::size_t bytes, int pixelBytes);
// The vector build where the processor has SSSE3, else the scalar twin;
// chosen on first use.
UnfilterFunction PngUnfilter();
PaethPairFunction PngUnfilterPaethPair();
// Whether PngUnfilter() is the vector build (for tests and benchmarks).
bool PngUnfilterIsVector();

}  // namespace rastello
