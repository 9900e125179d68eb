#pragma once
// EXIF through libexif: the orientation a block records, and the block
// edited for an output. Blocks start at their TIFF header ("II*\0" or
// "MM\0*"), as PNG eXIf and WebP EXIF chunks hold them; a JPEG APP1
// segment's "Exif\0\0" comes before that.
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_reader.h"

namespace rastello {

// The block from its TIFF header on: containers that hold EXIF as an item
// or a chunk sometimes keep the JPEG segment's "Exif\0\0" in front of it.
ByteView ExifFromTiffHeader(ByteView block);

// The orientation recorded in the block, 1 when it records none or the
// block cannot be read.
int ExifOrientation(ByteView exif);

// The date the photo was taken (DateTimeOriginal) as the block records it,
// "YYYY:MM:DD HH:MM:SS"; empty when it records none.
std::string ExifDateTaken(ByteView exif);

// The block as an output takes it: orientation set to `orientation`,
// the recorded pixel size set to the output's, the thumbnail dropped (it
// would no longer match the picture). Empty when libexif cannot read it.
std::vector<std::uint8_t> ExifForOutput(ByteView exif, int orientation, int width, int height);

// The JPEG thumbnail the block carries (its second directory's), empty
// when there is none or the block cannot be read.
std::vector<std::uint8_t> ExifThumbnail(ByteView exif);

// Whether the block records a position (a GPS directory with entries).
bool ExifHasGps(ByteView exif);

// One entry of an EXIF directory: tag, TIFF field type (1..12), count,
// and the values in little-endian order.
struct ExifField {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;
};

// A block (little-endian) with the fields of its first directory and of
// its EXIF directory, as libexif writes it; empty when it cannot. Fields
// whose value does not match their type and count are left out.
std::vector<std::uint8_t> BuildExif(const std::vector<ExifField>& first, const std::vector<ExifField>& exif);

}  // namespace rastello
