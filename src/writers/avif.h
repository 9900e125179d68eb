#pragma once
// AVIF files through libavif (AV1 by its default encoder): 4:4:4 at the
// mapped quantizers, or lossless; alpha kept at 32 bits.
#include <cstdint>
#include <string>
#include <vector>

namespace rastello {

int AvifEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                 int rowFlags, int options, int depth);
int AvifEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                 int rowFlags, int options, int depth);

// The colour quantizers (0 best, 63 worst) for a quality 0-10; 8 gives
// 24-26, avifenc's own default.
struct AvifQuantizers {
  int min = 0;
  int max = 0;
};
AvifQuantizers AvifQuantizersFor(int quality);

// The lossy file the entries would write, in memory, at 63 minus libavif's
// colour quantizer: 0 (quantizer 63) to 63 (quantizer 0), so that files
// grow with the number (MemoryEncodeFunction).
std::vector<std::uint8_t> AvifEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                             int rowFlags, int bytesPerPixel, int libraryQuality, int options);

// Appends the AVIF writer to the registry once; later calls do nothing.
void RegisterAvifWriter();

}  // namespace rastello
