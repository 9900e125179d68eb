#pragma once
// The chunk structure of a PNG held in memory: every chunk's length checked
// against the bytes in hand before anyone allocates for it. The PNG reader
// walks it ahead of libpng, and its own fast path and the picture facts
// (profile, EXIF) take their chunks from the same walk.
#include <cstdint>
#include <string>

#include "core/byte_reader.h"

namespace rastello {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk type as the 32-bit big-endian word the file holds: PngChunkType("IDAT").
constexpr std::uint32_t PngChunkType(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

struct PngChunk {
  std::uint32_t type = 0;
  ByteView data;           // the chunk's data, inside the file
  ByteView typeAndData;    // what the checksum covers
  std::uint32_t crc = 0;   // the checksum the file states

  // Bit 5 of the first type byte: ancillary (may be skipped) or critical.
  bool Ancillary() const { return (type >> 24 & 0x20) != 0; }
};

bool HasPngSignature(ByteView file);
// "iTXt"; unprintable bytes as '?'.
std::string PngChunkName(std::uint32_t type);
// True when the chunk's stated checksum is the checksum of its type and data.
bool PngChunkCrcMatches(const PngChunk& chunk);

// Reads the chunk at the reader's position. Answers false with a reason
// recorded (truncated) when its header or stated length runs past the end
// of the bytes; nothing is taken from the file for it then.
bool NextPngChunk(ByteReader& reader, PngChunk& chunk);

// Walks the chunks after the signature in file order, up to and including
// IEND, or to the end of the bytes when there is none. `visit(chunk)`
// answers true to go on, false to stop. Answers false (truncated, with the
// reason recorded) when a chunk runs past the end: that chunk is never
// visited.
template <typename Visit>
bool WalkPngChunks(ByteView file, Visit&& visit) {
  ByteReader reader(file);
  reader.Skip(sizeof kPngSignature);
  PngChunk chunk;
  while (!reader.AtEnd()) {
    if (!NextPngChunk(reader, chunk)) return false;
    if (!visit(static_cast<const PngChunk&>(chunk)) || chunk.type == PngChunkType("IEND")) return true;
  }
  return true;
}

}  // namespace rastello
