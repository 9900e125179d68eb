// IFF ILBM and PBM pictures, straight into the reader's parser.
#include <cstddef>
#include <cstdint>

#include "core/image.h"
#include "readers/ilbm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Claimed sizes are the reader's to honour; beyond this the run would only
  // measure the time it takes to fill a huge picture.
  rastello::SetPixelLimitForTesting(4 << 20);
  rastello::ImageTable table;
  rastello::DecodeIlbm(rastello::ByteView(data, size), table);
  return 0;
}
