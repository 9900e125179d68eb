#include "library_reader_fuzz.h"

using namespace std::string_view_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWhenPrefixed(data, size, {"\xFF\xD8"sv}, library_fuzz::JpegTooLarge);
}
