#include "core/codec.h"
#include "core/deep_picture.h"
#include "library_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int result = library_fuzz::DecodeWhenRecognised(data, size, "tiff", library_fuzz::TiffTooLarge);
  if (result == 0) {
    // Again as outputs of more than 8 bits a channel load it.
    const rastello::DeepSamplesScope deep(true);
    library_fuzz::DecodeWhenRecognised(data, size, "tiff", library_fuzz::TiffTooLarge);
    // And its second page, where it has one.
    rastello::PageRequest second;
    second.page = 1;
    const rastello::PageRequestScope pages(std::move(second));
    library_fuzz::DecodeWhenRecognised(data, size, "tiff", library_fuzz::TiffTooLarge);
  }
  return result;
}
