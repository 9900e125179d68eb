// Resizing with the engine's Lanczos-3 (ResizeBitmap), one core, and the
// pieces bench/resize_compare.sh needs to set it beside vips:
//
//   bench_resize --reference IN W H OUT   exact double-precision Lanczos-3
//   bench_resize --ours IN W H OUT        the engine's resize
//   bench_resize --psnr A B               PSNR of B against A, in dB
//   bench_resize [benchmark flags]        timing on PHOTO (a picture file),
//                                         or on a made-up 12 MP picture
//
// Pictures are read by the engine's readers and written as PPM.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "formats/registration.h"
#include "core/image.h"
#include "core/resize.h"
#include "readers/load_picture.h"
#include "writers/pnm.h"

namespace {

using rastello::Bitmap;

std::shared_ptr<const Bitmap> Load(rastello::ImageTable& table, const char* path) {
  if (rastello::LoadPicture(table, path) == 0) return nullptr;
  std::shared_ptr<const rastello::Image> image = table.Find(1);
  return image ? image->bitmap : nullptr;
}

bool Save(const Bitmap& b, const char* path) {
  rastello::ImageTable table;
  if (!table.NewImage(1, b.width, b.height, b.depth, 0)) return false;
  auto dc = table.StartDrawing(1);
  std::memcpy(dc->Address(), b.data.get(), b.ByteSize());
  return rastello::WritePnm(table, path, 0) != 0;
}

double Lanczos3(double x) {
  x = std::abs(x);
  if (x >= 3) return 0;
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One axis: out[i] = sum of w(i, j) in[j], samples beyond the edge repeating
// the edge one, weights normalised; computed directly in double precision.
std::vector<double> Axis(const std::vector<double>& in, int n, int stride, int count, int out, int outStride,
                         int lines, int lineStride, int outLineStride) {
  std::vector<double> result(static_cast<std::size_t>(lines) * outLineStride);
  const double ratio = double(n) / out, scale = std::max(ratio, 1.0), support = 3 * scale;
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * ratio;
    std::vector<std::pair<int, double>> taps;
    double sum = 0;
    for (int j = static_cast<int>(std::floor(centre - support)); j <= static_cast<int>(std::ceil(centre + support)); ++j) {
      const double w = Lanczos3((j + 0.5 - centre) / scale);
      if (w == 0) continue;
      taps.emplace_back(std::clamp(j, 0, n - 1), w);
      sum += w;
    }
    for (int line = 0; line < lines; ++line)
      for (int c = 0; c < count; ++c) {
        double v = 0;
        for (const auto& [j, w] : taps) v += w * in[static_cast<std::size_t>(line) * lineStride + j * stride + c];
        result[static_cast<std::size_t>(line) * outLineStride + i * outStride + c] = v / sum;
      }
  }
  return result;
}

std::unique_ptr<Bitmap> Reference(const Bitmap& src, int width, int height) {
  const int bytes = src.depth / 8;
  std::vector<double> in(static_cast<std::size_t>(src.width) * src.height * 3);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      for (int c = 0; c < 3; ++c) in[(static_cast<std::size_t>(y) * src.width + x) * 3 + c] = src.Row(y)[x * bytes + c];
  // Across each row, then down each column.
  const std::vector<double> across = Axis(in, src.width, 3, 3, width, 3, src.height, src.width * 3, width * 3);
  const std::vector<double> down = Axis(across, src.height, width * 3, width * 3, height, width * 3, 1, 0, height * width * 3);
  auto out = rastello::CreateBitmap(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        out->Row(y)[x * 3 + c] = static_cast<std::uint8_t>(
            std::clamp(std::lround(down[(static_cast<std::size_t>(y) * width + x) * 3 + c]), 0L, 255L));
  return out;
}

double Psnr(const Bitmap& a, const Bitmap& b) {
  double squares = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width * 3; ++x) {
      const double d = double(a.Row(y)[x / 3 * (a.depth / 8) + x % 3]) - b.Row(y)[x / 3 * (b.depth / 8) + x % 3];
      squares += d * d;
    }
  const double mse = squares / (3.0 * a.width * a.height);
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

const Bitmap& BenchPicture() {
  static rastello::ImageTable table;
  static std::shared_ptr<const Bitmap> picture = [] {
    if (const char* photo = std::getenv("PHOTO")) return Load(table, photo);
    std::shared_ptr<Bitmap> made = rastello::CreateBitmap(4000, 3000, 24);
    std::uint32_t seed = 7;
    for (int y = 0; y < made->height; ++y)
      for (int x = 0; x < made->width; ++x) {
        seed = seed * 1103515245 + 12345;
        const int noise = static_cast<int>(seed >> 28);
        std::uint8_t* p = made->Row(y) + x * 3;
        p[0] = static_cast<std::uint8_t>((x / 16 + noise) & 0xFF);
        p[1] = static_cast<std::uint8_t>((y / 12 + noise) & 0xFF);
        p[2] = static_cast<std::uint8_t>(((x + y) / 28 + noise) & 0xFF);
      }
    return std::shared_ptr<const Bitmap>(made);
  }();
  return *picture;
}

// Factor as numerator / denominator of the benchmark's arguments.
void Resize(benchmark::State& state) {
  const Bitmap& src = BenchPicture();
  const double factor = double(state.range(0)) / double(state.range(1));
  const int width = static_cast<int>(std::lround(src.width * factor));
  const int height = static_cast<int>(std::lround(src.height * factor));
  for (auto _ : state) {
    auto out = rastello::ResizeBitmap(src, width, height);
    if (!out) state.SkipWithError("resize failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.counters["MP/s"] = benchmark::Counter(double(src.width) * src.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Resize)->Args({1, 2})->Args({1, 3})->Args({37, 100})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  rastello::RegisterCodecs();
  const bool reference = argc == 6 && std::strcmp(argv[1], "--reference") == 0;
  if (reference || (argc == 6 && std::strcmp(argv[1], "--ours") == 0)) {
    rastello::ImageTable table;
    const auto src = Load(table, argv[2]);
    if (!src) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const auto out = reference ? Reference(*src, w, h) : rastello::ResizeBitmap(*src, w, h);
    return out && Save(*out, argv[5]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--psnr") == 0) {
    rastello::ImageTable ta, tb;
    const auto a = Load(ta, argv[2]), b = Load(tb, argv[3]);
    if (!a || !b || a->width != b->width || a->height != b->height)
      return std::fprintf(stderr, "cannot compare %s and %s\n", argv[2], argv[3]), 1;
    std::printf("%.2f\n", Psnr(*a, *b));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
