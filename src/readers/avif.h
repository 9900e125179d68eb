#pragma once
// AVIF reader (libavif): the primary image, or the first of a sequence,
// with its rotation, mirror and clean aperture applied; 24-bit, or 32-bit
// when the picture has alpha; deeper samples rounded to 8 bits.

namespace rastello {

// Appends the AVIF reader to the registry; later calls do nothing.
void RegisterAvifReader();

}  // namespace rastello
