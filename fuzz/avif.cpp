#include "core/deep_picture.h"
#include "library_reader_fuzz.h"

// Both walks: the 8-bit one, and the deep one that outputs of more than 8
// bits a channel ask for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool wanted = library_fuzz::Recognised("avif", data, size);
  const int result = library_fuzz::DecodeWithinAllowance(data, size, wanted);
  const rastello::DeepSamplesScope deep(true);
  library_fuzz::DecodeWithinAllowance(data, size, wanted);
  return result;
}
