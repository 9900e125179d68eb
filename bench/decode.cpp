// Decoding 12-megapixel PNG and JPEG files through DecodeImageMemory against
// each library's own minimal decode loop, in the same binary.
#include <benchmark/benchmark.h>

#include <memory>

#include "formats/registration.h"
#include "support/encoded_fixtures.h"
#include "core/image.h"

namespace {

using rastello::testing::Samples;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients with a little noise: compresses like a photograph would.
Samples Photo() {
  Samples rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t seed = 7;
  std::size_t i = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245 + 12345;
      const int noise = static_cast<int>(seed >> 28);
      rgb[i++] = static_cast<std::uint8_t>((x / 16 + noise) & 0xFF);
      rgb[i++] = static_cast<std::uint8_t>((y / 12 + noise) & 0xFF);
      rgb[i++] = static_cast<std::uint8_t>(((x + y) / 28 + noise) & 0xFF);
    }
  return rgb;
}

const Samples& PngFile() {
  static const Samples file = rastello::testing::EncodePng(
      {.width = kWidth, .height = kHeight, .rows = Photo(), .compression = 6});
  return file;
}

const Samples& JpegFile() {
  static const Samples file = rastello::testing::EncodeJpeg(kWidth, kHeight, 3, JCS_RGB, Photo(), 90);
  return file;
}

void Engine(benchmark::State& state, const Samples& file) {
  rastello::RegisterCodecs();
  rastello::ImageTable table;
  for (auto _ : state) {
    if (!table.DecodeImageMemory(1, file)) state.SkipWithError("decode failed");
    table.ReleaseImage(1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

struct PngSource {
  const Samples* file;
  std::size_t position;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  std::memcpy(out, s->file->data() + s->position, n);
  s->position += n;
}

// What a program using libpng alone would write: header, BGR, rows.
void PngLibraryAlone(benchmark::State& state) {
  const Samples& file = PngFile();
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSource source{&file, 0};
    png_set_read_fn(png, &source, PngRead);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const std::size_t pitch = png_get_rowbytes(png, info);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[pitch * kHeight]);
    for (int y = 0; y < kHeight; ++y) png_read_row(png, pixels.get() + (kHeight - 1 - y) * pitch, nullptr);
    benchmark::DoNotOptimize(pixels.get());
    png_destroy_read_struct(&png, &info, nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void JpegLibraryAlone(benchmark::State& state) {
  const Samples& file = JpegFile();
  for (auto _ : state) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    const std::size_t pitch = (static_cast<std::size_t>(info.output_width) * 3 + 3) / 4 * 4;
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[pitch * info.output_height]);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = pixels.get() + (info.output_height - 1 - info.output_scanline) * pitch;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void PngThroughEngine(benchmark::State& state) { Engine(state, PngFile()); }
void JpegThroughEngine(benchmark::State& state) { Engine(state, JpegFile()); }

}  // namespace

BENCHMARK(PngLibraryAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(PngThroughEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegLibraryAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegThroughEngine)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
