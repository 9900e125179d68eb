#include "core/red_blue.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RASTELLO_RED_BLUE_VECTOR 1
#endif

namespace rastello {
namespace {

void SwapScalar(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x, in += 3, out += 3) {
    const std::uint8_t first = in[0];
    out[0] = in[2];
    out[1] = in[1];
    out[2] = first;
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
  SwapScalar(in + i, out + i, pixels - i / 3);
}

using SwapFunction = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

SwapFunction PickSwap() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") ? SwapVector : SwapScalar;
}
#endif

}  // namespace

void SwapRedBlue24(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
#ifdef RASTELLO_RED_BLUE_VECTOR
  static const SwapFunction picked = PickSwap();
  picked(in, out, pixels);
#else
  SwapScalar(in, out, pixels);
#endif
}

}  // namespace rastello
