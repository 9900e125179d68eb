#pragma once
// JPEG files through the libjpeg API.
#include <cstdint>
#include <string>
#include <vector>

#include "core/picture_facts.h"

namespace rastello {

// The writer's only entry (24-bit rows; 32-bit pictures arrive flattened
// onto white). Options are the quality 0-10; the depth is not used.
int JpegEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                 int rowFlags, int options, int depth);

// The file JpegEncode24 would write, in memory, at a library quality 1-100
// (MemoryEncodeFunction; 3 bytes per pixel only).
std::vector<std::uint8_t> JpegEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                             int rowFlags, int bytesPerPixel, int libraryQuality, int options);

// What of the picture's EXIF and XMP the writer leaves out because one
// segment cannot hold it, in words; empty when everything fits.
std::string JpegMetadataLeftOut(const PictureFacts& facts);

// The library quality for an options value: clamped to 0-10, times 10.
int JpegLibraryQuality(int options);

// Appends the JPEG writer to the registry once; later calls do nothing.
void RegisterJpegWriter();

}  // namespace rastello
