#pragma once
// Bare JPEG 2000 codestreams through OpenJPEG, one quality layer.
#include <cstdint>

#include "core/encode_request.h"

namespace rastello {

// The writer entries: J2kEncode24 writes 3 components, J2kEncode32 4 (red,
// green, blue, alpha). Reads the quality and the codec threads; the depth
// is not used.
int J2kEncode24(const EncodeRequest& request);
int J2kEncode32(const EncodeRequest& request);
// request.deep's 1 to 4 components (grey, grey + alpha, RGB, RGBA) at the
// source's significant bits when they are 9 to 15, else at 16.
int J2kEncodeDeep(const EncodeRequest& request);

// The layer's compression ratio for a quality: 100:1 at 0 down to 3:1 at
// 10; any other value is the ratio itself.
float J2kCompressionRatio(int quality);

// Test seam: the codestream buffer cannot grow beyond this many bytes, as
// when memory runs out. Negative (the default) means no limit.
void SetJpeg2000StreamLimitForTesting(std::int64_t bytes);

// Appends the JPEG 2000 writer to the registry once; later calls do nothing.
void RegisterJpeg2000Writer();

}  // namespace rastello
