// Colour reduction on arbitrary pixels: the first four bytes choose the
// width, the target depth, the source depth and the options, the rest are
// the rows. Every row is reduced in the order the writers use.
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/colour_reducer.h"
#include "core/image.h"

// One core: the best-palette search spreads over every core it may use, and
// fifteen threads bumping the same coverage counters run a thousand times
// slower than one, which the fuzzer reports as a hang. Thread counts give
// the same bytes (the unit tests check that), so one is enough here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cpu_set_t one;
  CPU_ZERO(&one);
  if (sched_getaffinity(0, sizeof one, &one) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &one)) {
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        break;
      }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;
  const int width = 1 + data[0] % 64;
  static constexpr int kDepths[4] = {1, 2, 4, 8};
  const int depth = kDepths[data[1] % 4];
  const int sourceDepth = data[2] & 1 ? 32 : 24;
  const int flags = (data[3] & 1 ? rastello::kDiffuseErrors : 0) | (data[3] & 4 ? rastello::kBestPalette : 0);
  const bool downwards = (data[3] & 2) != 0;
  const std::int64_t pitch = rastello::PitchFor(width, sourceDepth);
  const std::int64_t height = static_cast<std::int64_t>(size - 4) / pitch;
  if (height < 1 || height > 256) return -1;
  std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[static_cast<std::size_t>(pitch * height)]);
  std::memcpy(pixels.get(), data + 4, static_cast<std::size_t>(pitch * height));
  std::unique_ptr<rastello::ColourReducer> reducer = rastello::CreateColourReducer(
      pixels.get(), width, static_cast<int>(height), sourceDepth, static_cast<int>(pitch), depth, flags);
  if (!reducer) __builtin_trap();
  reducer->spreadToLowerRows = downwards;
  const std::size_t packed = static_cast<std::size_t>(rastello::PackedRowBytes(width, depth));
  const int unusedBits = static_cast<int>(packed * 8 - static_cast<std::size_t>(width * depth));
  for (std::int64_t i = 0; i < height; ++i) {
    const int row = static_cast<int>(downwards ? height - 1 - i : i);
    const std::uint8_t* indices = rastello::ReduceRow(*reducer, row);
    if (!indices) __builtin_trap();
    // Bits past the last pixel are 0.
    if (unusedBits > 0 && (indices[packed - 1] & ((1u << unusedBits) - 1)) != 0) __builtin_trap();
  }
  return 0;
}
