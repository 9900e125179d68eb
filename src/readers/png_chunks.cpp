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
