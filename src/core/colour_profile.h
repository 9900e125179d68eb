#pragma once
// Embedded ICC profiles through lcms2: whether one needs converting, and
// converting pixels from it to sRGB.
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

enum class ProfileKind {
  Unusable,  // lcms2 cannot open it, or it is no RGB, CMYK or grey profile
  Srgb,      // describes sRGB already: nothing to do
  Rgb,       // another RGB space: convert
  Cmyk,      // CMYK: the reader's CMYK samples are converted through it
  Grey,      // grey: a grey picture's levels are converted through it
};

ProfileKind InspectProfile(ByteView profile);

// The profile's own name (its description tag, in English where it has
// several); empty when lcms2 cannot open it or it names none.
std::string ProfileDescription(ByteView profile);

// A profile for colours named by ISO/IEC 23091-2 code points (AVIF and
// HEIF colr nclx): primaries and transfer characteristics. Empty when they
// name sRGB (or leave it unspecified), and for what an 8-bit picture cannot
// show (PQ, HLG) or these code points do not define.
std::vector<std::uint8_t> ProfileFromCodePoints(int primaries, int transfer);

// Converts the bitmap's colours from the profile to sRGB in place, relative
// colorimetric with black point compensation; alpha stays. False (pixels
// unchanged) when no transform can be made from the profile.
bool ConvertToSrgb(Bitmap& bitmap, ByteView profile);

// Converts a grey picture (every pixel's red, green and blue equal) from a
// grey profile to sRGB in place, as above. False (pixels unchanged) when
// the picture is not grey or no transform can be made.
bool ConvertGreyToSrgb(Bitmap& bitmap, ByteView profile);

// Fills the 24-bit bitmap from CMYK samples (4 per pixel, inverted as
// Adobe writes them, top row first) through a CMYK profile, to sRGB. False
// (bitmap unchanged) when the sizes differ or no transform can be made.
bool ConvertCmykToSrgb(ByteView cmyk, Bitmap& bitmap, ByteView profile);

struct DeepPicture;
// The deep picture's colours from the profile to sRGB in place, through
// lcms2's 16-bit transforms: an RGB profile for colour pictures, a grey one
// for grey pictures (to grey with sRGB's tone curve). False (samples
// unchanged) when the profile does not fit the picture or no sound
// transform can be made from it.
bool ConvertDeepToSrgb(DeepPicture& picture, ByteView profile);

}  // namespace rastello
