#include "core/deep_picture.h"
#include "library_reader_fuzz.h"

// Camera raw files known by their content (DNG, CR2, CR3, RAF, ORF, RW2);
// the reader asks the pixel allowance before LibRaw allocates for the
// sensor. Both walks: the 8-bit one, and the deep one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef RASTELLO_CAMERA_RAW
  const bool wanted = library_fuzz::Recognised("raw", data, size);
  const int result = library_fuzz::DecodeWithinAllowance(data, size, wanted);
  const rastello::DeepSamplesScope deep(true);
  library_fuzz::DecodeWithinAllowance(data, size, wanted);
  return result;
#else
  (void)data;
  (void)size;
  return -1;
#endif
}
