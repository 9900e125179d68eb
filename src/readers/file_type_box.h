#pragma once
// The file type box that opens AVIF and HEIF files (ISO base media): its
// major brand and the compatible ones say which of the two a file is. The
// content tests and both readers decide by these, so a file is never taken
// by one format's test and the other's reader.
#include "core/byte_reader.h"

namespace rastello {

// AVIF: the major brand is "avif" or "avis", or a compatible one is while
// the major brand is no HEVC one.
bool IsAvifFileType(ByteView head);
// HEIF: not AVIF, and the major or a compatible brand is an HEIF one
// ("heic", "heix", ..., "mif1", "msf1"): a "mif1" file with "heic" among
// its compatible brands is HEIF.
bool IsHeifFileType(ByteView head);

}  // namespace rastello
