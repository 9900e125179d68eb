// A 16-bit RGB photograph-like picture (4000 x 3000, 12 MP) as a PNG, through
// a whole conversion row to a 16-bit PNG on one core: the deep read, the
// steps between (nothing to do: no profile, upright), the deep write. The
// same picture at 8 bits through the same row beside it; and the 16-bit
// conversion to sRGB of a picture that size.
//
//   bench_deep_png                       the benchmarks
//   bench_deep_png --write-picture FILE  the 16-bit PNG, for deep_compare.sh
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "convert/prepare_picture.h"
#include "core/byte_sink.h"
#include "core/colour_profile.h"
#include "core/deep_picture.h"
#include "formats/registration.h"
#include "readers/load_picture.h"
#include "support/encoded_fixtures.h"

namespace {

using rastello::testing::Samples;

constexpr int kWidth = 4000, kHeight = 3000;

// Smooth gradients with fine noise, as a scan has: neither flat nor random.
Samples Picture(int bitDepth) {
  rastello::testing::PngFixture f;
  f.width = kWidth;
  f.height = kHeight;
  f.bitDepth = bitDepth;
  const int bytes = bitDepth / 8;
  f.rows.resize(static_cast<std::size_t>(kWidth) * kHeight * 3 * bytes);
  std::uint32_t noise = 1;
  std::size_t at = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1103515245 + 12345;
        const double v = 0.5 + 0.35 * std::sin(x * 0.002 * (c + 1) + y * 0.0013) * std::cos(y * 0.0021 - c);
        const int level = std::clamp(static_cast<int>(v * 65535) + static_cast<int>(noise >> 24) - 128, 0, 65535);
        if (bytes == 2) {
          f.rows[at++] = static_cast<std::uint8_t>(level >> 8);
          f.rows[at++] = static_cast<std::uint8_t>(level);
        } else {
          f.rows[at++] = static_cast<std::uint8_t>(level >> 8);
        }
      }
  return rastello::testing::EncodePng(f);
}

void Row(benchmark::State& state, int bitDepth) {
  rastello::RegisterCodecs();
  const Samples file = Picture(bitDepth);
  rastello::JobOptions options;
  options.format = rastello::OutputFormat::Png;
  options.depth = 24;
  std::size_t written = 0;
  for (auto _ : state) {
    rastello::ImageTable table;
    const rastello::DeepSamplesScope deep(rastello::KeepsDeepSamples(options));
    if (!table.DecodeImageMemory(rastello::kWorkingImage, file.data(), static_cast<std::int64_t>(file.size())) ||
        !rastello::PrepareWorkingImage(table, options, "", nullptr)) {
      state.SkipWithError("load failed");
      return;
    }
    rastello::MemorySink sink;
    rastello::EncodeSettings settings;
    if (!table.EncodeImage(rastello::kWorkingImage, rastello::kIdPng, settings, sink)) {
      state.SkipWithError("write failed");
      return;
    }
    written = sink.Take().size();
  }
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  state.counters["output_MB"] = static_cast<double>(written) / 1e6;
}

void DeepPngToDeepPng(benchmark::State& state) { Row(state, 16); }
void EightBitPngToPng(benchmark::State& state) { Row(state, 8); }

// The same 12 MP at 16 bits from a wide-gamut matrix-shaper profile to sRGB.
void DeepToSrgb(benchmark::State& state) {
  const rastello::testing::Bytes profile = rastello::testing::WideGamutProfile();
  std::unique_ptr<rastello::DeepPicture> deep = rastello::CreateDeepPicture(kWidth, kHeight, 3);
  std::uint32_t v = 1;
  for (int y = 0; y < kHeight; ++y)
    for (std::int64_t i = 0; i < deep->RowSamples(); ++i) deep->Row(y)[i] = static_cast<std::uint16_t>((v = v * 1103515245 + 12345) >> 16);
  for (auto _ : state)
    if (!rastello::ConvertDeepToSrgb(*deep, profile)) state.SkipWithError("no transform");
}

}  // namespace

BENCHMARK(DeepToSrgb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DeepPngToDeepPng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(EightBitPngToPng)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-picture") == 0) {
    const Samples file = Picture(16);
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<std::streamsize>(file.size()));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
