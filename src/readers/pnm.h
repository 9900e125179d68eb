#pragma once
// Binary PPM ("P6") and PGM ("P5") reading.
#include <string>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

// Parses a whole file held in memory; the picture becomes image number 1.
std::int64_t DecodePnm(ByteView bytes, ImageTable& table);
std::int64_t ReadPnm(ImageTable& table, const std::string& path);

}  // namespace rastello
