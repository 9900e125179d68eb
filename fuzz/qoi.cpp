// QOI files through the registry, then the decoded picture through the
// writer and back: the second decode must give the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/registration.h"
#include "core/image.h"
#include "core/codec.h"
#include "readers/qoi.h"
#include "writers/qoi.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rastello::RegisterCodecs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Huge claimed sizes only spend time filling memory with one pixel.
  rastello::SetPixelLimitForTesting(std::int64_t{1} << 16);
  rastello::ImageTable table;
  if (!table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size))) return 0;
  if (table.ImageDecoderId(1) != rastello::kIdQoi) return 0;
  std::optional<rastello::DrawingContext> dc = table.StartDrawing(1);
  if (!dc) __builtin_trap();
  const int bpp = dc->PixelFormat() / 8;
  const std::vector<std::uint8_t> again = rastello::QoiEncodeToMemory(dc->Address(), dc->Width(), dc->Height(),
                                                                      dc->Pitch(), rastello::kRowsBottomUp, bpp);
  rastello::ImageTable back;
  if (again.empty() || !back.DecodeImageMemory(1, again)) __builtin_trap();
  std::optional<rastello::DrawingContext> dc2 = back.StartDrawing(1);
  if (!dc2 || dc2->Pitch() != dc->Pitch() || dc2->Height() != dc->Height()) __builtin_trap();
  for (int row = 0; row < dc->Height(); ++row) {
    const std::uint8_t* a = dc->Address() + static_cast<std::ptrdiff_t>(row) * dc->Pitch();
    const std::uint8_t* b = dc2->Address() + static_cast<std::ptrdiff_t>(row) * dc2->Pitch();
    if (std::memcmp(a, b, static_cast<std::size_t>(dc->Width() * bpp)) != 0) __builtin_trap();
  }
  return 0;
}
