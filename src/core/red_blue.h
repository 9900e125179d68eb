#pragma once
// Rows between the files' RGB(A) order and the pixel memory's BGR(A) order:
// the same swap both ways.
#include <cstddef>
#include <cstdint>

namespace rastello {

// Writes `pixels` pixels of `in` to `out` with their first and third bytes
// exchanged. `in` and `out` may be the same row, but may not otherwise
// overlap. SSSE3 where the processor has it, else byte by byte.
void SwapRedBlue24(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);

// The same for 4-byte pixels; the fourth byte is copied as it is.
void SwapRedBlue32(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);

}  // namespace rastello
