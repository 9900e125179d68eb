#pragma once
// Pixel memory repacked for encoders that take rows top row first and
// without padding, in red-first or blue-first order.
#include <cstdint>
#include <memory>

namespace rastello {

// channels: 3 or 4 (the source then has 4 bytes per pixel); width *
// channels bytes per row. Null when the memory cannot be had.
std::unique_ptr<std::uint8_t[]> PackRowsTopDown(const std::uint8_t* pixels, int width, int height, int pitch, int rowFlags,
                                          int channels, bool redFirst);

// The shared argument check of the writers; records why it refused.
bool WritableRows(const char* format, const std::uint8_t* pixels, int width, int height, int pitch, int bytesPerPixel);

}  // namespace rastello
