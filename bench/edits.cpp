// The geometric edits on their own, one core: crop, trim, pad, the
// interesting window (attention, entropy) and a quarter turn, on PHOTO (a
// picture file, the first argument) or on a made-up 24 MP picture.
// bench/edits_compare.sh sets the whole conversion beside vips.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/image.h"
#include "core/orientation.h"
#include "core/picture_edits.h"
#include "formats/registration.h"
#include "readers/load_picture.h"

namespace {

using rastello::Bitmap;

std::shared_ptr<const Bitmap> photo;

std::shared_ptr<const Bitmap> MadeUp() {
  std::shared_ptr<Bitmap> b = rastello::CreateBitmap(6000, 4000, 24);
  std::mt19937 noise(1);
  for (int y = 0; y < b->height; ++y) {
    std::uint8_t* row = b->Row(y);
    for (int x = 0; x < b->width * 3; ++x)
      row[x] = static_cast<std::uint8_t>((x / 3 + y) / 40 % 2 ? 200 : noise() % 256);
  }
  return b;
}

void Crop(benchmark::State& state) {
  const rastello::PixelBox box{photo->width / 4, photo->height / 4, photo->width / 2, photo->height / 2};
  for (auto _ : state) benchmark::DoNotOptimize(rastello::CropBitmap(*photo, box));
}

void Trim(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rastello::TrimmedBox(*photo, 8));
}

void Pad(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(rastello::PadBitmap(*photo, photo->width + 200, photo->height + 200, 100, 100,
                                                 rastello::Rgb(255, 255, 255), false));
}

void Window(benchmark::State& state) {
  const auto measure = state.range(0) == 0 ? rastello::InterestMeasure::Attention : rastello::InterestMeasure::Entropy;
  const int side = std::min(photo->width, photo->height);
  for (auto _ : state) benchmark::DoNotOptimize(rastello::InterestingWindow(*photo, side, side, measure));
}

void QuarterTurn(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rastello::OrientBitmap(*photo, 6));
}

BENCHMARK(Crop)->Unit(benchmark::kMillisecond);
BENCHMARK(Trim)->Unit(benchmark::kMillisecond);
BENCHMARK(Pad)->Unit(benchmark::kMillisecond);
BENCHMARK(Window)->Arg(0)->Arg(1)->ArgNames({"entropy"})->Unit(benchmark::kMillisecond);
BENCHMARK(QuarterTurn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  rastello::RegisterCodecs();
  benchmark::Initialize(&argc, argv);
  rastello::ImageTable table;
  if (argc > 1 && rastello::LoadPicture(table, argv[1]) != 0) photo = table.Find(1)->bitmap;
  if (!photo) photo = MadeUp();
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
