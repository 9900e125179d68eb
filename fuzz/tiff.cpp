#include "library_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWhenRecognised(data, size, "tiff", library_fuzz::TiffTooLarge);
}
