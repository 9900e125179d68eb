// Decoding twelve photographs as PNG through the reader, once on its fast
// path and once on its libpng path (same pixels), on one core. The photos
// are Debian's mate-backgrounds nature pictures (1.3 to 4.9 megapixels,
// JPEG), decoded once and written by libpng as a camera tool would: zlib
// level 6, adaptive filters.
//
//   bench_png_photos                      the benchmarks
//   bench_png_photos --write-photos DIR   the twelve files, for the batch comparison
//   BENCH_PHOTOS=DIR                      other photos (JPEG, or PNG taken as they are)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "readers/png.h"
#include "readers/png_unfilter.h"
#include "formats/registration.h"
#include "support/encoded_fixtures.h"
#include "core/image.h"

namespace {

namespace fs = std::filesystem;
using rastello::testing::Samples;

struct Photo {
  std::string name;
  int width, height;
  Samples file;
};

std::string PhotoFolder() {
  const char* folder = std::getenv("BENCH_PHOTOS");
  return folder && *folder ? folder : "/usr/share/backgrounds/mate/nature";
}

// The photo as a PNG: a PNG file as it is, a JPEG's pixels as RGB rows.
bool PngOfPhoto(const fs::path& path, Photo& photo) {
  std::ifstream in(path, std::ios::binary);
  Samples file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rastello::ImageTable table;
  if (file.empty() || !table.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size()))) return false;
  const auto image = table.Find(1);
  if (!image || !image->bitmap) return false;
  const rastello::Bitmap& b = *image->bitmap;
  if (path.extension() == ".png") {
    photo = {path.stem().string(), b.width, b.height, std::move(file)};
    return true;
  }
  const int bytes = b.depth / 8;
  rastello::testing::PngFixture f;
  f.width = b.width;
  f.height = b.height;
  f.rows.reserve(static_cast<std::size_t>(b.width) * b.height * 3);
  for (int y = b.height - 1; y >= 0; --y) {
    const std::uint8_t* row = b.Row(y);
    for (int x = 0; x < b.width; ++x, row += bytes) f.rows.insert(f.rows.end(), {row[2], row[1], row[0]});
  }
  photo = {path.stem().string(), b.width, b.height, rastello::testing::EncodePng(f)};
  return true;
}

const std::vector<Photo>& Photos() {
  static const std::vector<Photo> photos = [] {
    rastello::RegisterCodecs();
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PhotoFolder(), error))
      if (entry.path().extension() == ".jpg" || entry.path().extension() == ".png") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<Photo> out;
    for (const fs::path& path : paths) {
      Photo photo;
      if (PngOfPhoto(path, photo)) out.push_back(std::move(photo));
    }
    if (out.empty()) {
      std::fprintf(stderr, "bench_png_photos: no JPEG photos in %s (Debian's mate-backgrounds, or BENCH_PHOTOS)\n",
                   PhotoFolder().c_str());
      std::exit(1);
    }
    return out;
  }();
  return photos;
}

void DecodePhotos(benchmark::State& state, bool fastPath) {
  rastello::RegisterCodecs();
  rastello::SetPngFastPathForTesting(fastPath);
  Photos();  // made before the clock starts
  rastello::ImageTable table;
  std::int64_t pixels = 0, bytes = 0;
  for (auto _ : state) {
    for (const Photo& photo : Photos()) {
      if (!table.DecodeImageMemory(1, photo.file.data(), static_cast<std::int64_t>(photo.file.size())))
        state.SkipWithError("decode failed");
      if (rastello::LastPngDecodeWasFast() != fastPath) state.SkipWithError("wrong path");
      pixels += std::int64_t{photo.width} * photo.height;
      bytes += static_cast<std::int64_t>(photo.file.size());
      table.ReleaseImage(1);
    }
  }
  state.SetItemsProcessed(pixels);  // pixels per second
  state.SetBytesProcessed(bytes);   // of PNG files
  state.counters["vector"] = rastello::PngUnfilterIsVector() ? 1 : 0;
  rastello::SetPngFastPathForTesting(true);
}

void PngPhotosFastPath(benchmark::State& state) { DecodePhotos(state, true); }
void PngPhotosLibpng(benchmark::State& state) { DecodePhotos(state, false); }
BENCHMARK(PngPhotosFastPath)->Unit(benchmark::kMillisecond);
BENCHMARK(PngPhotosLibpng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-photos") == 0) {
    for (const Photo& photo : Photos())
      std::ofstream(fs::path(argv[2]) / (photo.name + ".png"), std::ios::binary)
          .write(reinterpret_cast<const char*>(photo.file.data()), static_cast<std::streamsize>(photo.file.size()));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
