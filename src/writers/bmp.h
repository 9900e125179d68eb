#pragma once
// Uncompressed Windows bitmap files at 1, 4, 8, 24 and 32 bits per pixel.
#include <cstdint>

#include "core/encode_request.h"

namespace rastello {

// The writer entries (ImageEncoder form): 3 bytes per source pixel for
// BmpEncode24, 4 for BmpEncode32. Reads the depth, and at the palette
// depths the dithering and the palette method. 1 when the whole file went
// to the sink, else 0.
int BmpEncode24(const EncodeRequest& request);
int BmpEncode32(const EncodeRequest& request);

// Bytes per file row at a depth (1, 4, 8, 24, 32), and the offset of the
// pixel rows in the file.
std::int64_t BmpRowSize(std::int64_t width, int depth);
std::int64_t BmpDataOffset(int depth);

// Appends the BMP writer to the registry (both entries).
void RegisterBmpWriter();

}  // namespace rastello
