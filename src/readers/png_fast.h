#pragma once
// PNG reading without libpng for the files people have: non-interlaced,
// 8-bit grey, grey + alpha, RGB, RGBA and palette (with or without tRNS).
// The picture data is inflated by zlib (the library libpng inflates it
// with) piece by piece into a window of rows, each row unfiltered and
// turned into BGR(A) as it completes: no copy of the compressed data and
// no buffer of the whole picture's rows, at any size. A picture whose rows
// and compressed data come to no more than 64 MiB is inflated in one
// libdeflate call instead (faster), then checked by zlib's rules. Anything
// else is left to libpng: this path never accepts a file that libpng
// refuses and delivers the same pixels where both read it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

enum class PngFastResult {
  Done,           // every row is in pixel memory
  LeftToLibrary,  // nothing recorded; libpng is to read the file (it is still whole)
  Failed,         // the file is broken, as libpng finds it: `message` says how
};

// Called now and then with the first source byte still needed: the bytes
// before it may be given back (and read as zeros afterwards).
using PngGiveBack = std::function<void(const std::uint8_t* firstNeeded)>;

// Fills pixel memory (bottom-up rows, BGR or BGRA by plan.depth). Until it
// first gives source back it leaves every doubt to libpng; after that it
// gives libpng's verdict itself, feeding zlib the slices libpng would.
PngFastResult DecodePngFastPath(const PngFastPlan& plan, std::uint8_t* pixels, int pitch,
                                const PngGiveBack& giveBack, std::string& message);

// Test seam, on the calling thread: any picture is inflated in pieces,
// zlib given at most `outputPiece` bytes of room a call (0: the usual
// window; with 0 and no `ownVerdicts`, as shipped), and with `ownVerdicts`
// the path gives its own verdict as if the source were already given back.
void SetPngFastPiecesForTesting(std::size_t outputPiece, bool ownVerdicts);

}  // namespace rastello
