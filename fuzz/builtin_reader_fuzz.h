#pragma once
// Shared body of the fuzz targets of our own readers (BMP, TGA, icons):
// inputs the target's reader would look at go through the whole load path.
// Also run by a unit test over every stored crasher.
#include <cstddef>
#include <cstdint>

#include "formats/registration.h"
#include "core/image.h"

enum class BuiltinFormat { Bmp, Tga, Icon };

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
  if (!wanted) return -1;
  // Pictures this large are valid and may take gigabytes (a run-length BMP
  // may end at once); they are left out so memory limits flag faults only.
  rastello::SetPixelLimitForTesting(std::int64_t{1} << 22);
  rastello::ImageTable table;
  table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size));
  rastello::SetPixelLimitForTesting(-1);
  return 0;
}
