#pragma once
// Embedded ICC profiles through lcms2: whether one needs converting, and
// converting pixels from it to sRGB.
#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

enum class ProfileKind {
  Unusable,  // lcms2 cannot open it, or it is not an RGB profile
  Srgb,      // describes sRGB already: nothing to do
  Rgb,       // another RGB space: convert
};

ProfileKind InspectProfile(ByteView profile);

// Converts the bitmap's colours from the profile to sRGB in place, relative
// colorimetric with black point compensation; alpha stays. False (pixels
// unchanged) when no transform can be made from the profile.
bool ConvertToSrgb(Bitmap& bitmap, ByteView profile);

}  // namespace rastello
