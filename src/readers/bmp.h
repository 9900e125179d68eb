#pragma once
// The BMP reader: uncompressed 1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8,
// bit-field masks, bottom-up and top-down rows. Always gives 24-bit pixels.
#include "core/codec.h"

namespace rastello {

const ImageDecoder& BmpDecoder();
// Appends the BMP reader to the registry (no guard: the BMP pair never has one).
void RegisterBmpReader();

}  // namespace rastello
