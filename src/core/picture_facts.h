#pragma once
// What a reader learns about a picture besides its pixels. It travels with
// the working image from the load to the save; the steps between the two
// (turning upright, colour conversion) update it, and writers that can
// carry metadata embed what is left in it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_reader.h"

namespace rastello {

// Larger embedded profiles are ignored: none that describes a colour space
// needs this much, and they are cheap to plant.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{4} << 20;

// EXIF or XMP larger than this is not carried: no real block needs it.
inline constexpr std::size_t kMaxMetadataBytes = std::size_t{16} << 20;

struct PictureFacts {
  // How the stored pixels are to be turned for display, as EXIF numbers
  // it: 1 as stored, 2..8 the seven flips and turns. A reader that already
  // turned the pixels leaves 1.
  int orientation = 1;
  std::vector<std::uint8_t> iccProfile;  // the embedded profile, unchanged
  std::vector<std::uint8_t> exif;        // from the TIFF header on ("II*\0" or "MM\0*")
  std::vector<std::uint8_t> xmp;         // the XMP packet
  std::optional<std::filesystem::file_time_type> modified;  // the source file's
  // A CMYK source with a CMYK profile: its samples (4 per pixel, inverted,
  // top row first), so the colour step can convert them through the profile.
  std::vector<std::uint8_t> cmyk;
  // Bits a channel the source holds: 8 for most; 10, 12 or 16 for deep
  // sources, also when they were read into 8-bit pixels, so the report and
  // a lossless save know what a reduction gives up.
  int sourceBits = 8;
  // Read, but from a damaged file (its end cut off after the picture, say):
  // the row's report says so.
  std::string loadWarning;
  // A vector drawing drawn straight at the size the conversion asked for
  // (PageRequest::drawSize): the resize step leaves it as it is.
  bool drawnAtSize = false;

  bool HasMetadata() const { return !exif.empty() || !xmp.empty(); }
};

// Keeps a profile unless it is empty or too large to be a real one.
inline void SetIccProfile(PictureFacts& facts, ByteView profile) {
  if (profile.empty() || profile.size() > kMaxProfileBytes) return;
  facts.iccProfile.assign(profile.begin(), profile.end());
}

inline void SetMetadata(std::vector<std::uint8_t>& fact, ByteView bytes) {
  if (bytes.size() <= kMaxMetadataBytes) fact.assign(bytes.begin(), bytes.end());
}

// Valid EXIF orientations are 1..8; anything else means as stored.
constexpr int SaneOrientation(long value) { return value >= 1 && value <= 8 ? static_cast<int>(value) : 1; }

}  // namespace rastello
