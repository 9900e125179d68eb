#include "formats/registration.h"

#include <mutex>

#include "readers/avif.h"
#include "readers/bmp.h"
#include "readers/gif.h"
#include "readers/heif.h"
#include "readers/icon.h"
#include "readers/jpeg.h"
#include "readers/jpeg2000.h"
#include "readers/jxl.h"
#include "readers/png.h"
#include "readers/tga.h"
#include "readers/tiff.h"
#include "readers/webp.h"
#include "core/codec.h"
#include "readers/qoi.h"
#include "writers/qoi.h"
#include "writers/avif.h"
#include "writers/bmp.h"
#include "writers/jpeg.h"
#include "writers/jpeg2000.h"
#include "writers/jxl.h"
#include "writers/png.h"
#include "writers/webp.h"

namespace rastello {

void RegisterCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    ResetDecoders();
    ThreadDecoderContext();
    // The order here is the order readers are tried and writers found:
    // readers BMP, PNG, JPEG 2000, JPEG, TGA, TIFF, GIF, QOI, then the
    // later ones: WebP, AVIF, HEIF, JPEG XL (AVIF ahead of HEIF, which
    // would take AVIF files too);
    // writers BMP, PNG, JPEG 2000, JPEG, QOI, WebP, AVIF, JPEG XL.
    // BMP reader and writer (no guard):
    RegisterBmpReader();
    RegisterBmpWriter();
    // PNG reader and writer:
    RegisterPngReader();
    RegisterPngWriter();
    // JPEG 2000 reader and writer:
    RegisterJpeg2000Reader();
    RegisterJpeg2000Writer();
    // JPEG reader and writer:
    RegisterJpegReader();
    RegisterJpegWriter();
    // TGA, TIFF and GIF readers:
    RegisterTgaReader();
    RegisterTiffReader();
    RegisterGifReader();
    // QOI reader and writer:
    RegisterQoiReader();
    RegisterQoiWriter();
    // WebP, AVIF, HEIF and JPEG XL readers:
    RegisterWebpReader();
    RegisterAvifReader();
    RegisterHeifReader();
    RegisterJxlReader();
    // WebP, AVIF and JPEG XL writers:
    RegisterWebpWriter();
    RegisterAvifWriter();
    RegisterJxlWriter();
    // The icon maker for icon files:
    SetIconMaker(MakeIconPicture);
  });
}

}  // namespace rastello
