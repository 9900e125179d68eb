#pragma once
// The file type box that opens AVIF and HEIF files (ISO base media): its
// major brand and the compatible ones say which of the two a file is. The
// content tests and both readers decide by these, so a file is never taken
// by one format's test and the other's reader.
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"

namespace rastello {

// AVIF: the major brand is "avif" or "avis", or a compatible one is while
// the major brand is no HEVC one.
bool IsAvifFileType(ByteView head);
// HEIF: not AVIF, and the major or a compatible brand is an HEIF one
// ("heic", "heix", ..., "mif1", "msf1"): a "mif1" file with "heic" among
// its compatible brands is HEIF.
bool IsHeifFileType(ByteView head);

// The primary item's properties as the meta box lists them: its coded size
// (ispe) and its channels and their bits (pixi: 1 for monochrome). Fields
// stay 0 where the box is missing; nullopt when there is no meta box with a
// primary item in `head`. Every box is checked against the bytes in hand.
struct PrimaryItemShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  int bits = 0;  // the first channel's
};
std::optional<PrimaryItemShape> ReadPrimaryItemShape(ByteView head);

}  // namespace rastello
