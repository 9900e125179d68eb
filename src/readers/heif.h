#pragma once
// HEIF/HEIC reader (libheif): the primary image with its rotation, mirror
// and crop applied, a grid image decoded whole; 24-bit, or 32-bit when the
// picture has alpha; deeper samples rounded to 8 bits.

namespace rastello {

// Appends the HEIF reader to the registry; later calls do nothing.
void RegisterHeifReader();

}  // namespace rastello
