#pragma once
// JPEG XL files through libjxl: a bare codestream at the mapped distance,
// or lossless; alpha kept at 32 bits.
#include "core/byte_reader.h"
#include "core/byte_sink.h"
#include "core/encode_request.h"

namespace rastello {

// The writer entries: lossless, or lossy at the distance for the quality
// 0-10 (for cjxl's quality 0-99 when aiming at a file size); the facts'
// profile, EXIF and XMP. 1 when the whole file went to the sink, else 0.
int JxlEncode24(const EncodeRequest& request);
int JxlEncode32(const EncodeRequest& request);

// The Butteraugli distance for a quality 0-10; 8 gives 1.0, cjxl's own
// default, 10 gives 0.5.
float JxlDistanceFor(int quality);

// The distance for cjxl's quality 0-100 (100 would be lossless; the
// distance is at most 15, libjxl's limit).
float JxlDistanceForLibraryQuality(int quality);

// cjxl's quality scale short of lossless, for aiming at a file size.
inline constexpr LibraryQualityScale kJxlQualityScale{0, 99};

// A JPEG file's own coefficients and markers into a JPEG XL file from
// which the JPEG comes back byte for byte. 1 when the whole file went to
// the sink; 0 with a recorded reason, `refused` set where the library
// cannot keep this JPEG (the caller may then convert from pixels).
int JxlEncodeJpeg(ByteView jpeg, ByteSink& sink, int threads, bool* refused = nullptr);

// Appends the JPEG XL writer to the registry once; later calls do nothing.
void RegisterJxlWriter();

}  // namespace rastello
