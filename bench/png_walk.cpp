// The PNG fast path's zlib-rules walk alone, over the picture data of
// photos written as PNG (zlib level 6, adaptive filters), on one core.
//
//   BENCH_PHOTOS=DIR bench_png_walk     JPEG photos (or PNG files as they are)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image.h"
#include "formats/registration.h"
#include "readers/png_deflate_check.h"
#include "support/encoded_fixtures.h"

namespace {

namespace fs = std::filesystem;
using rastello::testing::Samples;

struct Stream {
  Samples deflate;  // raw deflate, the zlib header and checksum left off
  std::size_t inflated = 0;
};

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The joined IDAT data of a PNG file, and what it inflates to.
bool StreamOf(const Samples& png, Stream& out) {
  Samples zlib;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = Big32(&png[at]);
    if (length > png.size() - at - 12) return false;
    if (std::equal(&png[at + 4], &png[at + 8], "IDAT")) zlib.insert(zlib.end(), &png[at + 8], &png[at + 8] + length);
    at += 12 + length;
  }
  if (zlib.size() < 6) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<std::uint8_t> sink(1 << 20);
  z.next_in = zlib.data();
  z.avail_in = static_cast<uInt>(zlib.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    result = inflate(&z, Z_NO_FLUSH);
  }
  out.inflated = z.total_out;
  inflateEnd(&z);
  if (result != Z_STREAM_END) return false;
  out.deflate.assign(zlib.begin() + 2, zlib.end() - 4);
  return true;
}

const std::vector<Stream>& Streams() {
  static const std::vector<Stream> streams = [] {
    rastello::RegisterCodecs();
    const char* folder = std::getenv("BENCH_PHOTOS");
    const fs::path dir = folder && *folder ? folder : "/usr/share/backgrounds/mate/nature";
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
      if (entry.path().extension() == ".jpg" || entry.path().extension() == ".png") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<Stream> out;
    for (const fs::path& path : paths) {
      std::ifstream in(path, std::ios::binary);
      Samples file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (path.extension() != ".png") {
        rastello::ImageTable table;
        if (file.empty() || !table.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size()))) continue;
        const auto image = table.Find(1);
        if (!image || !image->bitmap) continue;
        const rastello::Bitmap& b = *image->bitmap;
        const int bytes = b.depth / 8;
        rastello::testing::PngFixture f;
        f.width = b.width;
        f.height = b.height;
        f.rows.reserve(static_cast<std::size_t>(b.width) * b.height * 3);
        for (int y = b.height - 1; y >= 0; --y) {
          const std::uint8_t* row = b.Row(y);
          for (int x = 0; x < b.width; ++x, row += bytes) f.rows.insert(f.rows.end(), {row[2], row[1], row[0]});
        }
        file = rastello::testing::EncodePng(f);
      }
      Stream stream;
      if (StreamOf(file, stream)) out.push_back(std::move(stream));
    }
    if (out.empty()) {
      std::fprintf(stderr, "bench_png_walk: no photos in %s (BENCH_PHOTOS)\n", dir.c_str());
      std::exit(1);
    }
    return out;
  }();
  return streams;
}

void PngZlibRulesWalk(benchmark::State& state) {
  Streams();  // made before the clock starts
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const Stream& s : Streams()) {
      if (!rastello::InflatesAsZlibDoes(rastello::ByteView(s.deflate.data(), s.deflate.size()), s.inflated))
        state.SkipWithError("walk refused a stream zlib takes");
      bytes += static_cast<std::int64_t>(s.inflated);
    }
  }
  state.SetBytesProcessed(bytes);  // inflated bytes
}
BENCHMARK(PngZlibRulesWalk)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
