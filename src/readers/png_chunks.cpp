#include "readers/png_chunks.h"

#include <libdeflate.h>

#include <algorithm>

#include "core/failure.h"

namespace rastello {

bool HasPngSignature(ByteView file) {
  return file.size() >= sizeof kPngSignature && std::equal(kPngSignature, kPngSignature + 8, file.begin());
}

std::string PngChunkName(std::uint32_t type) {
  std::string name(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>(type >> (24 - 8 * i) & 0xFF);
    if (c >= 0x20 && c < 0x7F) name[static_cast<std::size_t>(i)] = c;
  }
  return name;
}

bool PngChunkCrcMatches(const PngChunk& chunk) {
  // libdeflate's checksum runs several times faster than zlib's.
  return libdeflate_crc32(0, chunk.typeAndData.data(), chunk.typeAndData.size()) == chunk.crc;
}

std::uint32_t PeekPngChunkType(ByteView file, std::size_t offset) {
  std::uint32_t type = 0;
  for (std::size_t i = 4; i < 8; ++i) type = type << 8 | PeekU8(file, offset + i);
  return type;
}

std::optional<std::string> PngEndCutOff(ByteView file) {
  constexpr std::uint32_t kIdat = PngChunkType("IDAT"), kIend = PngChunkType("IEND");
  bool seenData = false, seenEnd = false;
  PngCut cut;
  const bool whole = WalkPngChunks(
      file,
      [&](const PngChunk& chunk) {
        seenData = seenData || chunk.type == kIdat;
        seenEnd = chunk.type == kIend;
        return true;
      },
      &cut);
  if (!seenData) return std::nullopt;
  if (whole) {
    if (seenEnd) return std::nullopt;
    return "the file ends without its IEND chunk, after the picture data";
  }
  // A cut IDAT is picture data missing; so is a chunk cut before the data.
  if (cut.type == kIdat) return std::nullopt;
  return "the file is cut off at byte " + std::to_string(file.size()) + ", in the " +
         (cut.type ? PngChunkName(cut.type) + " chunk" : std::string("header of the chunk")) + " at byte " +
         std::to_string(cut.offset) + " after the picture data";
}

bool NextPngChunk(ByteReader& reader, PngChunk& chunk) {
  const std::size_t offset = reader.Pos();
  const std::uint32_t length = reader.U32be();
  const std::uint32_t type = reader.U32be();
  if (reader.Truncated()) {
    SetFailure(FailureKind::Truncated, "PNG chunk header at byte " + std::to_string(offset) + " is cut off");
    return false;
  }
  // Data and checksum must be in hand before anything is sized from the length.
  if (std::uint64_t{length} + 4 > reader.Remaining()) {
    SetFailure(FailureKind::Truncated, "PNG chunk " + PngChunkName(type) + " of " + std::to_string(length) +
                                           " bytes at byte " + std::to_string(offset) + " runs past the end (" +
                                           std::to_string(reader.Remaining()) + " bytes left)");
    return false;
  }
  chunk.type = type;
  chunk.typeAndData = reader.All().subspan(offset + 4, std::size_t{length} + 4);
  chunk.data = reader.Bytes(length);
  chunk.crc = reader.U32be();
  return true;
}

}  // namespace rastello
