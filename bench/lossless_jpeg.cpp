// A JPEG turned a quarter without re-encoding, one core: the whole row as
// the command line runs it (read, check, move the blocks, write) beside
// the library's transform alone on the same bytes, which is what jpegtran
// does. bench/lossless_jpeg_compare.sh sets the program beside jpegtran.
// PHOTO (the first argument) is a JPEG whose sides are whole 16-pixel
// blocks; without one, a made-up 24 MP photo.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "convert/conversion_job.h"
#include "core/file_io.h"
#include "core/safe_output.h"
#include "formats/registration.h"
#include "support/encoded_fixtures.h"

namespace {

namespace fs = std::filesystem;
std::string source;
fs::path folder;

std::vector<std::uint8_t> MadeUp() {
  const int w = 6000, h = 4000;
  rastello::testing::Samples rgb(static_cast<std::size_t>(w) * h * 3);
  std::mt19937 noise(1);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i / 3 % w) / 7 + noise() % 64);
  return rastello::testing::EncodeJpeg(w, h, 3, JCS_RGB, rgb, 90);
}

class Naming final : public rastello::RowNaming {
 public:
  std::string EarlierOutput(std::int64_t, const std::string&, const rastello::OutputStem&) override { return {}; }
  void InTurn(std::int64_t, const std::function<void(rastello::RunNames&)>& naming) override { naming(names); }
  rastello::RunNames names;
};

void OurRotate(benchmark::State& state) {
  rastello::JobOptions options;
  options.format = rastello::OutputFormat::Jpeg;
  options.edits.rotate = 90;
  options.losslessOnly = true;
  options.destination = (folder / "ours").string() + "/";
  fs::create_directories(folder / "ours");
  rastello::ImageTable table;
  for (auto _ : state) {
    rastello::RowRequest request;
    request.source = source;
    request.destination = options.destination;
    Naming naming;
    const rastello::RowResult result = rastello::ConvertRow(table, options, request, naming);
    if (!result.lossless.value_or(false)) state.SkipWithError(("not lossless: " + result.reason).c_str());
  }
}

void LibraryRotate(benchmark::State& state) {
  const std::string out = (folder / "library.jpg").string();
  for (auto _ : state) {
    const std::optional<std::vector<std::uint8_t>> file = rastello::ReadWholeFile(source);
    tjhandle handle = tjInitTransform();
    tjtransform transform{};
    transform.op = TJXOP_ROT90;
    transform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE;
    unsigned char* turned = nullptr;
    unsigned long size = 0;
    if (!file || tjTransform(handle, file->data(), file->size(), 1, &turned, &size, &transform, 0) != 0)
      state.SkipWithError("the transform failed");
    else
      rastello::WriteFileSafely(out, turned, size);
    tjFree(turned);
    tjDestroy(handle);
  }
}

BENCHMARK(OurRotate)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryRotate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  rastello::RegisterCodecs();
  folder = fs::temp_directory_path() / "rastello_bench_lossless";
  fs::create_directories(folder);
  if (argc > 1) {
    source = argv[1];
  } else {
    source = (folder / "made_up.jpg").string();
    const std::vector<std::uint8_t> photo = MadeUp();
    rastello::WriteFileSafely(source, photo.data(), photo.size());
  }
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(folder);
  return 0;
}
