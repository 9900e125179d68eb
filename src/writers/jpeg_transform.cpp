#include "writers/jpeg_transform.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace rastello {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TransformHandle = std::unique_ptr<void, HandleCloser>;

struct BufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

std::string LibraryReason(void* handle) {
  const char* text = tjGetErrorStr2(handle);
  return std::string("JPEG: ") + (text && *text ? text : "the lossless transform failed");
}

int TransformOp(int orientation) {
  switch (orientation) {
    case 2: return TJXOP_HFLIP;
    case 3: return TJXOP_ROT180;
    case 4: return TJXOP_VFLIP;
    case 5: return TJXOP_TRANSPOSE;
    case 6: return TJXOP_ROT90;
    case 7: return TJXOP_TRANSVERSE;
    case 8: return TJXOP_ROT270;
    default: return TJXOP_NONE;
  }
}

const char* TurnName(int orientation) {
  switch (orientation) {
    case 2: return "a horizontal flip";
    case 3: return "a turn of 180°";
    case 4: return "a vertical flip";
    case 5: return "a transpose";
    case 6: return "a turn of 90°";
    case 7: return "a transverse flip";
    case 8: return "a turn of 270°";
    default: return "no turn";
  }
}

bool Transposes(int orientation) { return orientation >= 5 && orientation <= 8; }

bool WholeImage(const PixelBox& crop, const JpegLayout& layout, int orientation) {
  const int w = Transposes(orientation) ? layout.height : layout.width;
  const int h = Transposes(orientation) ? layout.width : layout.height;
  return crop == PixelBox{0, 0, w, h};
}

}  // namespace

std::optional<JpegLayout> ReadJpegLayout(ByteView file, std::string* reason) {
  const TransformHandle handle(tjInitTransform());
  if (!handle) {
    if (reason) *reason = "JPEG: the lossless transform cannot start";
    return std::nullopt;
  }
  int width = 0, height = 0, sampling = 0, colours = 0;
  if (tjDecompressHeader3(handle.get(), file.data(), static_cast<unsigned long>(file.size()), &width, &height,
                          &sampling, &colours) != 0 ||
      sampling < 0 || sampling >= TJ_NUMSAMP || width < 1 || height < 1) {
    if (reason) *reason = LibraryReason(handle.get());
    return std::nullopt;
  }
  JpegLayout layout;
  layout.width = width;
  layout.height = height;
  layout.mcuWidth = tjMCUWidth[sampling];
  layout.mcuHeight = tjMCUHeight[sampling];
  layout.grey = colours == TJCS_GRAY;
  layout.cmyk = colours == TJCS_CMYK || colours == TJCS_YCCK;
  return layout;
}

std::string ImperfectTransform(const JpegLayout& layout, int orientation, const PixelBox& crop) {
  const bool movesWidth = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
  const bool movesHeight = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
  // The library leaves the partial blocks of a moved edge where they were.
  if (movesWidth && layout.width % layout.mcuWidth != 0)
    return "the width " + std::to_string(layout.width) + " is not a multiple of the JPEG's " +
           std::to_string(layout.mcuWidth) + "-pixel blocks, as " + TurnName(orientation) + " needs";
  if (movesHeight && layout.height % layout.mcuHeight != 0)
    return "the height " + std::to_string(layout.height) + " is not a multiple of the JPEG's " +
           std::to_string(layout.mcuHeight) + "-pixel blocks, as " + TurnName(orientation) + " needs";
  const int gridX = Transposes(orientation) ? layout.mcuHeight : layout.mcuWidth;
  const int gridY = Transposes(orientation) ? layout.mcuWidth : layout.mcuHeight;
  if (crop.x % gridX != 0 || crop.y % gridY != 0)
    return "the crop's corner " + std::to_string(crop.x) + "," + std::to_string(crop.y) +
           " is not on the JPEG's grid of " + std::to_string(gridX) + "x" + std::to_string(gridY) + " blocks";
  return {};
}

std::optional<std::vector<std::uint8_t>> TransformJpeg(ByteView file, const JpegLayout& layout, int orientation,
                                                       const PixelBox& crop, std::string* reason) {
  const TransformHandle handle(tjInitTransform());
  if (!handle) {
    if (reason) *reason = "JPEG: the lossless transform cannot start";
    return std::nullopt;
  }
  tjtransform transform{};
  transform.op = TransformOp(orientation);
  transform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE;
  if (!WholeImage(crop, layout, orientation)) {
    transform.options |= TJXOPT_CROP;
    transform.r = tjregion{crop.x, crop.y, crop.width, crop.height};
  }
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const int failed = tjTransform(handle.get(), file.data(), static_cast<unsigned long>(file.size()), 1, &out,
                                 &outSize, &transform, 0);
  const std::unique_ptr<unsigned char, BufferFree> owned(out);
  if (failed != 0 || !out) {
    if (reason) *reason = LibraryReason(handle.get());
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(out, out + outSize);
}

std::vector<std::uint8_t> InsertJpegSegments(std::vector<std::uint8_t> file,
                                             const std::vector<std::uint8_t>& segments) {
  if (file.size() < 2 || segments.empty()) return file;
  static constexpr std::uint8_t kExifStart[] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  const bool replacesJfif = segments.size() >= sizeof kExifStart && segments[0] == kExifStart[0] &&
                            segments[1] == kExifStart[1] &&
                            std::equal(kExifStart + 4, kExifStart + sizeof kExifStart, segments.begin() + 4);
  std::size_t at = 2;  // after the start of image
  std::size_t resume = 2;
  // The library's JFIF header, when it wrote one, comes first.
  if (file.size() >= 6 && file[2] == 0xFF && file[3] == 0xE0) {
    const std::size_t length = std::size_t{file[4]} << 8 | file[5];
    if (2 + 2 + length <= file.size()) {
      resume = 4 + length;
      if (!replacesJfif) at = resume;
    }
  }
  if (!replacesJfif) resume = at;
  std::vector<std::uint8_t> joined;
  joined.reserve(file.size() + segments.size());
  joined.insert(joined.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  joined.insert(joined.end(), segments.begin(), segments.end());
  joined.insert(joined.end(), file.begin() + static_cast<std::ptrdiff_t>(resume), file.end());
  return joined;
}

}  // namespace rastello
