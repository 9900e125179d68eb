// --target-quality against one fixed quality: a batch of photos written by
// the distance search, and the same batch at the lowest single quality of
// the library's scale that keeps every photo within the same distance (the
// best a user with -q alone could do). Time per file, and bytes of both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "convert/conversion_job.h"
#include "convert/prepare_picture.h"
#include "convert/resize_request.h"
#include "convert/target_size.h"
#include "convert/visual_target.h"
#include "core/codec.h"
#include "formats/registration.h"
#include "readers/load_picture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace rastello;
using Clock = std::chrono::steady_clock;

// BENCH_PHOTOS=DIR, else Debian's mate-backgrounds nature pictures, each
// brought to 1280 pixels wide as a web batch would be.
struct Photo {
  std::string path;
  std::unique_ptr<ImageTable> table;
};

std::vector<Photo>& Photos() {
  static std::vector<Photo> photos = [] {
    const char* dir = std::getenv("BENCH_PHOTOS");
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(dir ? dir : "/usr/share/backgrounds/mate/nature"))
      if (entry.path().extension() == ".jpg") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<Photo> loaded;
    for (const std::string& path : paths) {
      Photo photo{path, std::make_unique<ImageTable>()};
      JobOptions options;
      options.resize = *ParseResizeSpec("1280");
      if (LoadSource(*photo.table, path, nullptr) && PrepareWorkingImage(*photo.table, options, path, nullptr))
        loaded.push_back(std::move(photo));
    }
    return loaded;
  }();
  return photos;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void TargetQuality(benchmark::State& state, OutputFormat format, double distance) {
  std::vector<Photo>& photos = Photos();
  if (photos.empty()) {
    state.SkipWithError("no photos");
    return;
  }
  testing::TempDir dir;
  JobOptions options;
  options.format = format;
  options.targetDistance = distance;
  const std::uint32_t encoderId = FormatInfo(format).encoderId;
  const QualityScale scale = *QualityScaleFor(format);
  for (auto _ : state) {
    double searchMs = 0, fixedMs = 0;
    std::int64_t searchBytes = 0, fixedBytes = 0;
    int fixed = scale.lowest;
    for (Photo& photo : photos) {
      TargetReached reached;
      const auto started = Clock::now();
      WriteOutput(*photo.table, options, photo.path, dir.File("out"), nullptr, nullptr, 1, nullptr, &reached);
      searchMs += Ms(Clock::now() - started);
      searchBytes += reached.bytes;
      fixed = std::max(fixed, reached.quality);
    }
    // The lowest one quality that keeps them all within the distance.
    for (;; ++fixed) {
      fixedMs = 0;
      fixedBytes = 0;
      bool all = true;
      for (Photo& photo : photos) {
        const std::shared_ptr<const Image> image = photo.table->Find(kWorkingImage);
        MemorySink sink;
        EncodeRequest request{.pixels = image->bitmap->View(), .settings = EncodeSettingsFor(options),
                              .facts = &image->facts, .sink = sink};
        request.settings.libraryQuality = fixed;
        const auto started = Clock::now();
        EncodeImage(encoderId, request);
        fixedMs += Ms(Clock::now() - started);
        const std::vector<std::uint8_t> bytes = sink.Take();
        fixedBytes += static_cast<std::int64_t>(bytes.size());
        const auto measure = VisualMeasure::Make(image->bitmap->View(), 1);
        all = all && measure && measure->DistanceOfFile(bytes).value_or(1e9) <= distance;
      }
      if (all || fixed >= scale.highest) break;
    }
    const auto n = static_cast<double>(photos.size());
    state.counters["search_ms_per_file"] = searchMs / n;
    state.counters["fixed_ms_per_file"] = fixedMs / n;
    state.counters["search_kb"] = static_cast<double>(searchBytes) / 1024;
    state.counters["fixed_kb"] = static_cast<double>(fixedBytes) / 1024;
    state.counters["fixed_quality"] = fixed;
    state.counters["bytes_vs_fixed"] = static_cast<double>(searchBytes) / static_cast<double>(fixedBytes);
  }
}

}  // namespace

// Registered here, after every static table of the engine is made.
int main(int argc, char** argv) {
  RegisterCodecs();
  for (const double distance : {1.0, 2.0})
    for (const OutputFormat format : {OutputFormat::Jpeg, OutputFormat::Webp, OutputFormat::Avif, OutputFormat::Jxl})
      benchmark::RegisterBenchmark(
          (std::string("TargetQuality/") + std::string(FormatInfo(format).shortName) + "/d" +
           VisualDistanceText(distance))
              .c_str(),
          TargetQuality, format, distance)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
