// Decoding twelve photograph-like PNGs (2 to 12 megapixels, written by
// libpng as a camera tool would: level 6, adaptive filters) through the
// reader, once on its fast path and once on its libpng path; same pixels.
//
//   bench_png_photos                      the benchmarks
//   bench_png_photos --write-photos DIR   the twelve files, for the batch comparison
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/builtin/png.h"
#include "core/codecs.h"
#include "core/encoded_fixtures.h"
#include "core/image.h"

namespace {

using rastello::testing::Samples;

struct Photo {
  int width, height;
  Samples file;
};

// Smooth gradients, edges and sensor-like noise: compresses and filters
// much as a photograph does.
Samples PhotoPixels(int width, int height, std::uint32_t seed) {
  Samples rgb(static_cast<std::size_t>(width) * height * 3);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      const int noise = static_cast<int>(seed >> 27) - 16;
      const int edge = ((x / 211 + y / 157) & 1) * 40;
      rgb[i++] = static_cast<std::uint8_t>(std::clamp(x * 200 / width + edge + noise, 0, 255));
      rgb[i++] = static_cast<std::uint8_t>(std::clamp(y * 180 / height + 30 + noise, 0, 255));
      rgb[i++] = static_cast<std::uint8_t>(std::clamp((x + y) * 120 / (width + height) + edge + noise, 0, 255));
    }
  return rgb;
}

const std::vector<Photo>& Photos() {
  static const std::vector<Photo> photos = [] {
    const int sizes[12][2] = {{4000, 3000}, {3000, 2000}, {2048, 1536}, {4000, 2250}, {2400, 1600}, {3264, 2448},
                              {1920, 1280}, {3000, 3000}, {2592, 1944}, {1600, 1200}, {3840, 2160}, {2000, 1333}};
    std::vector<Photo> out;
    std::uint32_t seed = 11;
    for (const auto& s : sizes) {
      rastello::testing::PngFixture f;
      f.width = s[0];
      f.height = s[1];
      f.rows = PhotoPixels(s[0], s[1], seed++);
      out.push_back({s[0], s[1], rastello::testing::EncodePng(f)});
    }
    return out;
  }();
  return photos;
}

void DecodePhotos(benchmark::State& state, bool fastPath) {
  rastello::RegisterCodecs();
  rastello::SetPngFastPathForTesting(fastPath);
  rastello::ImageTable table;
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (const Photo& photo : Photos()) {
      if (!table.DecodeImageMemory(1, photo.file)) state.SkipWithError("decode failed");
      if (rastello::LastPngDecodeWasFast() != fastPath) state.SkipWithError("wrong path");
      pixels += std::int64_t{photo.width} * photo.height;
      table.ReleaseImage(1);
    }
  }
  state.SetItemsProcessed(pixels);  // pixels per second
  rastello::SetPngFastPathForTesting(true);
}

void PngPhotosFastPath(benchmark::State& state) { DecodePhotos(state, true); }
void PngPhotosLibpng(benchmark::State& state) { DecodePhotos(state, false); }
BENCHMARK(PngPhotosFastPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngPhotosLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-photos") == 0) {
    int n = 1;
    for (const Photo& photo : Photos()) {
      std::ofstream(std::string(argv[2]) + "/photo" + (n < 10 ? "0" : "") + std::to_string(n) + ".png",
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(photo.file.data()), static_cast<std::streamsize>(photo.file.size()));
      ++n;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
