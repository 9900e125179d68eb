#pragma once
// PNG files through libpng: truecolour at 24 and 32 bits, palette files at
// 1, 2, 4 and 8 bits from the colour reducer.
#include <cstdint>
#include <string>

namespace rastello {

// The writer entries (ImageEncoder form). PngEncode24 writes colour type 2,
// PngEncode32 colour type 6; depths 1-8 write colour type 3. Options bit
// 0x100 diffuses errors. 1 when the whole file was written, else 0 and no
// file.
int PngEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);
int PngEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);

// Appends the PNG writer to the registry once; later calls do nothing.
void RegisterPngWriter();

}  // namespace rastello
