#include "library_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool codestream = size >= 2 && data[0] == 0xFF && data[1] == 0x0A;
  const bool container = size >= 12 && std::memcmp(data, "\0\0\0\x0CJXL \r\n\x87\n", 12) == 0;
  return library_fuzz::DecodeWithinAllowance(data, size, codestream || container);
}
