#pragma once
// JPEG 2000 reader (OpenJPEG): JP2 files and bare codestreams with 3 or 4
// components, 24- or 32-bit.

namespace rastello {

// Appends the JPEG 2000 reader to the registry; later calls do nothing.
void RegisterJpeg2000Reader();

}  // namespace rastello
