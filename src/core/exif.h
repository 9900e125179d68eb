#pragma once
// EXIF through libexif: the orientation a block records, and the block
// edited for an output. Blocks start at their TIFF header ("II*\0" or
// "MM\0*"), as PNG eXIf and WebP EXIF chunks hold them; a JPEG APP1
// segment's "Exif\0\0" comes before that.
#include <cstdint>
#include <vector>

#include "core/byte_reader.h"

namespace rastello {

// The block from its TIFF header on: containers that hold EXIF as an item
// or a chunk sometimes keep the JPEG segment's "Exif\0\0" in front of it.
ByteView ExifFromTiffHeader(ByteView block);

// The orientation recorded in the block, 1 when it records none or the
// block cannot be read.
int ExifOrientation(ByteView exif);

// The block as an output takes it: orientation set to `orientation`,
// the recorded pixel size set to the output's, the thumbnail dropped (it
// would no longer match the picture). Empty when libexif cannot read it.
std::vector<std::uint8_t> ExifForOutput(ByteView exif, int orientation, int width, int height);

}  // namespace rastello
