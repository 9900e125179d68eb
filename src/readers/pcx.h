#pragma once
// PCX pictures, run-length rows: 256 colours (version 5, one 8-bit plane,
// the palette in the last 768 bytes of the file), 24-bit colour (three 8-bit
// planes), 16 colours (four 1-bit planes; version 3 files take the standard
// EGA colours) and monochrome.
#include <string>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

// Parses a whole file held in memory; the picture becomes image number 1.
// Answers 1 on success, 0 on failure.
std::int64_t DecodePcx(ByteView bytes, ImageTable& table);
std::int64_t ReadPcx(ImageTable& table, const std::string& path);

}  // namespace rastello
