// The preview's update after a change of settings, one core: a 12 MP JPEG
// photo (PHOTO, the first argument, or a made one) converted into memory
// at the window's JPEG quality 8 and decoded back. The source side is kept
// between changes and not counted. Aim: within 0.5 s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "convert/job_options.h"
#include "convert/output_bytes.h"
#include "core/image.h"
#include "formats/registration.h"
#include "readers/load_picture.h"
#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace rastello::testing;

std::string source;

Samples PhotoSamples(int width, int height) {
  Samples rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t noise = 12345u;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28);
      rgb[i++] = static_cast<std::uint8_t>((x * 255 / width + n) & 0xFF);
      rgb[i++] = static_cast<std::uint8_t>((y * 255 / height + n) & 0xFF);
      rgb[i++] = static_cast<std::uint8_t>(((x + y) * 128 / (width + height) + 60 + n) & 0xFF);
    }
  return rgb;
}

void Update(benchmark::State& state) {
  rastello::JobOptions options;
  options.format = rastello::OutputFormat::Jpeg;
  options.quality = static_cast<int>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const rastello::OutputBytes output = rastello::RenderOutputBytes(source, options);
    rastello::ImageTable table;
    if (!output.made || table.DecodeImageMemory(1, rastello::ByteView(output.bytes.data(), output.bytes.size())) == 0) {
      state.SkipWithError("no preview");
      return;
    }
    bytes = output.bytes.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(Update)->Arg(8)->ArgNames({"quality"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  rastello::RegisterCodecs();
  benchmark::Initialize(&argc, argv);
  TempDir dir;
  source = argc > 1 ? argv[1] : dir.File("photo.jpg");
  if (argc <= 1) WriteBytes(source, EncodeJpeg(4000, 3000, 3, JCS_RGB, PhotoSamples(4000, 3000), 90));
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
