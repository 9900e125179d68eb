#pragma once
// Amiga IFF pictures: planar ILBM (up to 8 planes with a colour map, extra
// half-brite, HAM6, HAM8, 24-plane true colour) and the chunky "PBM " form.
#include <string>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

// Parses a whole file held in memory; the picture becomes image number 1.
// Answers the new image's handle, or 0.
std::int64_t DecodeIlbm(ByteView bytes, ImageTable& table);
std::int64_t ReadIlbm(ImageTable& table, const std::string& path);

}  // namespace rastello
