// QOI encode and decode against the reference single-header codec (compiled
// into this benchmark only), and DXT1/DXT5 decoding, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "core/codec.h"
#include "formats/registration.h"
#include "core/image.h"
#include "readers/dds.h"
#include "readers/qoi.h"
#include "writers/qoi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One picture in both layouts: ours (BGR(A), bottom-up, padded rows) and
// the reference's (RGB(A), top-down, packed).
struct Picture {
  int width = 0, height = 0, channels = 0, pitch = 0;
  Bytes ours, packed;
};

template <typename PixelFn>
Picture MakePicture(int width, int height, int channels, PixelFn fn) {
  Picture p{width, height, channels, channels == 4 ? width * 4 : (width * 3 + 3) / 4 * 4, {}, {}};
  p.ours.assign(static_cast<std::size_t>(p.pitch) * height, 0);
  p.packed.assign(static_cast<std::size_t>(width) * height * channels, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t rgba[4];
      fn(x, y, rgba);
      std::uint8_t* o = p.ours.data() + static_cast<std::size_t>(height - 1 - y) * p.pitch + x * channels;
      std::uint8_t* k = p.packed.data() + (static_cast<std::size_t>(y) * width + x) * channels;
      o[0] = rgba[2], o[1] = rgba[1], o[2] = rgba[0];
      k[0] = rgba[0], k[1] = rgba[1], k[2] = rgba[2];
      if (channels == 4) o[3] = k[3] = rgba[3];
    }
  return p;
}

// 12 MP of smooth gradients with sensor-like noise.
const Picture& Photo(int channels) {
  static const auto make = [](int c) {
    std::uint32_t seed = 7;
    return MakePicture(4000, 3000, c, [&](int x, int y, std::uint8_t* px) {
      seed = seed * 1103515245 + 12345;
      const int noise = static_cast<int>(seed >> 29);
      px[0] = static_cast<std::uint8_t>(x / 16 + y / 40 + noise);
      px[1] = static_cast<std::uint8_t>(y / 12 + noise);
      px[2] = static_cast<std::uint8_t>((x + y) / 28 + (noise >> 1));
      px[3] = 255;
    });
  };
  static const Picture three = make(3), four = make(4);
  return channels == 3 ? three : four;
}

// 2560 x 1440 of flat panels, borders, a few gradients and text-like
// speckles, with a translucent overlay.
const Picture& Ui() {
  static const Picture p = MakePicture(2560, 1440, 4, [](int x, int y, std::uint8_t* px) {
    std::uint8_t r = 240, g = 240, b = 245, a = 255;
    if (y < 48) r = 40, g = 44, b = 52;                                 // title bar
    else if (x < 280) r = 250, g = 250, b = 252;                        // side panel
    if (x % 320 == 0 || y % 180 == 0) r = 200, g = 200, b = 210;        // borders
    if (y > 200 && y < 260 && x > 400) r = g = static_cast<std::uint8_t>(x / 12), b = 220;  // gradient bar
    if ((y % 24) > 6 && (y % 24) < 16 && ((x * 7 + y * 3) % 11) < 4 && x > 300 && x < 2200)  // text
      r = g = b = 30;
    if (x > 1800 && y > 900) a = 200;                                   // overlay
    px[0] = r, px[1] = g, px[2] = b, px[3] = a;
  });
  return p;
}

void Rate(benchmark::State& state, const Picture& p) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * p.width * p.height / 1e6,
                                              benchmark::Counter::kIsRate);
}

qoi_desc Desc(const Picture& p) {
  return {static_cast<unsigned>(p.width), static_cast<unsigned>(p.height), static_cast<unsigned char>(p.channels),
          QOI_SRGB};
}

Bytes ReferenceFile(const Picture& p) {
  const qoi_desc desc = Desc(p);
  int size = 0;
  void* data = qoi_encode(p.packed.data(), &desc, &size);
  Bytes file(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  std::free(data);
  return file;
}

void EncodeOurs(benchmark::State& state, const Picture& p) {
  for (auto _ : state) {
    Bytes file = rastello::QoiEncodeToMemory(p.ours.data(), p.width, p.height, p.pitch, rastello::kRowsBottomUp,
                                             p.channels);
    benchmark::DoNotOptimize(file.data());
  }
  Rate(state, p);
}

void EncodeReference(benchmark::State& state, const Picture& p) {
  const qoi_desc desc = Desc(p);
  for (auto _ : state) {
    int size = 0;
    void* data = qoi_encode(p.packed.data(), &desc, &size);
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  Rate(state, p);
}

// The whole load path: registry walk, pixel memory, decode.
void DecodeOurs(benchmark::State& state, const Picture& p) {
  rastello::RegisterCodecs();
  const Bytes file = ReferenceFile(p);
  rastello::ImageTable table;
  for (auto _ : state) {
    if (!table.DecodeImageMemory(1, file)) state.SkipWithError("decode failed");
    table.ReleaseImage(1);
  }
  Rate(state, p);
}

// The decode loop alone, into pixel memory made once.
void DecodeOursLoop(benchmark::State& state, const Picture& p) {
  const Bytes file = ReferenceFile(p);
  rastello::DecoderContext context;
  context.sourceBytes = file.data();
  context.sourceLength = static_cast<std::int32_t>(file.size());
  context.fromMemory = 1;
  if (!rastello::QoiCheck(context)) state.SkipWithError("check failed");
  Bytes pixels(static_cast<std::size_t>(p.pitch) * p.height);
  for (auto _ : state) {
    rastello::QoiDecode(context, pixels.data(), p.pitch, rastello::kRowsBottomUp);
    benchmark::DoNotOptimize(pixels.data());
  }
  Rate(state, p);
}

void DecodeReference(benchmark::State& state, const Picture& p) {
  const Bytes file = ReferenceFile(p);
  for (auto _ : state) {
    qoi_desc desc;
    void* pixels = qoi_decode(file.data(), static_cast<int>(file.size()), &desc, p.channels);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
  Rate(state, p);
}

// --- DDS: 2048 x 2048 of blocks with varied endpoints and indices.

Bytes DdsFile(const char* fourCc, int blockBytes) {
  constexpr int kSide = 2048;
  Bytes f(128, 0);
  std::memcpy(f.data(), "DDS ", 4);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(4, 124), put(12, kSide), put(16, kSide), put(76, 32), put(80, 0x4);
  std::memcpy(f.data() + 84, fourCc, 4);
  std::uint32_t seed = 1;
  const std::size_t blocks = static_cast<std::size_t>(kSide / 4) * (kSide / 4);
  for (std::size_t i = 0; i < blocks * static_cast<std::size_t>(blockBytes); ++i) {
    seed = seed * 1103515245 + 12345;
    f.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  return f;
}

void DecodeDds(benchmark::State& state, const char* fourCc, int blockBytes) {
  const Bytes file = DdsFile(fourCc, blockBytes);
  rastello::ImageTable table;
  for (auto _ : state) {
    if (!rastello::DecodeDds(file, table)) state.SkipWithError("decode failed");
    table.ReleaseImage(1);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2048 * 2048 / 1e6,
                                              benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(EncodeOurs, photo_rgb, Photo(3))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeReference, photo_rgb, Photo(3))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeOurs, photo_rgba, Photo(4))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeReference, photo_rgba, Photo(4))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeOurs, ui_rgba, Ui())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeReference, ui_rgba, Ui())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, photo_rgb, Photo(3))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOursLoop, photo_rgb, Photo(3))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeReference, photo_rgb, Photo(3))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, photo_rgba, Photo(4))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOursLoop, photo_rgba, Photo(4))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeReference, photo_rgba, Photo(4))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, ui_rgba, Ui())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOursLoop, ui_rgba, Ui())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeReference, ui_rgba, Ui())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeDds, dxt1, "DXT1", 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeDds, dxt5, "DXT5", 16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
