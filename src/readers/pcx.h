#pragma once
// 256-colour PCX pictures: version 5, run-length rows, one 8-bit plane, the
// palette in the last 768 bytes of the file.
#include <string>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

// Parses a whole file held in memory; the picture becomes image number 1.
// Answers 1 on success, 0 on failure.
std::int64_t DecodePcx(ByteView bytes, ImageTable& table);
std::int64_t ReadPcx(ImageTable& table, const std::string& path);

}  // namespace rastello
