#pragma once
// The chunk structure of a PNG held in memory: every chunk's length checked
// against the bytes in hand before anyone allocates for it. The PNG reader
// walks it ahead of libpng, and its own fast path and the picture facts
// (profile, EXIF) take their chunks from the same walk.
#include <cstdint>
#include <optional>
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
// The type word of the chunk whose header is at `offset` (8 bytes there).
std::uint32_t PeekPngChunkType(ByteView file, std::size_t offset);

// Reads the chunk at the reader's position. Answers false with a reason
// recorded (truncated) when its header or stated length runs past the end
// of the bytes; nothing is taken from the file for it then.
bool NextPngChunk(ByteReader& reader, PngChunk& chunk);

// Where a walk met a chunk that runs past the end of the bytes.
struct PngCut {
  std::size_t offset = 0;  // of the cut chunk's header
  std::uint32_t type = 0;  // 0 when even its type is cut off
};

// Walks the chunks after the signature in file order, up to and including
// IEND, or to the end of the bytes when there is none. `visit(chunk)`
// answers true to go on, false to stop. Answers false (truncated, with the
// reason recorded, and `cut` filled when given) when a chunk runs past the
// end: that chunk is never visited.
template <typename Visit>
bool WalkPngChunks(ByteView file, Visit&& visit, PngCut* cut = nullptr) {
  ByteReader reader(file);
  reader.Skip(sizeof kPngSignature);
  PngChunk chunk;
  while (!reader.AtEnd()) {
    const std::size_t offset = reader.Pos();
    if (!NextPngChunk(reader, chunk)) {
      if (cut) *cut = {offset, file.size() - offset >= 8 ? PeekPngChunkType(file, offset) : 0};
      return false;
    }
    if (!visit(static_cast<const PngChunk&>(chunk)) || chunk.type == PngChunkType("IEND")) return true;
  }
  return true;
}

// A file cut short after all its picture data, as some tools leave them
// (the checksum of the last IDAT whole, the IEND chunk missing or cut): a
// sentence for the report, or none when the file is whole, or cut inside
// or before its picture data, which fails the load.
std::optional<std::string> PngEndCutOff(ByteView file);

}  // namespace rastello
