#pragma once
// Profile (iCCP), EXIF (eXIf) and XMP (iTXt "XML:com.adobe.xmp") of a PNG
// file, read from its chunks apart from the pixel decoding.
#include <optional>
#include <vector>

#include "core/byte_reader.h"
#include "core/picture_facts.h"

namespace rastello {

// Fills what the file carries; a broken chunk leaves that fact out and
// never fails the load.
void ReadPngFacts(ByteView file, PictureFacts& facts);

// zlib data inflated, or none when it is broken or would exceed `limit`.
std::optional<std::vector<std::uint8_t>> InflateLimited(ByteView compressed, std::size_t limit);

}  // namespace rastello
