#include "library_reader_fuzz.h"

using namespace std::string_view_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return library_fuzz::DecodeWhenPrefixed(data, size, {"\x00\x00\x00\x0CjP  \r\n\x87\n"sv, "\r\n\x87\n"sv, "\xFF\x4F\xFF\x51"sv}, library_fuzz::Jpeg2000TooLarge);
}
