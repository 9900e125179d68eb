#pragma once
// The TGA reader: true colour (types 2 and 10) of 16, 24 and 32 bits,
// colour-mapped (1 and 9: 8-bit indices, 15- to 32-bit entries) and grey
// (3 and 11: 8 bits, or 16 with alpha), any origin corner. 32-bit pixels and
// map entries and grey with alpha keep their alpha.
#include "core/codec.h"

namespace rastello {

const ImageDecoder& TgaDecoder();
// Appends the TGA reader once; later calls do nothing.
void RegisterTgaReader();

}  // namespace rastello
