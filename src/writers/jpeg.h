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

// --subsampling auto: full chroma at library quality 90 and above, and for
// pictures with fine saturated detail: where at least kFineChromaShare of
// the 2 x 2 blocks have a chroma (Cb or Cr) range of kStrongChromaStep or
// more, which halving the chroma would smear (coloured text, screenshots,
// pixel art); 4:2:0 otherwise.
inline constexpr int kFullChromaQuality = 90;
inline constexpr int kStrongChromaStep = 48;
inline constexpr double kFineChromaShare = 0.03;
// The share of 2 x 2 blocks whose chroma varies that strongly (0 for a
// picture smaller than one block).
double FineChromaShare(const PixelView& pixels);
// What `asked` comes to for these pixels at this library quality.
ChromaSubsampling JpegSubsamplingFor(const PixelView& pixels, int libraryQuality, ChromaSubsampling asked);

// Appends the JPEG writer to the registry once; later calls do nothing.
void RegisterJpegWriter();

}  // namespace rastello
