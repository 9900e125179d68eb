#pragma once
// Shared body of the fuzz targets of the library-backed readers: bytes that
// start like the target's format go through the whole decoder walk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/codecs.h"
#include "core/image.h"

inline int DecodeWhenPrefixed(const std::uint8_t* data, std::size_t size,
                              std::initializer_list<std::string_view> prefixes) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  bool wanted = false;
  for (std::string_view p : prefixes) wanted = wanted || (size >= p.size() && std::memcmp(data, p.data(), p.size()) == 0);
  if (!wanted) return -1;  // keeps inputs of other formats out of the corpus
  rastello::ImageTable table;
  table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size));
  return 0;
}
