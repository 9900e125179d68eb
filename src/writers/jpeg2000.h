#pragma once
// Bare JPEG 2000 codestreams through OpenJPEG, one quality layer.
#include <cstdint>
#include <string>

namespace rastello {

// The writer entries: J2kEncode24 writes 3 components, J2kEncode32 4 (red,
// green, blue, alpha). Options are the quality 0-10; the depth is not used.
int J2kEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);
int J2kEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);

// The layer's compression ratio for a quality: 100:1 at 0 down to 3:1 at
// 10; any other value is the ratio itself.
float J2kCompressionRatio(int quality);

// Test seam: the codestream buffer cannot grow beyond this many bytes, as
// when memory runs out. Negative (the default) means no limit.
void SetJpeg2000StreamLimitForTesting(std::int64_t bytes);

// Appends the JPEG 2000 writer to the registry once; later calls do nothing.
void RegisterJpeg2000Writer();

}  // namespace rastello
