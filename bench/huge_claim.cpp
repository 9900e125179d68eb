// Files that claim a picture far larger than their data fills: a JPEG cut
// after its first rows whose frame header says 20000 x 20000. The load
// fails as truncated; what it costs is the pixel memory the claim asks for,
// which should stay untouched where no row was written.
#include <benchmark/benchmark.h>

#include "formats/registration.h"
#include "support/encoded_fixtures.h"
#include "core/image.h"

namespace {

using rastello::testing::Samples;

Samples HugeClaimJpeg() {
  Samples rgb(64 * 64 * 3, 128);
  Samples file = rastello::testing::EncodeJpeg(64, 64, 3, JCS_RGB, rgb, 90);
  // The baseline frame header: FF C0, length, precision, height, width.
  for (std::size_t at = 2; at + 9 <= file.size(); ++at) {
    if (file[at] == 0xFF && file[at + 1] == 0xC0) {
      for (std::size_t field : {at + 5, at + 7}) {
        file[field] = 20000 >> 8;
        file[field + 1] = 20000 & 0xFF;
      }
      break;
    }
  }
  return file;
}

void JpegClaimingHugeSize(benchmark::State& state) {
  rastello::RegisterCodecs();
  const Samples file = HugeClaimJpeg();
  rastello::ImageTable table;
  for (auto _ : state) {
    if (table.DecodeImageMemory(1, file)) state.SkipWithError("the cut file loaded");
  }
}

}  // namespace

BENCHMARK(JpegClaimingHugeSize)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
