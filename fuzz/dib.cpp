// Icon bitmaps (the DIB entries of icon files): the input is one entry's
// data, put behind a directory of one entry and made into an icon picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "readers/icon.h"
#include "formats/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  // PNG entries go to the PNG reader, which has a target of its own.
  if (size >= 2 && data[0] == 0x89 && data[1] == 'P') return -1;
  const auto length = static_cast<std::uint32_t>(size);
  std::vector<std::uint8_t> file = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
  for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(length >> shift));
  for (std::uint8_t b : {22, 0, 0, 0}) file.push_back(b);
  file.insert(file.end(), data, data + size);
  rastello::MakeIconPicture(rastello::ByteView(file));
  return 0;
}
