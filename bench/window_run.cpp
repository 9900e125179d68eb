// The window's run without the window: ConversionJob over 48 photo-like
// pictures (2 MP each) to JPEG, one row after another against all cores
// ("Use all cores"). The observer does nothing, as the window's own
// marshalling costs next to nothing beside the pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion_job.h"
#include "core/codec_threads.h"
#include "formats/registration.h"
#include "core/image.h"
#include "readers/load_picture.h"
#include "writers/pnm.h"

namespace {

namespace fs = std::filesystem;

struct Photos {
  fs::path folder;
  std::vector<std::string> paths;
};

// 48 PPMs of 1732 x 1155 with smooth fields and grain, written once.
const Photos& BenchPhotos() {
  static const Photos photos = [] {
    rastello::KeepPixelMemoryForReuse();  // as the programs do
    rastello::RegisterCodecs();
    Photos p;
    p.folder = fs::temp_directory_path() / "rastello-bench-window";
    fs::remove_all(p.folder);
    fs::create_directories(p.folder / "out");
    rastello::ImageTable table;
    for (int i = 0; i < 48; ++i) {
      table.NewImage(1, 1732, 1155, 24, 0);
      std::optional<rastello::DrawingContext> dc = table.StartDrawing(1);
      std::uint32_t seed = static_cast<std::uint32_t>(i) * 7919u + 1;
      for (int y = 0; y < 1155; ++y) {
        std::uint8_t* row = dc->Address() + static_cast<std::int64_t>(y) * dc->Pitch();
        for (int x = 0; x < 1732; ++x) {
          seed = seed * 1103515245 + 12345;
          const int grain = static_cast<int>(seed >> 28);
          row[3 * x] = static_cast<std::uint8_t>(x / 9 + i * 5 + grain);
          row[3 * x + 1] = static_cast<std::uint8_t>(y / 6 + grain);
          row[3 * x + 2] = static_cast<std::uint8_t>((x + y) / 14 + grain);
        }
      }
      p.paths.push_back((p.folder / ("photo" + std::to_string(i) + ".ppm")).string());
      rastello::WritePnm(table, p.paths.back(), 0);
    }
    return p;
  }();
  return photos;
}

class Rows : public rastello::JobObserver {
 public:
  explicit Rows(const std::vector<std::string>& paths) : paths_(paths) {}
  std::int64_t RowCount() override { return static_cast<std::int64_t>(paths_.size()); }
  std::string RowPath(std::int64_t row) override { return paths_[static_cast<std::size_t>(row)]; }

 private:
  const std::vector<std::string>& paths_;
};

void WindowRunToJpeg(benchmark::State& state) {
  const Photos& photos = BenchPhotos();
  rastello::JobOptions options;
  options.format = rastello::OutputFormat::Jpeg;
  options.quality = 9;
  options.depth = 24;
  options.destination = (photos.folder / "out").string() + "/";
  options.workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    fs::remove_all(photos.folder / "out");
    fs::create_directories(photos.folder / "out");
    rastello::ImageTable table;
    Rows rows(photos.paths);
    rastello::ConversionJob job(table, rows, options);
    job.Run();
    if (job.loadFailures + job.saveFailures != 0) state.SkipWithError("a row failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(photos.paths.size()));
}
BENCHMARK(WindowRunToJpeg)
    ->Arg(1)
    ->Arg(rastello::UsableCores())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
