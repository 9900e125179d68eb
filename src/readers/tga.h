#pragma once
// The TGA reader: true-colour images (types 2 and 10) of 16, 24 and 32 bits,
// any origin corner. 32-bit files keep their alpha.
#include "core/codec.h"

namespace rastello {

const ImageDecoder& TgaDecoder();
// Appends the TGA reader once; later calls do nothing.
void RegisterTgaReader();

}  // namespace rastello
