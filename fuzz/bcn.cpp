// BC4 to BC7 blocks: every 16 bytes of the input through each decoder, the
// first byte choosing signed or unsigned.
#include <cstddef>
#include <cstdint>

#include "readers/bcn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool isSigned = data[0] & 1;
  rastello::Texel texels[16];
  for (std::size_t at = 1; at + 16 <= size; at += 16) {
    const rastello::ByteView block(data + at, 16);
    rastello::DecodeBc4Block(block.first(8), isSigned, texels);
    rastello::DecodeBc5Block(block, isSigned, texels);
    rastello::DecodeBc6hBlock(block, isSigned, texels);
    rastello::DecodeBc7Block(block, texels);
  }
  return 0;
}
