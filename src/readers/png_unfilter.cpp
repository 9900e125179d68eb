#include "readers/png_unfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RASTELLO_PNG_VECTOR 1
#endif

namespace rastello {
namespace {

// Ties go to a, then b. Written as two selections, which compile without
// branches: on photographs the choice is a coin toss that branches mispredict.
inline std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bOrC = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(pa <= std::min(pb, pc) ? a : bOrC);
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

void UnfilterPngPaethPairScalar(std::uint8_t* row0, std::uint8_t* row1, const std::uint8_t* previous,
                                std::size_t bytes, int pixelBytes) {
  // Byte by byte through both rows, so that the two chains overlap.
  const auto bpp = static_cast<std::size_t>(pixelBytes);
  const std::size_t first = bpp < bytes ? bpp : bytes;
  for (std::size_t i = 0; i < first; ++i) {
    row0[i] = static_cast<std::uint8_t>(row0[i] + previous[i]);
    row1[i] = static_cast<std::uint8_t>(row1[i] + row0[i]);
  }
  for (std::size_t i = bpp; i < bytes; ++i) {
    row0[i] = static_cast<std::uint8_t>(row0[i] + Paeth(row0[i - bpp], previous[i], previous[i - bpp]));
    row1[i] = static_cast<std::uint8_t>(row1[i] + Paeth(row1[i - bpp], row0[i], row0[i - bpp]));
  }
}

#ifdef RASTELLO_PNG_VECTOR
namespace {

// One pixel of 3 or 4 bytes in the low lanes of a register, loaded as 4
// bytes (the slack past the row covers the last one): a 3-byte load would
// be assembled on the stack and stall every step on it. Writes exactly the
// pixel's bytes, since the next pixel's filtered bytes follow in place.
template <int N>
__attribute__((target("ssse3"))) inline __m128i LoadPixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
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

// One Paeth step on a pixel in 16-bit lanes: a, b, c the left, upper and
// upper-left neighbours (already undone), x the filtered bytes. The work
// that needs only b and c stands apart, so the chain from one pixel to the
// next (a) is as short as it can be: everything else overlaps with it.
__attribute__((target("ssse3"))) inline __m128i PaethStep(__m128i a, __m128i b, __m128i c, __m128i x) {
  const __m128i e = _mm_sub_epi16(b, c);
  const __m128i pa = _mm_abs_epi16(e);  // |p - a| = |b - c|
  const __m128i d = _mm_sub_epi16(a, c);
  const __m128i pb = _mm_abs_epi16(d);                     // |p - b| = |a - c|
  const __m128i pc = _mm_abs_epi16(_mm_add_epi16(d, e));  // |p - c|
  // c where pb > pc, else b; then a unless pa > min(pb, pc): ties go to a, then b.
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
  const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
  const __m128i nearest = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
  return _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xFF));
}

template <int N>
__attribute__((target("ssse3"))) inline __m128i LoadWide(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(LoadPixel<N>(p), _mm_setzero_si128());
}
template <int N>
__attribute__((target("ssse3"))) inline void StoreWide(std::uint8_t* p, __m128i v) {
  StorePixel<N>(p, _mm_packus_epi16(v, v));
}

template <int N>
__attribute__((target("ssse3"))) void PaethVector(std::uint8_t* row, const std::uint8_t* previous,
                                                  std::size_t bytes) {
  __m128i a = _mm_setzero_si128(), c = a;  // left and upper-left
  for (std::size_t i = 0; i + N <= bytes; i += N) {
    const __m128i b = LoadWide<N>(previous + i);
    a = PaethStep(a, b, c, LoadWide<N>(row + i));
    StoreWide<N>(row + i, a);
    c = b;
  }
}

// Two Paeth rows at once: each row's chain from pixel to pixel is long, and
// the processor runs the two chains side by side, the second trailing the
// first. The second row's upper neighbours are the first row's pixels just
// undone.
template <int N>
__attribute__((target("ssse3"))) void PaethPairVector(std::uint8_t* row0, std::uint8_t* row1,
                                                      const std::uint8_t* previous, std::size_t bytes) {
  __m128i a0 = _mm_setzero_si128(), c0 = a0, a1 = a0;
  for (std::size_t i = 0; i + N <= bytes; i += N) {
    const __m128i b0 = LoadWide<N>(previous + i);
    const __m128i above = a0;  // the first row's pixel to the left: upper-left of the second
    a0 = PaethStep(a0, b0, c0, LoadWide<N>(row0 + i));
    a1 = PaethStep(a1, a0, above, LoadWide<N>(row1 + i));
    StoreWide<N>(row0 + i, a0);
    StoreWide<N>(row1 + i, a1);
    c0 = b0;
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

__attribute__((target("ssse3"))) void UnfilterPngPaethPairVector(std::uint8_t* row0, std::uint8_t* row1,
                                                                 const std::uint8_t* previous, std::size_t bytes,
                                                                 int pixelBytes) {
  if (pixelBytes == 4 && bytes % 4 == 0) return PaethPairVector<4>(row0, row1, previous, bytes);
  if (pixelBytes == 3 && bytes % 3 == 0) return PaethPairVector<3>(row0, row1, previous, bytes);
  UnfilterPngPaethPairScalar(row0, row1, previous, bytes, pixelBytes);
}

bool HasVectorBuild() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

}  // namespace

UnfilterFunction PngUnfilter() {
  static const UnfilterFunction picked = HasVectorBuild() ? UnfilterPngRowVector : UnfilterPngRowScalar;
  return picked;
}
PaethPairFunction PngUnfilterPaethPair() {
  static const PaethPairFunction picked = HasVectorBuild() ? UnfilterPngPaethPairVector : UnfilterPngPaethPairScalar;
  return picked;
}
#else
UnfilterFunction PngUnfilter() { return UnfilterPngRowScalar; }
PaethPairFunction PngUnfilterPaethPair() { return UnfilterPngPaethPairScalar; }
#endif

bool PngUnfilterIsVector() { return PngUnfilter() != UnfilterPngRowScalar; }

}  // namespace rastello
