#pragma once
// Turning and cutting JPEG files without decoding them, through
// TurboJPEG's lossless transform: the DCT blocks are moved, never
// quantised again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/picture_edits.h"

namespace rastello {

// What the transform needs of a JPEG: its size, the block grid it can move
// (the MCU: 8 or 16 pixels a side by the chroma sampling) and its colours.
struct JpegLayout {
  int width = 0;
  int height = 0;
  int mcuWidth = 8;
  int mcuHeight = 8;
  bool grey = false;
  bool cmyk = false;  // CMYK or YCCK
};

// Nothing, with the library's reason, when the header cannot be read.
std::optional<JpegLayout> ReadJpegLayout(ByteView file, std::string* reason);

// Why turning by `orientation` (the EXIF numbering of OrientBitmap, 1..8)
// cannot keep the blocks whole, then cutting out `crop` (in the turned
// picture's pixels): a side that is not a whole number of MCUs where it
// would move, a crop that does not start on the grid. Empty when it can.
std::string ImperfectTransform(const JpegLayout& layout, int orientation, const PixelBox& crop);

// The file turned and cut, with no marker of the source kept (the JFIF
// header only); nothing with the reason when the library refuses.
std::optional<std::vector<std::uint8_t>> TransformJpeg(ByteView file, const JpegLayout& layout, int orientation,
                                                       const PixelBox& crop, std::string* reason);

// The file with `segments` (whole marker segments) right after its start:
// in place of the JFIF header when they begin with EXIF, as the writer has
// it; after it otherwise.
std::vector<std::uint8_t> InsertJpegSegments(std::vector<std::uint8_t> file,
                                             const std::vector<std::uint8_t>& segments);

}  // namespace rastello
