#include "core/codec.h"
#include "library_reader_fuzz.h"

// The drawing's size is checked against the pixel limit before it is drawn;
// once more drawn straight at a size asked for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto never = [](rastello::ByteView) { return false; };
  const int result = library_fuzz::DecodeWhenRecognised(data, size, "svg", never);
  if (result == 0) {
    rastello::PageRequest request;
    request.drawSize = [](int, int) { return std::pair(64, 48); };
    const rastello::PageRequestScope pages(std::move(request));
    library_fuzz::DecodeWhenRecognised(data, size, "svg", never);
  }
  return result;
}
