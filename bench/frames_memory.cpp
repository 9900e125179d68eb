// Memory of animations: small files with many frames, or a huge canvas, as
// a hostile source would make them. Each run loads the file once and
// reports the peak resident memory it added (`peak_MiB`, Linux: VmHWM after
// resetting it) beside the time.
//
//   build-bench/bench/bench_frames_memory --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <fstream>
#include <string>
#include <vector>

#include "formats/registration.h"
#include "support/encoded_fixtures.h"
#include "core/frame_source.h"
#include "core/image.h"

namespace {

using rastello::testing::Samples;

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// `frames` one-pixel frames in turn over a width x height screen, every
// other one restored to what was there before it.
Samples ManyFrames(int width, int height, int frames) {
  const std::vector<GifColorType> colours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<rastello::testing::GifFrameSpec> pieces;
  for (int i = 0; i < frames; ++i)
    pieces.push_back({.left = i % width, .top = (i / width) % height, .width = 1, .height = 1,
                     .indices = {static_cast<std::uint8_t>(1 + i % 3)},
                     .disposal = i % 2 ? DISPOSE_PREVIOUS : DISPOSAL_UNSPECIFIED});
  return rastello::testing::EncodeGif(width, height, colours, 0, pieces);
}

// Two 16 x 16 frames on a side x side canvas.
Samples HugeCanvasWebp(int side) {
  std::vector<std::uint8_t> rgba(16 * 16 * 4, 200);
  std::uint8_t* still = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 16, 16, 16 * 4, &still);
  WebPMux* mux = WebPMuxNew();
  for (int f = 0; f < 2; ++f) {
    WebPMuxFrameInfo info{};
    info.bitstream = {still, size};
    info.x_offset = 2 * f;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    WebPMuxPushFrame(mux, &info, 1);
  }
  const WebPMuxAnimParams params{0, 0};
  WebPMuxSetAnimationParams(mux, &params);
  WebPMuxSetCanvasSize(mux, side, side);
  WebPData data;
  WebPDataInit(&data);
  Samples bytes;
  if (WebPMuxAssemble(mux, &data) == WEBP_MUX_OK) bytes.assign(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPMuxDelete(mux);
  WebPFree(still);
  return bytes;
}

void Load(benchmark::State& state, const Samples& file) {
  rastello::RegisterCodecs();
  rastello::ImageTable table;
  long peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    if (!table.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size())))
      state.SkipWithError("the file did not load");
    peak = std::max(peak, StatusKiB("VmHWM:") - before);
    table.ReleaseImage(1);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
}

// Every frame read again in turn, as an output that animates takes them:
// one frame is held at a time beside the reader's canvas.
void ReadEveryFrame(benchmark::State& state, const Samples& file) {
  rastello::RegisterCodecs();
  rastello::ImageTable table;
  long peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    const rastello::AnimationScope wanted(true);
    if (!table.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size())))
      state.SkipWithError("the file did not load");
    const std::shared_ptr<rastello::FrameSource> frames = table.Find(1)->animation;
    std::int32_t delay = 0;
    int count = 0;
    if (frames && frames->Rewind())
      while (frames->Next(delay)) ++count;
    if (!frames || count != frames->FrameCount()) state.SkipWithError("not every frame was read");
    peak = std::max(peak, StatusKiB("VmHWM:") - before);
    table.ReleaseImage(1);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
}

void Gif200FramesOn1000x1000(benchmark::State& state) {
  static const Samples file = ManyFrames(1000, 1000, 200);
  Load(state, file);
}
void Gif20000FramesOn100x100(benchmark::State& state) {
  static const Samples file = ManyFrames(100, 100, 20000);
  Load(state, file);
}
void AnimatedWebpOn16383x16383(benchmark::State& state) {
  static const Samples file = HugeCanvasWebp(16383);
  Load(state, file);
}

void EveryFrameOfGif200FramesOn1000x1000(benchmark::State& state) {
  static const Samples file = ManyFrames(1000, 1000, 200);
  ReadEveryFrame(state, file);
}

}  // namespace

BENCHMARK(EveryFrameOfGif200FramesOn1000x1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Gif200FramesOn1000x1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Gif20000FramesOn100x100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AnimatedWebpOn16383x16383)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
