// The edits on their own, one core: crop, trim, pad, the interesting
// window (attention, entropy), a quarter turn, a watermark (one, and tiled)
// and sharpening, on PHOTO (a picture file, the first argument) or on a
// made-up 24 MP picture.
// bench/edits_compare.sh sets the whole conversion beside vips.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/image.h"
#include "core/orientation.h"
#include "core/overlay.h"
#include "core/picture_edits.h"
#include "core/sharpen.h"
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

// A 600 x 300 half-transparent logo, laid once in a corner or tiled over
// the whole picture (a copy of the photo each time, as the pipeline's own).
void Watermark(benchmark::State& state) {
  std::unique_ptr<Bitmap> logo = rastello::CreateBitmap(600, 300, 32);
  for (int y = 0; y < logo->height; ++y)
    for (int x = 0; x < logo->width; ++x) {
      std::uint8_t* p = logo->Row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 200;
      p[3] = (x / 20 + y / 20) % 2 ? 160 : 0;
    }
  const bool tiled = state.range(0) == 1;
  for (auto _ : state) {
    std::unique_ptr<Bitmap> copy = rastello::CropBitmap(*photo, {0, 0, photo->width, photo->height});
    if (!tiled) rastello::DrawOver(*copy, *logo, copy->width - 610, copy->height - 310, 0.5);
    for (int y = 10; tiled && y < copy->height; y += 310)
      for (int x = 10; x < copy->width; x += 610) rastello::DrawOver(*copy, *logo, x, y, 0.5);
    benchmark::DoNotOptimize(copy->data.get());
  }
}

void Sharpen(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<Bitmap> copy = rastello::CropBitmap(*photo, {0, 0, photo->width, photo->height});
    rastello::SharpenBitmap(*copy, 0.7, 0.6);
    benchmark::DoNotOptimize(copy->data.get());
  }
}

void CopyOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rastello::CropBitmap(*photo, {0, 0, photo->width, photo->height}));
}

BENCHMARK(Crop)->Unit(benchmark::kMillisecond);
BENCHMARK(Trim)->Unit(benchmark::kMillisecond);
BENCHMARK(Pad)->Unit(benchmark::kMillisecond);
BENCHMARK(Window)->Arg(0)->Arg(1)->ArgNames({"entropy"})->Unit(benchmark::kMillisecond);
BENCHMARK(QuarterTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(Watermark)->Arg(0)->Arg(1)->ArgNames({"tiled"})->Unit(benchmark::kMillisecond);
BENCHMARK(Sharpen)->Unit(benchmark::kMillisecond);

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
