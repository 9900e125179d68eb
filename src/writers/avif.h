#pragma once
// AVIF files through libavif (AV1 by its default encoder): 4:4:4 at the
// mapped quantizers, or lossless; alpha kept at 32 bits.
#include "core/encode_request.h"

namespace rastello {

// The writer entries: lossless, or lossy at the quality 0-10 (when aiming
// at a file size, one quantizer from the library quality: 0 is quantizer
// 63, 63 quantizer 0, so that files grow with the number); the facts'
// profile, EXIF and XMP. 1 when the whole file went to the sink, else 0.
int AvifEncode24(const EncodeRequest& request);
int AvifEncode32(const EncodeRequest& request);

// The colour quantizers (0 best, 63 worst) for a quality 0-10; 8 gives
// 24-26, avifenc's own default.
struct AvifQuantizers {
  int min = 0;
  int max = 0;
};
AvifQuantizers AvifQuantizersFor(int quality);

// The library quality scale (63 minus the quantizer), for aiming at a file size.
inline constexpr LibraryQualityScale kAvifQualityScale{0, 63};

// Appends the AVIF writer to the registry once; later calls do nothing.
void RegisterAvifWriter();

}  // namespace rastello
