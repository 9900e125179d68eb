#pragma once
// Profile, EXIF and XMP of a JPEG file, from its segments before the scan.
#include "core/byte_reader.h"
#include "core/picture_facts.h"

namespace rastello {

// Fills what the file carries; a broken segment leaves that fact out and
// never fails the load.
void ReadJpegFacts(ByteView file, PictureFacts& facts);

}  // namespace rastello
