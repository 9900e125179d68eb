#pragma once
// Colour reduction of 24- or 32-bit rows to a palette of 2, 4, 16 or 256
// entries and rows of packed indices, with optional error diffusion.
//
// 1 bit is a fixed black-and-white palette with a luma threshold. The other
// depths learn their palette with a colour network (a NeuQuant variant: four
// double-precision components, learning in a gamma-biased space, alpha-
// weighted distances). The arithmetic is fixed down to the order of sums and
// the truncations, so every palette and index row is reproducible.
#include <array>
#include <cstdint>
#include <memory>

#include "core/quality_palette.h"

namespace rastello {

// Options bit: spread the quantisation error (ignored at 1 bit).
inline constexpr int kDiffuseErrors = 0x100;
// Options bit: the slower, better palette of core/quality_palette.h in place
// of the colour network (ignored at 1 bit).
inline constexpr int kBestPalette = 0x200;

// The learning network. Neurons are kept as four parallel arrays (alpha,
// red, green, blue) so the contest over them runs straight through memory;
// the colour components live in the biased space, alpha does not.
struct ColourNetwork {
  // The learning samples: source rows as CreateColourReducer takes them,
  // read as if widened to BGRA (byteCount counts four bytes a pixel).
  const std::uint8_t* pixels = nullptr;
  std::int64_t pitch = 0;
  std::int32_t width = 0;
  int sourceDepth = 24;
  std::uint32_t byteCount = 0;
  alignas(64) std::array<double, 256> alpha{};
  alignas(64) std::array<double, 256> red{};
  alignas(64) std::array<double, 256> green{};
  alignas(64) std::array<double, 256> blue{};
  std::array<std::int32_t, 256> greenIndex{};  // start position per biased green
  alignas(64) std::array<double, 256> bias{};
  alignas(64) std::array<double, 256> frequency{};
  std::array<double, 32> radiusPowers{};
  std::uint32_t netsize = 0;  // 4, 16 or 256
  double gamma = 1.8;
  std::array<double, 256> biasTable{};
  std::array<PaletteEntry, 256> searchMap{};  // biased BGR + alpha byte
};

struct ColourReducer {
  const std::uint8_t* source = nullptr;  // the caller's rows, never written
  std::int64_t sourcePitch = 0;
  std::int32_t height = 0;
  std::int32_t width = 0;
  int sourceDepth = 24;
  int flags = 0;
  int targetDepth = 8;
  // BGRA rows of width * 4 bytes for the better palette: the source itself
  // at 32 bits, a widened copy of a 24-bit one.
  const std::uint8_t* pixels = nullptr;
  std::unique_ptr<std::uint8_t[]> ownPixels;
  std::unique_ptr<std::uint8_t[]> rowBuffer;  // width + 8 bytes
  // Error diffusion works on two widened rows, not on a copy of the
  // picture: the row being reduced and the next one, which takes its
  // errors. preparedRow is the row in diffusionRows[preparedSlot] that has
  // taken them (-1: none).
  std::unique_ptr<std::uint8_t[]> diffusionRows;
  int preparedRow = -1;
  int preparedSlot = 0;
  std::unique_ptr<ColourNetwork> network;     // none at 1 bit
  double gamma = 1.8;
  std::int32_t errorBlue = 0, errorGreen = 0, errorRed = 0, errorAlpha = 0;
  // Set by a writer that asks for rows in decreasing memory order (top-down
  // files from bottom-up pictures): errors then go into row y - 1, so they
  // land in rows still to come.
  bool spreadToLowerRows = false;
  std::array<PaletteEntry, 256> palette{};  // the first 2^targetDepth are valid
  // Answers of recent searches, by colour (neighbouring pixels often
  // repeat); empty entries are 0. Absent when it could not be allocated.
  std::unique_ptr<std::uint64_t[]> searchCache;
  // The better palette and its row mapping, with kBestPalette.
  QualityPalettePtr quality;
};

// pitch: the source row length in bytes (24-bit sources; 32-bit rows are
// width * 4 apart). Answers null when a size is out of range or memory
// cannot be had. On return the palette is complete.
std::unique_ptr<ColourReducer> CreateColourReducer(const std::uint8_t* pixels, int width, int height,
                                                   int sourceDepth, int pitch, int targetDepth, int flags);

// Packed indices of one memory row: ceil(width * depth / 8) bytes, leftmost
// pixel in the high bits, unused low bits 0. Valid until the next call.
// With diffusion, call for rows 0, 1, 2 ... in order (or height - 1 down
// to 0 with spreadToLowerRows set).
const std::uint8_t* ReduceRow(ColourReducer& reducer, int memoryRow);

inline void FreeColourReducer(std::unique_ptr<ColourReducer>& reducer) { reducer.reset(); }

// Bytes of one packed row.
constexpr std::int64_t PackedRowBytes(std::int64_t width, int depth) { return (width * depth + 7) / 8; }

// Learning parameters that depend on the picture's size.
int SamplingFactor(std::int64_t width, std::int64_t height);
std::uint32_t LearningStep(std::uint32_t byteCount);

}  // namespace rastello
