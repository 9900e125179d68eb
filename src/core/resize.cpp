#include "core/resize.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "core/failure.h"

namespace rastello {
namespace {

// Four float lanes: blue, green, red, alpha (premultiplied while filtering).
typedef float Lanes __attribute__((vector_size(16)));

constexpr double kLobes = 3.0;

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double Lanczos3(double x) { return std::abs(x) < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0.0; }

// For each output sample: the first input sample it reads, how many, and
// their weights (normalised, padded to `stride`). Samples beyond the edge
// are the edge sample repeated, so their weights fold onto it.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;
  int stride = 0;
};

bool MakeTaps(int in, int out, Taps& taps) {
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(ratio, 1.0);  // widen the filter when shrinking
  const double support = kLobes * scale;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 2;
  taps.stride = std::min(taps.stride, in);
  try {
    taps.first.resize(static_cast<std::size_t>(out));
    taps.count.resize(static_cast<std::size_t>(out));
    taps.weights.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(taps.stride), 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::vector<double> raw;
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * ratio;
    const int lo = static_cast<int>(std::floor(centre - support));
    const int hi = static_cast<int>(std::ceil(centre + support));
    const int first = std::clamp(lo, 0, in - 1);
    const int last = std::clamp(hi, 0, in - 1);
    raw.assign(static_cast<std::size_t>(last - first + 1), 0.0);
    double sum = 0.0;
    for (int j = lo; j <= hi; ++j) {
      const double w = Lanczos3((j + 0.5 - centre) / scale);
      if (w == 0.0) continue;
      raw[static_cast<std::size_t>(std::clamp(j, 0, in - 1) - first)] += w;
      sum += w;
    }
    // Trim zero weights at both ends so every tap does work.
    int a = 0, b = static_cast<int>(raw.size()) - 1;
    while (a < b && raw[static_cast<std::size_t>(a)] == 0.0) ++a;
    while (b > a && raw[static_cast<std::size_t>(b)] == 0.0) --b;
    const int count = b - a + 1;
    if (count > taps.stride) return false;  // cannot happen: the window is at most stride wide
    taps.first[static_cast<std::size_t>(i)] = first + a;
    taps.count[static_cast<std::size_t>(i)] = count;
    float* w = taps.weights.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.stride);
    for (int k = 0; k < count; ++k)
      w[k] = static_cast<float>(raw[static_cast<std::size_t>(a + k)] / (sum != 0.0 ? sum : 1.0));
  }
  return true;
}

// One source row as premultiplied lanes (alpha 255 for 24-bit rows).
void LoadRow(const std::uint8_t* s, int width, int bytes, Lanes* out) {
  if (bytes == 4) {
    for (int x = 0; x < width; ++x, s += 4) {
      const float a = s[3];
      const float k = a * (1.0f / 255.0f);
      out[x] = Lanes{s[0] * k, s[1] * k, s[2] * k, a};
    }
  } else {
    for (int x = 0; x < width; ++x, s += 3) out[x] = Lanes{float(s[0]), float(s[1]), float(s[2]), 255.0f};
  }
}

void FilterRow(const Lanes* in, const Taps& taps, Lanes* out, int width) {
  for (int x = 0; x < width; ++x) {
    const Lanes* s = in + taps.first[static_cast<std::size_t>(x)];
    const float* w = taps.weights.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(taps.stride);
    const int count = taps.count[static_cast<std::size_t>(x)];
    Lanes acc = {0, 0, 0, 0};
    for (int k = 0; k < count; ++k) acc += s[k] * w[k];
    out[x] = acc;
  }
}

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

void StoreRow(const Lanes* in, int width, int bytes, std::uint8_t* d) {
  if (bytes == 4) {
    for (int x = 0; x < width; ++x, d += 4) {
      const Lanes p = in[x];
      const float a = std::clamp(p[3], 0.0f, 255.0f);
      if (a < 0.5f) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      const float k = 255.0f / a;
      d[0] = ToByte(p[0] * k);
      d[1] = ToByte(p[1] * k);
      d[2] = ToByte(p[2] * k);
      d[3] = ToByte(a);
    }
  } else {
    for (int x = 0; x < width; ++x, d += 3) {
      d[0] = ToByte(in[x][0]);
      d[1] = ToByte(in[x][1]);
      d[2] = ToByte(in[x][2]);
    }
  }
}

}  // namespace

std::unique_ptr<Bitmap> ResizeBitmap(const Bitmap& source, int width, int height) {
  std::unique_ptr<Bitmap> target = CreateBitmap(width, height, source.depth);
  if (!target) return nullptr;
  const int bytes = source.depth / 8;
  Taps across, down;
  if (!MakeTaps(source.width, width, across) || !MakeTaps(source.height, height, down)) {
    SetFailure(FailureKind::OutOfMemory, "resize filter tables");
    return nullptr;
  }
  // Rows filtered across are kept in a ring as long as an output row may
  // still read them; output rows read source rows in rising order.
  const auto ringRows = static_cast<std::size_t>(down.stride);
  const std::int64_t ringBytes = static_cast<std::int64_t>(ringRows) * width * std::int64_t{sizeof(Lanes)};
  if (ringBytes > (std::int64_t{1} << 31)) {
    SetFailure(FailureKind::TooLarge, "resize from " + std::to_string(source.width) + " x " +
                                          std::to_string(source.height) + " to " + std::to_string(width) + " x " +
                                          std::to_string(height));
    return nullptr;
  }
  std::vector<Lanes> line, ring, sum;
  std::vector<int> held(ringRows, -1);  // source row held by each ring slot
  try {
    line.resize(static_cast<std::size_t>(source.width));
    ring.resize(ringRows * static_cast<std::size_t>(width));
    sum.resize(static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "resize rows");
    return nullptr;
  }
  for (int y = 0; y < height; ++y) {
    const int first = down.first[static_cast<std::size_t>(y)];
    const int count = down.count[static_cast<std::size_t>(y)];
    const float* w = down.weights.data() + static_cast<std::size_t>(y) * ringRows;
    std::fill(sum.begin(), sum.end(), Lanes{0, 0, 0, 0});
    for (int k = 0; k < count; ++k) {
      const int row = first + k;
      const std::size_t slot = static_cast<std::size_t>(row) % ringRows;
      Lanes* filtered = ring.data() + slot * static_cast<std::size_t>(width);
      if (held[slot] != row) {
        LoadRow(source.Row(row), source.width, bytes, line.data());
        FilterRow(line.data(), across, filtered, width);
        held[slot] = row;
      }
      const float weight = w[k];
      for (int x = 0; x < width; ++x) sum[static_cast<std::size_t>(x)] += filtered[x] * weight;
    }
    StoreRow(sum.data(), width, bytes, target->Row(y));
  }
  return target;
}

}  // namespace rastello
