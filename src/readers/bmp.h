#pragma once
// The BMP reader: Windows and OS/2 headers; 1, 2, 4, 8, 16, 24 and 32 bits,
// uncompressed or RLE4 and RLE8; bit-field masks; bottom-up and top-down
// rows; a whole PNG or JPEG in place of the pixels, read by that reader.
// 24-bit pixels, 32-bit when the header declares an alpha mask (or the PNG
// inside has alpha).
#include "core/codec.h"

namespace rastello {

const ImageDecoder& BmpDecoder();
// Appends the BMP reader to the registry (no guard: the BMP pair never has one).
void RegisterBmpReader();

}  // namespace rastello
