#pragma once
// JPEG XL files through libjxl: a bare codestream at the mapped distance,
// or lossless; alpha kept at 32 bits.
#include <cstdint>
#include <string>

namespace rastello {

int JxlEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);
int JxlEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);

// The Butteraugli distance for a quality 0-10; 8 gives 1.0, cjxl's own
// default, 10 gives 0.5.
float JxlDistanceFor(int quality);

// Appends the JPEG XL writer to the registry once; later calls do nothing.
void RegisterJxlWriter();

}  // namespace rastello
