#pragma once
// WebP files through libwebp: lossy at the mapped quality, or lossless;
// alpha kept at 32 bits.
#include <cstdint>
#include <string>
#include <vector>

namespace rastello {

// The writer entries (ImageEncoder form). Options: the quality 0-10, or
// kEncodeLossless. 1 when the whole file was written, else 0 and no file.
int WebpEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                 int rowFlags, int options, int depth);
int WebpEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                 int rowFlags, int options, int depth);

// libwebp's quality factor for a quality 0-10: ten times it (8 gives 80,
// cwebp's own default being 75).
float WebpLibraryQuality(int quality);

// The lossy file the entries would write, in memory, at libwebp's quality
// factor 0-100 (MemoryEncodeFunction).
std::vector<std::uint8_t> WebpEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                             int rowFlags, int bytesPerPixel, int libraryQuality, int options);

// Appends the WebP writer to the registry once; later calls do nothing.
void RegisterWebpWriter();

}  // namespace rastello
