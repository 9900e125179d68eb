// EXIF blocks and ICC profiles through the load, the preparation for an
// output, the writers that carry them and a read back (see the header).
#include "colour_metadata_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return colour_fuzz::FuzzColourMetadata(data, size);
}
