#pragma once
// JPEG 2000 reader (OpenJPEG): JP2 files and bare codestreams of 1 to 4
// components (grey, grey + alpha, RGB, RGBA), samples of any precision
// scaled to 8 bits, subsampled components stretched over the picture;
// 24-bit, or 32-bit with alpha. The check decodes the whole picture.

namespace rastello {

// Appends the JPEG 2000 reader to the registry; later calls do nothing.
void RegisterJpeg2000Reader();

}  // namespace rastello
