#pragma once
// PNG reading without libpng for the files people have: non-interlaced,
// 8-bit grey, grey + alpha, RGB, RGBA and palette (with or without tRNS).
// All the picture data is inflated in one call (libdeflate) into a buffer
// sized from the header, each row unfiltered and turned into BGR(A) in the
// same pass. Anything else, and any file whose data is not exactly what its
// header promises, is left to libpng: this path never accepts a file that
// libpng refuses and delivers the same pixels where both read it.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/byte_reader.h"

namespace rastello {

struct PngFastPlan {
  int width = 0;
  int height = 0;
  int colourType = 0;   // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int pixelBytes = 1;   // bytes of one pixel in the file's rows
  int depth = 24;       // of the picture: 32 when it has alpha or a tRNS
  bool hasTrns = false;
  // Palette pictures: BGRA of every index, black and opaque past the
  // palette, alpha from tRNS (as libpng expands them).
  std::array<std::uint32_t, 256> palette{};
  std::array<std::uint8_t, 3> key{};  // grey or R, G, B that tRNS makes transparent
  std::vector<ByteView> idat;         // the picture data, in file order
  std::size_t idatBytes = 0;
};

// The plan for a file this path reads, or none (libpng's, then). Walks the
// chunks up to the picture data; checksums are checked as libpng would.
std::optional<PngFastPlan> PlanPngFastPath(ByteView file);

// Fills pixel memory (bottom-up rows, BGR or BGRA by plan.depth). Answers
// false, having recorded nothing, when the data is not what the plan
// expects; the caller then reads the file with libpng.
bool DecodePngFastPath(const PngFastPlan& plan, std::uint8_t* pixels, int pitch);

}  // namespace rastello
