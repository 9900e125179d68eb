#pragma once
// Rows of 3-byte pixels between the files' RGB order and the pixel memory's
// BGR order: the same swap both ways.
#include <cstddef>
#include <cstdint>

namespace rastello {

// Writes `pixels` pixels of `in` to `out` with their first and third bytes
// exchanged. `in` and `out` may be the same row, but may not otherwise
// overlap. SSSE3 where the processor has it, else byte by byte.
void SwapRedBlue24(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);

}  // namespace rastello
