// Colour reduction of photo-like pictures: 256 colours with error diffusion
// and 16 without, at 2 and 12 megapixels, by the colour network and by the
// quality palette.
//
//   bench_reduce                       run the benchmarks
//   bench_reduce --write-png W H PATH  write the picture as a 24-bit PNG
//                                      (for the side-by-side with pngquant)
//
// Counters: MP/s; peak_MB, the most heap in use at once while reducing
// (the reducer's working copy, network, cache and row buffer), counted by
// this program's operator new; working_copy_MB for comparison.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <new>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/safe_output.h"
#include "core/colour_reducer.h"
#include "writers/png.h"

// This program's operator new and delete are malloc and free, counted.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::int64_t> heapInUse{0};
std::atomic<std::int64_t> heapPeak{0};

void* Track(void* p) {
  if (p) {
    const std::int64_t now = heapInUse += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void Untrack(void* p) {
  if (p) heapInUse -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

void* Allocate(std::size_t n, std::size_t alignment = 0) {
  if (n == 0) n = 1;
  if (alignment > alignof(std::max_align_t)) return Track(std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment));
  return Track(std::malloc(n));
}

struct Photo {
  int width = 0, height = 0, pitch = 0;
  std::vector<std::uint8_t> bytes;  // 24-bit rows, bottom-up
};

// Smooth light and colour, a few hard-edged discs and fine grain: many
// colours, most of them close together, as in a photograph.
Photo MakePhoto(int width, int height) {
  Photo p;
  p.width = width;
  p.height = height;
  p.pitch = (3 * width + 3) / 4 * 4;
  p.bytes.assign(static_cast<std::size_t>(p.pitch) * height, 0);
  std::uint32_t seed = 2463534242u;
  struct Disc {
    double x, y, r;
    int b, g, red;
  };
  const Disc discs[] = {{0.3, 0.4, 0.12, 40, 160, 220}, {0.7, 0.6, 0.18, 200, 90, 30}, {0.55, 0.2, 0.07, 30, 30, 30}};
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.bytes.data() + static_cast<std::size_t>(y) * p.pitch;
    const double v = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      double b = 128 + 90 * std::sin(3.1 * u + 1.7 * v), g = 110 + 80 * std::cos(2.3 * v - 1.1 * u),
             r = 140 + 100 * std::sin(1.3 * u * v * 6.0 + 0.5);
      for (const Disc& d : discs) {
        const double dx = u - d.x, dy = v - d.y;
        if (dx * dx + dy * dy < d.r * d.r) {
          const double shade = 1.0 - 0.6 * std::sqrt(dx * dx + dy * dy) / d.r;
          b = d.b * shade;
          g = d.g * shade;
          r = d.red * shade;
        }
      }
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const int grain = static_cast<int>(seed % 13) - 6;
      auto clamp = [](double c) { return static_cast<std::uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
      row[3 * x] = clamp(b + grain);
      row[3 * x + 1] = clamp(g + grain);
      row[3 * x + 2] = clamp(r + grain);
    }
  }
  return p;
}

void Reduce(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int depth = state.range(2) == 256 ? 8 : 4;
  const int flags = (state.range(3) ? rastello::kDiffuseErrors : 0) | (state.range(4) ? rastello::kBestPalette : 0);
  const Photo photo = MakePhoto(width, height);
  std::uint64_t sink = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = heapInUse.load();
    heapPeak = base;
    auto reducer = rastello::CreateColourReducer(photo.bytes.data(), width, height, 24, photo.pitch, depth, flags);
    if (!reducer) {
      state.SkipWithError("no reducer");
      return;
    }
    for (int y = 0; y < height; ++y) sink += rastello::ReduceRow(*reducer, y)[0];
    benchmark::DoNotOptimize(sink);
    reducer.reset();
    peak = std::max(peak, heapPeak.load() - base);
  }
  const double megapixels = static_cast<double>(width) * height / 1e6;
  state.counters["MP/s"] = benchmark::Counter(megapixels * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["working_copy_MB"] = static_cast<double>(width) * height * 4 / (1024.0 * 1024.0);
}

// name: width, height, colours, diffusion, quality palette
BENCHMARK(Reduce)
    ->Name("Reduce/2MP/256/dither")
    ->Args({1732, 1155, 256, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(Reduce)->Name("Reduce/2MP/16/plain")->Args({1732, 1155, 16, 0, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Reduce)
    ->Name("Reduce/12MP/256/dither")
    ->Args({4000, 3000, 256, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(Reduce)
    ->Name("Reduce/12MP/16/plain")
    ->Args({4000, 3000, 16, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

void* operator new(std::size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  void* p = Allocate(n, static_cast<std::size_t>(a));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { Untrack(p); }
void operator delete[](void* p) noexcept { Untrack(p); }
void operator delete(void* p, std::size_t) noexcept { Untrack(p); }
void operator delete[](void* p, std::size_t) noexcept { Untrack(p); }
void operator delete(void* p, std::align_val_t) noexcept { Untrack(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Untrack(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Untrack(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Untrack(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Untrack(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Untrack(p); }

// The quality palette on the same pictures (its threads as the machine
// allows; the counters are per reduction).
BENCHMARK(Reduce)
    ->Name("Reduce/2MP/256/dither/quality")
    ->Args({1732, 1155, 256, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(Reduce)
    ->Name("Reduce/2MP/16/plain/quality")
    ->Args({1732, 1155, 16, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(Reduce)
    ->Name("Reduce/12MP/256/dither/quality")
    ->Args({4000, 3000, 256, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--write-png") == 0) {
    const Photo p = MakePhoto(std::atoi(argv[2]), std::atoi(argv[3]));
    rastello::OutputFileSink out(argv[4]);
    const int ok = rastello::PngEncode24({.pixels = {.data = p.bytes.data(), .width = p.width, .height = p.height,
                                                     .pitch = p.pitch, .bytesPerPixel = 3},
                                          .settings = {.depth = 24},
                                          .sink = out}) &&
                   out.Commit();
    if (!ok) std::fprintf(stderr, "cannot write %s\n", argv[4]);
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
