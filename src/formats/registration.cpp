#include "formats/registration.h"

#include <mutex>

#include "core/codec.h"
#include "formats/formats.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// The order in which the first readers are tried and writers found; every
// later format follows these in the order of the descriptors (WebP, AVIF,
// then HEIF, which would take AVIF files too, then JPEG XL). Camera raw
// files come before TIFF, which would take their thumbnails for pictures.
constexpr std::string_view kStartUpOrder[] = {"bmp", "png", "jpeg2000", "jpeg", "tga", "raw", "tiff", "gif", "qoi"};

bool InStartUpOrder(std::string_view key) {
  for (std::string_view k : kStartUpOrder)
    if (k == key) return true;
  return false;
}

void Register(const FormatDescriptor& format) {
  if (format.registerReader) format.registerReader();
  if (format.registerWriter) format.registerWriter();
}

}  // namespace

void RegisterCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    ResetDecoders();
    ThreadDecoderContext();
    for (std::string_view key : kStartUpOrder)
      if (const FormatDescriptor* format = FormatByKey(key)) Register(*format);
    for (const FormatDescriptor* format : Formats())
      if (!InStartUpOrder(format->key)) Register(*format);
    SetExtensionReaderLookup(ExtensionReaderFor);
    SetContentReaderLookup(ReaderForContent);
  });
}

}  // namespace rastello
