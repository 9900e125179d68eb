#pragma once
// JPEG reader (the libjpeg API): always 24-bit RGB; CMYK pictures are turned
// into colour by their black channel, and with a CMYK profile their samples
// are kept too, for conversion through it.

namespace rastello {

// Appends the JPEG reader to the registry; later calls do nothing.
void RegisterJpegReader();

}  // namespace rastello
