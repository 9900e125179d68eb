#include "library_reader_fuzz.h"

// Files that name an AV1 brand belong to the AVIF target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWithinAllowance(
      data, size, library_fuzz::StartsWithFileType(data, size) && !library_fuzz::NamesAvifBrand(data, size));
}
