#pragma once
// WebP files through libwebp: lossy at the mapped quality, or lossless;
// alpha kept at 32 bits.
#include "core/encode_request.h"

namespace rastello {

// The writer entries (ImageEncoder form): lossless, or lossy at the
// quality 0-10 (a quality factor 0-100 when aiming at a file size); the
// facts' profile, EXIF and XMP as chunks. 1 when the whole file went to the
// sink, else 0.
int WebpEncode24(const EncodeRequest& request);
int WebpEncode32(const EncodeRequest& request);

// libwebp's quality factor for a quality 0-10: ten times it (8 gives 80,
// cwebp's own default being 75).
float WebpLibraryQuality(int quality);

// libwebp's quality factor scale, for aiming at a file size.
inline constexpr LibraryQualityScale kWebpQualityScale{0, 100};

// Appends the WebP writer to the registry once; later calls do nothing.
void RegisterWebpWriter();

}  // namespace rastello
