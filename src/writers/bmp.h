#pragma once
// Uncompressed Windows bitmap files at 1, 4, 8, 24 and 32 bits per pixel.
#include <cstdint>
#include <string>

namespace rastello {

// The writer entries (ImageEncoder form): 3 bytes per source pixel for
// BmpEncode24, 4 for BmpEncode32. Options bit 0x100 diffuses errors at the
// palette depths. 1 when the whole file was written, else 0 and no file.
int BmpEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);
int BmpEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);

// Bytes per file row at a depth (1, 4, 8, 24, 32), and the offset of the
// pixel rows in the file.
std::int64_t BmpRowSize(std::int64_t width, int depth);
std::int64_t BmpDataOffset(int depth);

// Appends the BMP writer to the registry (both entries).
void RegisterBmpWriter();

}  // namespace rastello
