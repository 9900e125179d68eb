#include "library_reader_fuzz.h"

// Files that name an AV1 brand belong to the AVIF target (see the descriptors).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWithinAllowance(data, size, library_fuzz::Recognised("heif", data, size));
}
