// Netpbm files of every form (P1 to P7), straight into the reader's parser.
#include <cstddef>
#include <cstdint>

#include "core/image.h"
#include "readers/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rastello::ImageTable table;
  rastello::DecodePnm(rastello::ByteView(data, size), table);
  return 0;
}
