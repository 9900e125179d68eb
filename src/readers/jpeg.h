#pragma once
// JPEG reader (the libjpeg API): always 24-bit RGB; CMYK pictures are turned
// into colour by their black channel, and with a CMYK profile their samples
// are kept too, for conversion through it.
#include <memory>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

// Appends the JPEG reader to the registry; later calls do nothing.
void RegisterJpegReader();

// A quick, smaller decode for showing a picture: libjpeg's DCT scaling by
// 1/8, 1/4 or 1/2, the strongest that leaves the longer side at least
// `least` pixels. 24-bit pixel memory, no profile applied; the bitmap is
// null (with the reason recorded) when the file cannot be read. A `least`
// of 0 reads the header alone: the sizes and kind, no bitmap.
struct ScaledJpeg {
  std::unique_ptr<Bitmap> bitmap;
  int fullWidth = 0;
  int fullHeight = 0;
  int components = 0;  // 1 grey, 3 colour, 4 CMYK
  bool progressive = false;
};
ScaledJpeg DecodeJpegScaled(ByteView file, int least);

}  // namespace rastello
