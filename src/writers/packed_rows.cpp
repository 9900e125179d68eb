#include "writers/packed_rows.h"

#include <new>
#include <string>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"

namespace rastello {

std::unique_ptr<std::uint8_t[]> PackRowsTopDown(const std::uint8_t* pixels, int width, int height, int pitch,
                                                int rowFlags, int channels, bool redFirst) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[rowBytes * static_cast<std::size_t>(height)]);
  if (!out) {
    SetFailure(FailureKind::OutOfMemory, "rows for the encoder");
    return nullptr;
  }
  const bool bottomUp = (rowFlags & kRowsBottomUp) != 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = pixels + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * pitch;
    std::uint8_t* o = out.get() + static_cast<std::size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x, in += channels, o += channels) {
      o[0] = redFirst ? in[2] : in[0];
      o[1] = in[1];
      o[2] = redFirst ? in[0] : in[2];
      if (channels == 4) o[3] = in[3];
    }
  }
  return out;
}

bool WritableRows(const char* format, const std::uint8_t* pixels, int width, int height, int pitch, int bytesPerPixel) {
  if (pixels && width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
      pitch >= bytesPerPixel * width)
    return true;
  SetFailure(FailureKind::Unsupported,
             std::string(format) + " of " + std::to_string(width) + "x" + std::to_string(height));
  return false;
}

}  // namespace rastello
