#pragma once
// Block decoders of the BC4, BC5, BC6H and BC7 texture formats: one block
// of 8 or 16 bytes gives 4 x 4 texels, row by row, as blue, green, red,
// alpha. Every bit pattern decodes (reserved modes give black), so the
// decoders never fail; the caller hands exactly one whole block.
#include <cstdint>

#include "core/byte_reader.h"

namespace rastello {

struct Texel {
  std::uint8_t b, g, r, a;
};

// BC4: one channel, shown as grey. Signed blocks map -1..1 onto 0..255,
// 0 onto 128.
void DecodeBc4Block(ByteView block, bool isSigned, Texel texels[16]);
// BC5: two channels as red and green; blue 0, or 128 (zero) when signed.
void DecodeBc5Block(ByteView block, bool isSigned, Texel texels[16]);
// BC6H: half-float colour, clamped to 0..1 and shown with 8 bits; opaque.
void DecodeBc6hBlock(ByteView block, bool isSigned, Texel texels[16]);
// BC7: the eight modes with their partitions, rotations and index sets.
void DecodeBc7Block(ByteView block, Texel texels[16]);

}  // namespace rastello
