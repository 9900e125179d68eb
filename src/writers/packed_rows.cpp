#include "writers/packed_rows.h"

#include <new>
#include <string>

#include "core/colour_reducer.h"
#include "core/failure.h"
#include "core/image.h"

namespace rastello {

std::unique_ptr<std::uint8_t[]> PackRowsTopDown(const PixelView& pixels, int channels, bool redFirst) {
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(channels);
  std::unique_ptr<std::uint8_t[]> out(
      new (std::nothrow) std::uint8_t[rowBytes * static_cast<std::size_t>(pixels.height)]);
  if (!out) {
    SetFailure(FailureKind::OutOfMemory, "rows for the encoder");
    return nullptr;
  }
  for (int y = 0; y < pixels.height; ++y) {
    const std::uint8_t* in = pixels.TopRow(y);
    std::uint8_t* o = out.get() + static_cast<std::size_t>(y) * rowBytes;
    for (int x = 0; x < pixels.width; ++x, in += channels, o += channels) {
      o[0] = redFirst ? in[2] : in[0];
      o[1] = in[1];
      o[2] = redFirst ? in[0] : in[2];
      if (channels == 4) o[3] = in[3];
    }
  }
  return out;
}

bool WritableRows(const char* format, const PixelView& pixels, int bytesPerPixel) {
  if (pixels.data && pixels.bytesPerPixel == bytesPerPixel && pixels.width > 0 && pixels.height > 0 &&
      pixels.width <= kMaxImageSide && pixels.height <= kMaxImageSide &&
      pixels.pitch >= bytesPerPixel * pixels.width)
    return true;
  SetFailure(FailureKind::Unsupported,
             std::string(format) + " of " + std::to_string(pixels.width) + "x" + std::to_string(pixels.height));
  return false;
}

int ReducerFlags(const EncodeSettings& settings) {
  return (settings.dither ? kDiffuseErrors : 0) | (settings.palette == PaletteMethod::Quality ? kBestPalette : 0);
}

}  // namespace rastello
