#include "core/codecs.h"

#include <mutex>

#include "core/builtin/bmp.h"
#include "core/builtin/icon.h"
#include "core/builtin/tga.h"
#include "core/codec.h"

namespace rastello {

void RegisterCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    ResetDecoders();
    ThreadDecoderContext();
    // The order here is the order readers are tried and writers found:
    // readers BMP, PNG, JPEG 2000, JPEG, TGA, TIFF, GIF, QOI;
    // writers BMP, PNG, JPEG 2000, JPEG, QOI.
    // BMP reader and writer (no guard):
    RegisterBmpReader();
    // PNG reader and writer:
    // JPEG 2000 reader and writer:
    // JPEG reader and writer:
    // TGA, TIFF and GIF readers:
    RegisterTgaReader();
    // QOI reader and writer:
    // The icon maker for icon files:
    SetIconMaker(MakeIconPicture);
  });
}

}  // namespace rastello
