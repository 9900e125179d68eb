#pragma once
// Binary PPM and PGM writing of the working image.
#include <string>

#include "core/image.h"

namespace rastello {

// grey: 1 for PGM ("P5"), 0 for PPM ("P6"). 1 written, 0 failed.
int WritePnm(ImageTable& table, const std::string& path, int grey);

// The grey byte of a pixel: weighted luma, rounded; equal channels give
// their common value.
inline std::uint8_t GreyOf(int red, int green, int blue) {
  return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

}  // namespace rastello
