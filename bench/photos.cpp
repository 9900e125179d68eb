// The cost of turning photos upright and converting their colours: a batch
// of JPEG photos converted to JPEG through the row path of both front ends
// (load, prepare, write), once untagged and once with half of the photos
// carrying orientation 6 and a wide-gamut profile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "convert/prepare_picture.h"
#include "formats/registration.h"
#include "core/colour_profile.h"
#include "core/image.h"
#include "core/orientation.h"

namespace {

namespace fs = std::filesystem;
using namespace rastello::testing;

constexpr int kPhotos = 8;
constexpr int kWidth = 2400, kHeight = 1600;

struct Batch {
  TempDir dir;
  std::vector<std::string> untagged, halfTagged;
};

// BENCH_PHOTOS=DIR: the JPEGs there as they are (the other benches' batch
// is Debian's mate-backgrounds nature pictures) instead of the made ones.
std::vector<fs::path> RealPhotos() {
  std::vector<fs::path> found;
  const char* dir = std::getenv("BENCH_PHOTOS");
  if (!dir) return found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".jpg") found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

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
    rastello::KeepPixelMemoryForReuse();  // as the programs do
    auto* b = new Batch;
    fs::create_directories(b->dir.Path() / "out");
    std::vector<Bytes> segments = IccSegments(WideGamutProfile(), 1);
    segments.insert(segments.begin(), ExifSegment(ExifBlock(6)));
    const std::vector<fs::path> real = RealPhotos();
    const int count = real.empty() ? kPhotos : static_cast<int>(real.size());
    for (int i = 0; i < count; ++i) {
      const Bytes jpeg = real.empty() ? EncodeJpeg(kWidth, kHeight, 3, JCS_RGB, PhotoSamples(i), 90)
                                      : ReadBytes(real[static_cast<std::size_t>(i)].string());
      b->untagged.push_back(b->dir.File("plain" + std::to_string(i) + ".jpg"));
      WriteBytes(b->untagged.back(), jpeg);
      b->halfTagged.push_back(b->dir.File("tagged" + std::to_string(i) + ".jpg"));
      WriteBytes(b->halfTagged.back(), i % 2 ? WithSegments(jpeg, segments) : jpeg);
    }
    return b;
  }();
  return *batch;
}

// Converts the batch once; answers how many outputs came out turned.
int ConvertBatch(const std::vector<std::string>& sources) {
  rastello::RegisterCodecs();
  rastello::JobOptions options;
  options.format = rastello::OutputFormat::Jpeg;
  options.quality = 9;
  const std::string out = (Photos().dir.Path() / "out" / "photo.jpg").string();
  rastello::ImageTable table;
  int turned = 0;
  for (const std::string& source : sources) {
    if (!rastello::LoadSource(table, source, nullptr)) return -1;
    const auto stored = rastello::WorkingImageSize(table);
    if (!rastello::PrepareWorkingImage(table, options, source, nullptr) ||
        rastello::WriteOutput(table, options, source, out, nullptr) != rastello::JobOutcome::Converted)
      return -1;
    const auto size = rastello::WorkingImageSize(table);
    if (stored && size && size->width == stored->height && size->width != size->height) ++turned;
  }
  return turned;
}

// Converts the batch once; false unless exactly its tagged half came out turned.
bool ConvertedAsTagged(const std::vector<std::string>& sources) {
  const int tagged = &sources == &Photos().halfTagged ? static_cast<int>(sources.size()) / 2 : 0;
  return ConvertBatch(sources) == tagged;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void Convert(benchmark::State& state, const std::vector<std::string>& sources) {
  for (auto _ : state)
    if (!ConvertedAsTagged(sources)) state.SkipWithError("the batch was not converted as tagged");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sources.size()));
}

void BM_Untagged(benchmark::State& state) { Convert(state, Photos().untagged); }
void BM_HalfTagged(benchmark::State& state) { Convert(state, Photos().halfTagged); }

// The figure the goal is about. This machine's single-core speed drifts by
// up to two times between runs, so the two batches take turns (in ABBA
// order) and each round gives a ratio of thread CPU times; the median of
// the rounds is reported.
void BM_CostOfTags(benchmark::State& state) {
  const Batch& b = Photos();
  std::vector<double> ratios;
  for (auto _ : state) {
    double plain = 0, tagged = 0;
    for (int turn = 0; turn < 4; ++turn) {
      const bool tags = turn == 1 || turn == 2;
      const double t0 = ThreadSeconds();
      if (!ConvertedAsTagged(tags ? b.halfTagged : b.untagged))
        state.SkipWithError("the batch was not converted as tagged");
      (tags ? tagged : plain) += ThreadSeconds() - t0;
    }
    ratios.push_back(tagged / plain);
  }
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) state.counters["tagged_over_plain"] = ratios[ratios.size() / 2];
}

BENCHMARK(BM_Untagged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfTagged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CostOfTags)->Iterations(9)->Unit(benchmark::kMillisecond);

// The two steps alone, on one photo as the reader gives it.
std::unique_ptr<rastello::Bitmap> OnePhoto() {
  auto bitmap = rastello::CreateBitmap(kWidth, kHeight, 24);
  const Samples rgb = PhotoSamples(3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        bitmap->Row(kHeight - 1 - y)[3 * x + c] = rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + 2 - c];
  return bitmap;
}

void BM_TurnOnly(benchmark::State& state) {
  const auto photo = OnePhoto();
  for (auto _ : state) benchmark::DoNotOptimize(rastello::OrientBitmap(*photo, 6));
}

void BM_ConvertOnly(benchmark::State& state) {
  const auto photo = OnePhoto();
  const Bytes profile = WideGamutProfile();
  for (auto _ : state)
    if (!rastello::ConvertToSrgb(*photo, profile)) state.SkipWithError("no conversion");
}

void BM_FreshPicture(benchmark::State& state) {
  for (auto _ : state) {
    auto b = rastello::CreateBitmap(kHeight, kWidth, 24);
    for (std::size_t i = 0; i < b->ByteSize(); i += 4096) b->data.get()[i] = 1;
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_FreshPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
