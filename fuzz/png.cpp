#include <zlib.h>

#include "library_reader_fuzz.h"

using namespace std::string_view_literals;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Mutations would almost always break a chunk checksum, and libpng stops at
// the first one; putting the checksums right lets the fuzzer reach the
// header fields and row decoding.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  std::size_t at = 8;
  while (at + 12 <= size) {
    const std::size_t length = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                               std::size_t{data[at + 2]} << 8 | data[at + 3];
    if (length > size - at - 12) break;
    const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(length + 4));
    std::uint8_t* out = data + at + 8 + length;
    out[0] = static_cast<std::uint8_t>(crc >> 24);
    out[1] = static_cast<std::uint8_t>(crc >> 16);
    out[2] = static_cast<std::uint8_t>(crc >> 8);
    out[3] = static_cast<std::uint8_t>(crc);
    at += length + 12;
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWhenPrefixed(data, size, {"\x89PNG\r\n\x1a\n"sv}, library_fuzz::PngTooLarge);
}
