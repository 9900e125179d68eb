#pragma once
// JPEG files through the libjpeg API.
#include <cstdint>
#include <string>
#include <vector>

#include "core/encode_request.h"
#include "core/picture_facts.h"

namespace rastello {

// The marker segments the writer puts after the start of a file for the
// picture's facts, whole (marker, length, payload): EXIF and XMP in APP1,
// the profile in numbered APP2 chunks. Blocks too large for a segment are
// left out, as JpegMetadataLeftOut says.
std::vector<std::uint8_t> JpegMetadataSegments(const PictureFacts& facts);

// The writer's only entry (24-bit rows; 32-bit pictures arrive flattened
// onto white): the quality 0-10, or a library quality 1-100 when aiming at
// a file size, and smaller files; the depth is not used.
int JpegEncode24(const EncodeRequest& request);

// libjpeg's quality scale, for aiming at a file size.
inline constexpr LibraryQualityScale kJpegQualityScale{1, 100};

// What of the picture's EXIF and XMP the writer leaves out because one
// segment cannot hold it, in words; empty when everything fits.
std::string JpegMetadataLeftOut(const PictureFacts& facts);

// The library quality for a quality: clamped to 0-10, times 10.
int JpegLibraryQuality(int quality);

// Appends the JPEG writer to the registry once; later calls do nothing.
void RegisterJpegWriter();

}  // namespace rastello
