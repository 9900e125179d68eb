#include "library_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWithinAllowance(data, size, library_fuzz::Recognised("avif", data, size));
}
