#include "library_reader_fuzz.h"

using namespace std::string_view_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWhenPrefixed(data, size, {"II*\x00"sv, "MM\x00*"sv, "II+\x00"sv, "MM\x00+"sv}, library_fuzz::TiffTooLarge);
}
