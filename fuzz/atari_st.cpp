// Atari ST pictures, straight into the reader's parser. The file is read
// in both layouts, so every input exercises the Degas and NEOchrome paths.
#include <cstddef>
#include <cstdint>

#include "core/image.h"
#include "readers/atari_st.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const rastello::ByteView bytes(data, size);
  rastello::ImageTable table;
  rastello::DecodeAtariSt(bytes, rastello::AtariStLayout::Degas, table);
  rastello::DecodeAtariSt(bytes, rastello::AtariStLayout::Neochrome, table);
  return 0;
}
