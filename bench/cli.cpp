// Files per second for the command line's batch: 200 small PPM -> PPM
// conversions with 1 and N workers.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "convert/batch.h"
#include "core/codec_threads.h"
#include "formats/registration.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using rastello::testing::Bytes;

constexpr int kFiles = 200;

// One folder of sources for the whole run.
const std::vector<std::string>& Sources() {
  static rastello::testing::TempDir* dir = new rastello::testing::TempDir;
  static std::vector<std::string> sources = [] {
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
      const std::string header = "P6 64 48 255 ";
      Bytes bytes(header.begin(), header.end());
      for (int k = 0; k < 64 * 48 * 3; ++k) bytes.push_back(static_cast<std::uint8_t>(k * 7 + i));
      std::string name = std::to_string(i);
      name += ".ppm";
      paths.push_back(dir->File(name));
      rastello::testing::WriteBytes(paths.back(), bytes);
    }
    fs::create_directories(dir->Path() / "out");
    return paths;
  }();
  return sources;
}

void BM_PpmToPpm(benchmark::State& state) {
  rastello::RegisterCodecs();
  const std::vector<std::string>& sources = Sources();
  const fs::path out = fs::path(sources.front()).parent_path() / "out";
  rastello::JobOptions options;
  options.format = rastello::OutputFormat::Ppm;
  options.destination = out.string() + "/";
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    const rastello::JobCounts counts =
        rastello::ConvertBatch(sources, options, static_cast<int>(state.range(0)), stop, nullptr);
    if (counts.processed != kFiles || counts.saveFailures != 0) state.SkipWithError("conversion failed");
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void WorkerCounts(benchmark::internal::Benchmark* b) {
  const int cores = rastello::UsableCores();
  for (int n = 1; n < cores && n <= 8; n *= 2) b->Arg(n);
  b->Arg(cores);
}

BENCHMARK(BM_PpmToPpm)->Apply(WorkerCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
