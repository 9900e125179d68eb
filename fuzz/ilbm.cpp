// IFF ILBM and PBM pictures, straight into the reader's parser.
#include <cstddef>
#include <cstdint>

#include "core/image.h"
#include "readers/ilbm.h"

// Claimed sizes are the reader's to honour; beyond this the run would only
// measure the time it takes to fill a huge picture.
constexpr std::int64_t kMaxPixels = 4 << 20;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rastello::ImageTable table;
  rastello::DecodeIlbm(rastello::ByteView(data, size), table, kMaxPixels);
  return 0;
}
