// Netpbm files of every form (P1 to P7), straight into the reader's parser.
#include <cstddef>
#include <cstdint>

#include "core/deep_picture.h"
#include "core/image.h"
#include "readers/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both ways: 8-bit pixels, and deep pictures where maxval is above 255.
  for (const bool deep : {false, true}) {
    const rastello::DeepSamplesScope deepSamples(deep);
    rastello::ImageTable table;
    rastello::DecodePnm(rastello::ByteView(data, size), table);
  }
  return 0;
}
