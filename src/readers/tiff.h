#pragma once
// TIFF reader (libtiff through a memory client): the page asked for (every
// directory is a page; see PageRequest) as 32-bit with straight alpha,
// with its profile, EXIF, XMP and orientation.
// libtiff's RGBA interface reads most files; straight alpha, floating-point
// or odd-sized grey and 16-bit CMYK are read from the samples here. Old-style
// JPEG and the old Deflate code are left to no reader. When the load takes
// deep samples, grey, grey + alpha, RGB and RGBA of more than 8 bits (and
// floating point, clamped to 0..1) come as 16-bit samples instead.

#include "core/byte_reader.h"

namespace rastello {

// Classic ("II*\0", "MM\0*") and big TIFF (43) byte orders and versions.
bool HasTiffSignature(ByteView bytes);

// Appends the TIFF reader to the registry, silences libtiff's warnings and
// keeps its first error of a read for the failure reason; later calls
// register nothing.
void RegisterTiffReader();

}  // namespace rastello
