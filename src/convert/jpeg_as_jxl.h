#pragma once
// Outputs made of the source's own bytes: a JPEG kept inside a JPEG XL
// file (its coefficients and markers, so the JPEG comes back byte for
// byte), and the source's bytes kept in place of a larger output of the
// same format (--keep-smaller).
#include <cstdint>
#include <optional>
#include <string>

#include "convert/job_options.h"
#include "core/colour_profile.h"
#include "core/image.h"

namespace rastello {

// What the choices below need of the loaded picture, taken before it is
// prepared (preparing changes the image in place).
struct LoadedLook {
  int width = 0;
  int height = 0;
  bool alpha = false;
  int frames = 1;
  int orientation = 1;
  int sourceBits = 8;
  bool cmyk = false;
  std::optional<ProfileKind> profile;  // none without an embedded profile
};
LoadedLook LookOf(const Image& loaded);

// Whether the row's options change the loaded picture's pixels: an edit,
// a new size, a turn to upright (unless the turn may stay in the output's
// metadata), a colour conversion, a depth or bits that are not the
// source's, alpha flattened, frames left out.
bool OptionsChangePixels(const JobOptions& options, const LoadedLook& loaded, bool orientationInMetadata);

// Whether the row writes its JPEG XL output from the JPEG source's own
// coefficients: a JPEG source, a JPEG XL output, nothing that changes the
// pixels, no file size aimed at, and no quality asked for (jpegAsJxl).
bool KeepsJpegInJxl(const JobOptions& options, const LoadedLook& loaded, const std::string& source);

// Why libjxl cannot keep this JPEG ("arithmetic-coded", "12 bits a
// channel", ...), read from its frame header; none where it looks keepable.
std::optional<std::string> JpegKeepRefusal(ByteView jpeg);

struct KeptOutput {
  bool written = false;  // the output holds the source's bytes or coefficients
  // Not written: why (the caller converts from pixels and says so).
  std::string refusal;
  std::int64_t sourceBytes = 0;
  std::int64_t outputBytes = 0;
};

// The JPEG source's coefficients into a JPEG XL file at outputPath.
KeptOutput WriteJpegAsJxl(const std::string& source, const std::string& outputPath, int codecThreads);

// After a written output of the source's own format (keepSmaller, no
// pixel-changing option): the source's bytes in its place where the
// output came out larger.
KeptOutput KeepSmallerSource(const JobOptions& options, const LoadedLook& loaded, const std::string& source,
                             const std::string& outputPath);

// The report's words: "JPEG kept losslessly: 1000 -> 800 bytes (-20.0 %)",
// "kept the source: smaller (1000 bytes; the output had 1200)".
std::string JpegKeptNote(const KeptOutput& kept);
std::string SourceKeptNote(const KeptOutput& kept);

}  // namespace rastello
