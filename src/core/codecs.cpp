#include "core/codecs.h"

#include <mutex>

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
  });
}

}  // namespace rastello
