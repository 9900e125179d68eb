// The cost of turning photos upright and converting their colours: a batch
// of JPEG photos converted to JPEG through the row path of both front ends
// (load, prepare, write), once untagged and once with half of the photos
// carrying orientation 6 and a wide-gamut profile.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "core/codecs.h"

namespace {

namespace fs = std::filesystem;
using namespace rastello::testing;

constexpr int kPhotos = 8;
constexpr int kWidth = 2400, kHeight = 1600;

struct Batch {
  TempDir dir;
  std::vector<std::string> untagged, halfTagged;
};

// Photograph-like samples: smooth gradients with some fine detail.
Samples PhotoSamples(int seed) {
  Samples rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t noise = 12345u + static_cast<std::uint32_t>(seed);
  std::size_t i = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28);
      rgb[i++] = static_cast<std::uint8_t>((x * 255 / kWidth + n + seed * 20) & 0xFF);
      rgb[i++] = static_cast<std::uint8_t>((y * 255 / kHeight + n) & 0xFF);
      rgb[i++] = static_cast<std::uint8_t>(((x + y) * 128 / (kWidth + kHeight) + 60 + n) & 0xFF);
    }
  return rgb;
}

const Batch& Photos() {
  static Batch* batch = [] {
    auto* b = new Batch;
    fs::create_directories(b->dir.Path() / "out");
    std::vector<Bytes> segments = IccSegments(WideGamutProfile(), 1);
    segments.insert(segments.begin(), ExifSegment(ExifBlock(6)));
    for (int i = 0; i < kPhotos; ++i) {
      const Bytes jpeg = EncodeJpeg(kWidth, kHeight, 3, JCS_RGB, PhotoSamples(i), 90);
      b->untagged.push_back(b->dir.File("plain" + std::to_string(i) + ".jpg"));
      WriteBytes(b->untagged.back(), jpeg);
      b->halfTagged.push_back(b->dir.File("tagged" + std::to_string(i) + ".jpg"));
      WriteBytes(b->halfTagged.back(), i % 2 ? WithSegments(jpeg, segments) : jpeg);
    }
    return b;
  }();
  return *batch;
}

void Convert(benchmark::State& state, const std::vector<std::string>& sources, bool autoOrient) {
  rastello::RegisterCodecs();
  rastello::JobOptions options;
  options.format = rastello::OutputFormat::Jpeg;
  options.quality = 9;
  options.autoOrient = autoOrient;
  const std::string out = (Photos().dir.Path() / "out" / "photo.jpg").string();
  rastello::ImageTable table;
  for (auto _ : state) {
    for (const std::string& source : sources) {
      if (!rastello::LoadSource(table, source, nullptr) ||
          rastello::WriteOutput(table, options, source, out, nullptr) != rastello::JobOutcome::Converted)
        state.SkipWithError("conversion failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sources.size()));
}

void BM_Untagged(benchmark::State& state) { Convert(state, Photos().untagged, true); }
void BM_HalfTagged(benchmark::State& state) { Convert(state, Photos().halfTagged, true); }

BENCHMARK(BM_Untagged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfTagged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
