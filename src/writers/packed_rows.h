#pragma once
// Pixel memory repacked for encoders that take rows top row first and
// without padding, in red-first or blue-first order.
#include <cstdint>
#include <memory>

#include "core/encode_request.h"

namespace rastello {

// channels: 3 or 4 (the view then has 4 bytes per pixel); width *
// channels bytes per row. Null when the memory cannot be had.
std::unique_ptr<std::uint8_t[]> PackRowsTopDown(const PixelView& pixels, int channels, bool redFirst);

// The shared argument check of the writers: rows of `bytesPerPixel` bytes a
// pixel that an Image could hold. Records why it refused.
bool WritableRows(const char* format, const PixelView& pixels, int bytesPerPixel);

// The colour reducer's flags for the palette depths of the settings.
int ReducerFlags(const EncodeSettings& settings);

}  // namespace rastello
