#pragma once
// Netpbm reading: PBM, PGM and PPM in their plain (P1-P3) and binary
// (P4-P6) forms with samples up to 16 bits, and PAM (P7) grey or RGB tuples
// with or without alpha; 24-bit pictures, 32-bit with alpha. Large binary
// 8-bit P5 and P6 files are read from disk a piece at a time. XV's
// thumbnails ("P7 332", 3-3-2 colour) are read here too.
#include <string>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

// Parses a whole file held in memory; the picture becomes image number 1.
std::int64_t DecodePnm(ByteView bytes, ImageTable& table);
std::int64_t ReadPnm(ImageTable& table, const std::string& path);

// The bytes start as an XV thumbnail: "P7 332" and a line end or space.
bool IsXvThumbnail(ByteView head);

}  // namespace rastello
