#pragma once
// Shared body of the fuzz targets of our own readers (BMP, TGA, icons):
// inputs the target's reader would look at go through the whole load path.
// Also run by a unit test over every stored crasher.
#include <cstddef>
#include <cstdint>

#include "core/byte_reader.h"
#include "core/codecs.h"
#include "core/image.h"

enum class BuiltinFormat { Bmp, Tga, Icon };

// Pictures this large are valid and may take gigabytes (a run-length BMP
// may end at once); the fuzzers leave them out so memory limits flag faults
// only. Uncompressed and TGA sizes are bounded by the data anyway.
inline bool ClaimsTooManyPixels(BuiltinFormat format, rastello::ByteView b) {
  constexpr std::int64_t kBudget = std::int64_t{1} << 22;
  auto tooMany = [](std::int64_t w, std::int64_t h) {
    w = w < 0 ? -w : w;
    h = h < 0 ? -h : h;
    return h != 0 && w > kBudget / h;
  };
  using rastello::PeekU32le;
  switch (format) {
    case BuiltinFormat::Bmp:
      return tooMany(static_cast<std::int32_t>(PeekU32le(b, 18)), static_cast<std::int32_t>(PeekU32le(b, 22)));
    case BuiltinFormat::Tga: return false;
    case BuiltinFormat::Icon: {
      // PNG entries: the sizes in their header chunk.
      for (std::size_t e = 0; e < rastello::PeekU16le(b, 4); ++e) {
        const std::size_t offset = PeekU32le(b, 6 + 16 * e + 12);
        if (offset > b.size() || b.size() - offset < 24 || b[offset] != 0x89 || b[offset + 1] != 'P') continue;
        auto be32 = [&](std::size_t at) {
          return std::int64_t{b[at]} << 24 | std::int64_t{b[at + 1]} << 16 | b[at + 2] << 8 | b[at + 3];
        };
        if (tooMany(be32(offset + 16), be32(offset + 20))) return true;
      }
      return false;
    }
  }
  return false;
}

// Answers -1 for inputs the format would not look at, which keeps them out
// of the target's corpus.
inline int FuzzBuiltinReader(BuiltinFormat format, const std::uint8_t* data, std::size_t size) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  bool wanted = false;
  switch (format) {
    case BuiltinFormat::Bmp: wanted = size >= 2 && data[0] == 'B' && data[1] == 'M'; break;
    case BuiltinFormat::Tga: wanted = size >= 18 && data[1] <= 1 && (data[2] == 2 || data[2] == 10); break;
    case BuiltinFormat::Icon: wanted = size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0; break;
  }
  if (!wanted || ClaimsTooManyPixels(format, rastello::ByteView(data, size))) return -1;
  rastello::ImageTable table;
  table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size));
  return 0;
}
