#include "core/codec.h"
#include "library_reader_fuzz.h"

// Sizes are checked against the pixel limit before a page is drawn; the
// second page and the drawing with a transparent paper go the other ways.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto never = [](rastello::ByteView) { return false; };
  const int result = library_fuzz::DecodeWhenRecognised(data, size, "pdf", never);
  if (result == 0) {
    rastello::PageRequest request;
    request.page = 1;
    request.dpi = 36;
    request.alpha = true;
    const rastello::PageRequestScope pages(std::move(request));
    library_fuzz::DecodeWhenRecognised(data, size, "pdf", never);
  }
  return result;
}
