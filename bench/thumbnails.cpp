// The list's thumbnails: 12 MP JPEG photos (4000 x 3000) made into 40 px
// thumbnails, one on one thread and a batch of 48 on four threads as the
// window's pool does (it runs at most three beside the window's own). The
// batch rate gives the time for a folder of 500 photos.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/thumbnails.h"
#include "convert/photo_fixtures.h"
#include "formats/registration.h"

namespace {

using namespace rastello::testing;

constexpr int kWidth = 4000, kHeight = 3000, kPhotos = 48;

struct Batch {
  TempDir dir;
  std::vector<std::string> paths;
};

const Batch& Photos() {
  static Batch b;
  static const bool made = [] {
    rastello::RegisterCodecs();
    Samples rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::uint32_t noise = 77;
    std::size_t i = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        noise = noise * 1103515245 + 12345;
        const int grain = static_cast<int>(noise >> 28);
        rgb[i++] = static_cast<std::uint8_t>(x / 16 + grain);
        rgb[i++] = static_cast<std::uint8_t>(y / 12 + grain);
        rgb[i++] = static_cast<std::uint8_t>((x + y) / 28 + grain);
      }
    const Samples jpeg = EncodeJpeg(kWidth, kHeight, 3, JCS_RGB, rgb, 90);
    for (int n = 0; n < kPhotos; ++n) {
      b.paths.push_back(b.dir.File("photo" + std::to_string(n) + ".jpg"));
      WriteBytes(b.paths.back(), jpeg);
    }
    return true;
  }();
  (void)made;
  return b;
}

void BM_OneThumbnail(benchmark::State& state) {
  const Batch& batch = Photos();
  for (auto _ : state) benchmark::DoNotOptimize(rastello::MakeThumbnail(batch.paths[0], 40, -1));
}
BENCHMARK(BM_OneThumbnail)->Unit(benchmark::kMillisecond);

void BM_BatchOnFourThreads(benchmark::State& state) {
  const Batch& batch = Photos();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < batch.paths.size();)
          benchmark::DoNotOptimize(rastello::MakeThumbnail(batch.paths[i], 40, -1));
      });
    for (std::thread& thread : threads) thread.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // What a folder of 500 such photos takes at this rate.
  state.counters["s_for_500"] = seconds / static_cast<double>(state.iterations()) * 500.0 / kPhotos;
}
BENCHMARK(BM_BatchOnFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
