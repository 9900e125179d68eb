#pragma once
// Small binary PPM and PGM sources with patterned pixels.
#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace rastello::testing {

inline Bytes Ppm(int width, int height, std::uint8_t seed) {
  Bytes bytes = ToBytes("P6 " + std::to_string(width) + " " + std::to_string(height) + " 255 ");
  for (int i = 0; i < width * height * 3; ++i) bytes.push_back(static_cast<std::uint8_t>(seed + i * 13));
  return bytes;
}

// Grey values seed, seed + 5, seed + 10, ...
inline Bytes Pgm(int width, int height, std::uint8_t seed) {
  Bytes bytes = ToBytes("P5 " + std::to_string(width) + " " + std::to_string(height) + " 255 ");
  for (int i = 0; i < width * height; ++i) bytes.push_back(static_cast<std::uint8_t>(seed + i * 5));
  return bytes;
}

}  // namespace rastello::testing
