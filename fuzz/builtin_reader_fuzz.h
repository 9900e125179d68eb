#pragma once
// Shared body of the fuzz targets of our own readers (BMP, TGA, icons):
// inputs the target's reader would look at go through the whole load path.
// Also run by a unit test over every stored crasher.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/formats.h"
#include "formats/registration.h"
#include "core/image.h"

// Answers -1 for inputs the format (its descriptor's key) would not look
// at, which keeps them out of the target's corpus.
inline int FuzzBuiltinReader(std::string_view format, const std::uint8_t* data, std::size_t size) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  if (!rastello::FormatByKey(format)->contentTest({data, size})) return -1;
  // Pictures this large are valid and may take gigabytes (a run-length BMP
  // may end at once); they are left out so memory limits flag faults only.
  rastello::SetPixelLimitForTesting(std::int64_t{1} << 22);
  rastello::ImageTable table;
  table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size));
  rastello::SetPixelLimitForTesting(-1);
  return 0;
}
