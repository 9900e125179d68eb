#pragma once
// JPEG XL files through libjxl: a bare codestream at the mapped distance,
// or lossless; alpha kept at 32 bits.
#include <cstdint>
#include <string>
#include <vector>

namespace rastello {

int JxlEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);
int JxlEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);

// The Butteraugli distance for a quality 0-10; 8 gives 1.0, cjxl's own
// default, 10 gives 0.5.
float JxlDistanceFor(int quality);

// The distance for cjxl's quality 0-100 (100 would be lossless; the
// distance is at most 15, libjxl's limit).
float JxlDistanceForLibraryQuality(int quality);

// The lossy file the entries would write, in memory, at cjxl's quality 0-99
// (MemoryEncodeFunction).
std::vector<std::uint8_t> JxlEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                            int rowFlags, int bytesPerPixel, int libraryQuality, int options);

// Appends the JPEG XL writer to the registry once; later calls do nothing.
void RegisterJxlWriter();

}  // namespace rastello
