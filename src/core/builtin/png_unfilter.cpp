#include "core/builtin/png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RASTELLO_PNG_VECTOR 1
#endif

namespace rastello {
namespace {

inline std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

void UpScalar(std::uint8_t* row, const std::uint8_t* previous, std::size_t from, std::size_t bytes) {
  for (std::size_t i = from; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
}

}  // namespace

bool UnfilterPngRowScalar(int filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                          int pixelBytes) {
  const auto bpp = static_cast<std::size_t>(pixelBytes);
  const std::size_t first = bpp < bytes ? bpp : bytes;  // bytes without a left neighbour
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2: UpScalar(row, previous, 0, bytes); return true;
    case 3:
      for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (previous[i] >> 1));
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
      return true;
    case 4:
      // Without a left neighbour the predictor is the byte above.
      UpScalar(row, previous, 0, first);
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - bpp], previous[i], previous[i - bpp]));
      return true;
    default: return false;
  }
}

#ifdef RASTELLO_PNG_VECTOR
namespace {

// One pixel of 3 or 4 bytes in the low lanes of a register. Reads and
// writes exactly the pixel's bytes, so rows need no slack.
template <int N>
__attribute__((target("ssse3"))) inline __m128i LoadPixel(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, N);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <int N>
__attribute__((target("ssse3"))) inline void StorePixel(std::uint8_t* p, __m128i v) {
  const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &bits, N);
}

__attribute__((target("ssse3"))) void UpVector(std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
  }
  UpScalar(row, previous, i, bytes);
}

// Sub, Average and Paeth run from pixel to pixel; each step works on all
// bytes of a pixel at once. Whole pixels only: a row is a whole number of
// pixels for every 8-bit colour type.
template <int N>
__attribute__((target("ssse3"))) void SubVector(std::uint8_t* row, std::size_t bytes) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + N <= bytes; i += N) {
    a = _mm_add_epi8(LoadPixel<N>(row + i), a);
    StorePixel<N>(row + i, a);
  }
}

template <int N>
__attribute__((target("ssse3"))) void AverageVector(std::uint8_t* row, const std::uint8_t* previous,
                                                    std::size_t bytes) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + N <= bytes; i += N) {
    const __m128i b = LoadPixel<N>(previous + i);
    // avg_epu8 rounds up; the filter rounds down.
    const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(LoadPixel<N>(row + i), average);
    StorePixel<N>(row + i, a);
  }
}

template <int N>
__attribute__((target("ssse3"))) void PaethVector(std::uint8_t* row, const std::uint8_t* previous,
                                                  std::size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // left and upper-left, in 16-bit lanes
  for (std::size_t i = 0; i + N <= bytes; i += N) {
    const __m128i b = _mm_unpacklo_epi8(LoadPixel<N>(previous + i), zero);
    const __m128i pa = _mm_sub_epi16(b, c);  // p - a
    const __m128i pb = _mm_sub_epi16(a, c);  // p - b
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(pa, pb));
    const __m128i absA = _mm_abs_epi16(pa), absB = _mm_abs_epi16(pb);
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(absA, absB));
    const __m128i takeA = _mm_cmpeq_epi16(absA, smallest);
    const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(absB, smallest));
    const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), _mm_set1_epi16(-1));
    const __m128i nearest =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)), _mm_and_si128(takeC, c));
    const __m128i x = _mm_add_epi8(LoadPixel<N>(row + i), _mm_packus_epi16(nearest, nearest));
    StorePixel<N>(row + i, x);
    a = _mm_unpacklo_epi8(x, zero);
    c = b;
  }
}

template <int N>
__attribute__((target("ssse3"))) bool UnfilterPixels(int filter, std::uint8_t* row, const std::uint8_t* previous,
                                                     std::size_t bytes) {
  switch (filter) {
    case 0: return true;
    case 1: SubVector<N>(row, bytes); return true;
    case 2: UpVector(row, previous, bytes); return true;
    case 3: AverageVector<N>(row, previous, bytes); return true;
    case 4: PaethVector<N>(row, previous, bytes); return true;
    default: return false;
  }
}

__attribute__((target("ssse3"))) bool UnfilterPngRowVector(int filter, std::uint8_t* row,
                                                           const std::uint8_t* previous, std::size_t bytes,
                                                           int pixelBytes) {
  // Rows of whole 3- or 4-byte pixels step pixel by pixel; narrower pixels
  // gain only on Up.
  if (pixelBytes == 4 && bytes % 4 == 0) return UnfilterPixels<4>(filter, row, previous, bytes);
  if (pixelBytes == 3 && bytes % 3 == 0) return UnfilterPixels<3>(filter, row, previous, bytes);
  if (filter == 2) {
    UpVector(row, previous, bytes);
    return true;
  }
  return UnfilterPngRowScalar(filter, row, previous, bytes, pixelBytes);
}

UnfilterFunction PickUnfilter() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") ? UnfilterPngRowVector : UnfilterPngRowScalar;
}

}  // namespace

UnfilterFunction PngUnfilter() {
  static const UnfilterFunction picked = PickUnfilter();
  return picked;
}
#else
UnfilterFunction PngUnfilter() { return UnfilterPngRowScalar; }
#endif

bool PngUnfilterIsVector() { return PngUnfilter() != UnfilterPngRowScalar; }

}  // namespace rastello
