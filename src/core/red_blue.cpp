#include "core/red_blue.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RASTELLO_RED_BLUE_VECTOR 1
#endif

namespace rastello {
namespace {

template <int N>
void SwapScalar(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x, in += N, out += N) {
    const std::uint8_t first = in[0];
    out[0] = in[2];
    out[1] = in[1];
    out[2] = first;
    if constexpr (N == 4) out[3] = in[3];
  }
}

#ifdef RASTELLO_RED_BLUE_VECTOR
// Four pixels a step from 16-byte loads and stores; each store's last 4
// bytes are the next pixel unchanged, written properly by the next step, so
// nothing outside the row is read or written, and a row swapped in place
// reads each byte before it is overwritten.
__attribute__((target("ssse3"))) void SwapVector(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  const std::size_t bytes = pixels * 3;
  std::size_t i = 0;
  for (; i + 28 <= bytes; i += 24) {  // two steps at a time
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(a, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 12), _mm_shuffle_epi8(b, order));
  }
  for (; i + 16 <= bytes; i += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, order));
  }
  SwapScalar<3>(in + i, out + i, pixels - i / 3);
}

// Four 4-byte pixels a step.
__attribute__((target("ssse3"))) void SwapVector32(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_shuffle_epi8(v, order));
  }
  SwapScalar<4>(in + x * 4, out + x * 4, pixels - x);
}

using SwapFunction = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}
#endif

}  // namespace

void SwapRedBlue24(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
#ifdef RASTELLO_RED_BLUE_VECTOR
  static const SwapFunction picked = HasSsse3() ? SwapVector : SwapScalar<3>;
  picked(in, out, pixels);
#else
  SwapScalar<3>(in, out, pixels);
#endif
}

void SwapRedBlue32(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
#ifdef RASTELLO_RED_BLUE_VECTOR
  static const SwapFunction picked = HasSsse3() ? SwapVector32 : SwapScalar<4>;
  picked(in, out, pixels);
#else
  SwapScalar<4>(in, out, pixels);
#endif
}

}  // namespace rastello
