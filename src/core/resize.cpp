#include "core/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "core/deep_picture.h"
#include "core/failure.h"

namespace rastello {
namespace {

// Four float lanes: blue, green, red, alpha (premultiplied while filtering).
typedef float Lanes __attribute__((vector_size(16)));

// The filter loops run in an AVX2 build on processors that have it. AVX2
// brings no fused multiply-add, so both builds compute the same bytes.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define RASTELLO_RESIZE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RASTELLO_RESIZE_CLONES
#endif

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

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// One 32-bit source row as premultiplied lanes.
void LoadRow(const std::uint8_t* s, int width, Lanes* out) {
  for (int x = 0; x < width; ++x, s += 4) {
    const float a = s[3];
    const float k = a * (1.0f / 255.0f);
    out[x] = Lanes{s[0] * k, s[1] * k, s[2] * k, a};
  }
}

RASTELLO_RESIZE_CLONES void FilterRow(const Lanes* in, const Taps& taps, Lanes* out, int width) {
  for (int x = 0; x < width; ++x) {
    const Lanes* s = in + taps.first[static_cast<std::size_t>(x)];
    const float* w = taps.weights.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(taps.stride);
    const int count = taps.count[static_cast<std::size_t>(x)];
    // Two sums, so that each addition need not wait for the one before.
    Lanes even = {0, 0, 0, 0}, odd = {0, 0, 0, 0};
    int k = 0;
    for (; k + 1 < count; k += 2) {
      even += s[k] * w[k];
      odd += s[k + 1] * w[k + 1];
    }
    if (k < count) even += s[k] * w[k];
    out[x] = even + odd;
  }
}

// Pictures without alpha: no premultiplying, no fourth lane. Output row y is
// filtered down first, as one run of width x 3 samples (so the vector width
// is the machine's, not a pixel's), then across; the work across is done on
// output rows only.
RASTELLO_RESIZE_CLONES void FilterDown(const float* const* rows, int count, const float* weights, int samples,
                                       float* out) {
  typedef float Floats __attribute__((vector_size(32)));
  int x = 0;
  // Four vectors of sums stay in registers while the rows go by.
  for (; x + 32 <= samples; x += 32) {
    Floats a, b, c, d;
    std::memcpy(&a, rows[0] + x, sizeof a);
    std::memcpy(&b, rows[0] + x + 8, sizeof b);
    std::memcpy(&c, rows[0] + x + 16, sizeof c);
    std::memcpy(&d, rows[0] + x + 24, sizeof d);
    a *= weights[0], b *= weights[0], c *= weights[0], d *= weights[0];
    for (int k = 1; k < count; ++k) {
      Floats p, q, r, t;
      std::memcpy(&p, rows[k] + x, sizeof p);
      std::memcpy(&q, rows[k] + x + 8, sizeof q);
      std::memcpy(&r, rows[k] + x + 16, sizeof r);
      std::memcpy(&t, rows[k] + x + 24, sizeof t);
      const float w = weights[k];
      a += p * w, b += q * w, c += r * w, d += t * w;
    }
    std::memcpy(out + x, &a, sizeof a);
    std::memcpy(out + x + 8, &b, sizeof b);
    std::memcpy(out + x + 16, &c, sizeof c);
    std::memcpy(out + x + 24, &d, sizeof d);
  }
  for (; x < samples; ++x) {
    float sum = rows[0][x] * weights[0];
    for (int k = 1; k < count; ++k) sum += rows[k][x] * weights[k];
    out[x] = sum;
  }
}

// Straight from the source bytes, where a ring of float rows would be too
// large: the same sums in the same order.
RASTELLO_RESIZE_CLONES void FilterDown(const std::uint8_t* const* rows, int count, const float* weights, int samples,
                                       float* out) {
  constexpr int kBlock = 32;  // samples whose sums stay in registers while the rows go by
  int x = 0;
  for (; x + kBlock <= samples; x += kBlock) {
    float sums[kBlock];
    const std::uint8_t* top = rows[0] + x;
    for (int i = 0; i < kBlock; ++i) sums[i] = static_cast<float>(top[i]) * weights[0];
    for (int k = 1; k < count; ++k) {
      const std::uint8_t* s = rows[k] + x;
      const float w = weights[k];
      for (int i = 0; i < kBlock; ++i) sums[i] += static_cast<float>(s[i]) * w;
    }
    std::memcpy(out + x, sums, sizeof sums);
  }
  for (; x < samples; ++x) {
    float sum = static_cast<float>(rows[0][x]) * weights[0];
    for (int k = 1; k < count; ++k) sum += static_cast<float>(rows[k][x]) * weights[k];
    out[x] = sum;
  }
}

RASTELLO_RESIZE_CLONES void ToFloats(const std::uint8_t* in, int samples, float* out) {
  for (int i = 0; i < samples; ++i) out[i] = in[i];
}

// A ring of source rows as floats, each converted once however many output
// rows read it; up to this size.
constexpr std::int64_t kFloatRingBytes = std::int64_t{16} << 20;

// `in`: one row of blue, green, red floats with one float to spare at its end
// (each pixel is read as four lanes, the fourth unused).
RASTELLO_RESIZE_CLONES void FilterAcross3(const float* in, const Taps& taps, int width, std::uint8_t* d) {
  for (int x = 0; x < width; ++x, d += 3) {
    const float* s = in + static_cast<std::ptrdiff_t>(taps.first[static_cast<std::size_t>(x)]) * 3;
    const float* w = taps.weights.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(taps.stride);
    const int count = taps.count[static_cast<std::size_t>(x)];
    Lanes even = {0, 0, 0, 0}, odd = {0, 0, 0, 0};
    int k = 0;
    for (; k + 1 < count; k += 2) {
      Lanes p, q;
      std::memcpy(&p, s + 3 * k, sizeof p);
      std::memcpy(&q, s + 3 * k + 3, sizeof q);
      even += p * w[k];
      odd += q * w[k + 1];
    }
    if (k < count) {
      Lanes p;
      std::memcpy(&p, s + 3 * k, sizeof p);
      even += p * w[k];
    }
    const Lanes sum = even + odd;
    d[0] = ToByte(sum[0]);
    d[1] = ToByte(sum[1]);
    d[2] = ToByte(sum[2]);
  }
}

void StoreRow(const Lanes* in, int width, std::uint8_t* d) {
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
  if (bytes == 3) {
    const int samples = source.width * 3;
    const auto ringRows = static_cast<std::size_t>(down.stride);
    const bool ringed = static_cast<std::int64_t>(ringRows) * samples * std::int64_t{sizeof(float)} <= kFloatRingBytes;
    std::vector<float> column, ring;
    std::vector<int> held(ringRows, -1);  // source row held by each ring slot
    std::vector<const float*> floatRows(ringRows);
    std::vector<const std::uint8_t*> byteRows(ringRows);
    try {
      column.resize(static_cast<std::size_t>(samples) + 1);
      if (ringed) ring.resize(ringRows * static_cast<std::size_t>(samples));
    } catch (const std::bad_alloc&) {
      SetFailure(FailureKind::OutOfMemory, "resize rows");
      return nullptr;
    }
    for (int y = 0; y < height; ++y) {
      const int first = down.first[static_cast<std::size_t>(y)];
      const int count = down.count[static_cast<std::size_t>(y)];
      const float* w = down.weights.data() + static_cast<std::size_t>(y) * ringRows;
      for (int k = 0; k < count; ++k) {
        const int row = first + k;
        byteRows[static_cast<std::size_t>(k)] = source.Row(row);
        if (!ringed) continue;
        const std::size_t slot = static_cast<std::size_t>(row) % ringRows;
        float* converted = ring.data() + slot * static_cast<std::size_t>(samples);
        if (held[slot] != row) {
          ToFloats(source.Row(row), samples, converted);
          held[slot] = row;
        }
        floatRows[static_cast<std::size_t>(k)] = converted;
      }
      if (ringed)
        FilterDown(floatRows.data(), count, w, samples, column.data());
      else
        FilterDown(byteRows.data(), count, w, samples, column.data());
      FilterAcross3(column.data(), across, width, target->Row(y));
    }
    return target;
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
        LoadRow(source.Row(row), source.width, line.data());
        FilterRow(line.data(), across, filtered, width);
        held[slot] = row;
      }
      const float weight = w[k];
      for (int x = 0; x < width; ++x) sum[static_cast<std::size_t>(x)] += filtered[x] * weight;
    }
    StoreRow(sum.data(), width, target->Row(y));
  }
  return target;
}

std::unique_ptr<DeepPicture> ResizeDeep(const DeepPicture& source, int width, int height) {
  std::unique_ptr<DeepPicture> target = CreateDeepPicture(width, height, source.channels, source.significantBits);
  if (!target) return nullptr;
  target->widened = source.widened;
  Taps across, down;
  if (!MakeTaps(source.width, width, across) || !MakeTaps(source.height, height, down)) {
    SetFailure(FailureKind::OutOfMemory, "resize filter tables");
    return nullptr;
  }
  const int n = source.channels;
  const bool alpha = source.HasAlpha();
  const int colours = alpha ? n - 1 : n;
  const auto outSamples = static_cast<std::size_t>(width) * static_cast<std::size_t>(n);
  // Source rows filtered across, kept in a ring while output rows may read them.
  const auto ringRows = static_cast<std::size_t>(down.stride);
  std::vector<float> line, ring, sum;
  std::vector<int> held(ringRows, -1);
  try {
    line.resize(static_cast<std::size_t>(source.width) * static_cast<std::size_t>(n));
    ring.resize(ringRows * outSamples);
    sum.resize(outSamples);
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "resize rows");
    return nullptr;
  }
  for (int y = 0; y < height; ++y) {
    const int first = down.first[static_cast<std::size_t>(y)];
    const int count = down.count[static_cast<std::size_t>(y)];
    const float* w = down.weights.data() + static_cast<std::size_t>(y) * ringRows;
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (int k = 0; k < count; ++k) {
      const int row = first + k;
      const std::size_t slot = static_cast<std::size_t>(row) % ringRows;
      float* filtered = ring.data() + slot * outSamples;
      if (held[slot] != row) {
        const std::uint16_t* s = source.Row(row);
        for (int x = 0; x < source.width; ++x, s += n) {
          float* p = line.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(n);
          const float a = alpha ? s[n - 1] * (1.0f / 65535.0f) : 1.0f;
          for (int c = 0; c < colours; ++c) p[c] = s[c] * a;
          if (alpha) p[n - 1] = s[n - 1];
        }
        for (int x = 0; x < width; ++x) {
          const float* from = line.data() + static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)]) * n;
          const float* tw = across.weights.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(across.stride);
          float* out = filtered + static_cast<std::size_t>(x) * static_cast<std::size_t>(n);
          for (int c = 0; c < n; ++c) out[c] = 0.0f;
          for (int t = 0; t < across.count[static_cast<std::size_t>(x)]; ++t)
            for (int c = 0; c < n; ++c) out[c] += from[t * n + c] * tw[t];
        }
        held[slot] = row;
      }
      const float weight = w[k];
      for (std::size_t i = 0; i < outSamples; ++i) sum[i] += filtered[i] * weight;
    }
    std::uint16_t* d = target->Row(y);
    const auto toSample = [](float v) { return static_cast<std::uint16_t>(std::clamp(v + 0.5f, 0.0f, 65535.0f)); };
    for (int x = 0; x < width; ++x, d += n) {
      const float* p = sum.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(n);
      if (!alpha) {
        for (int c = 0; c < n; ++c) d[c] = toSample(p[c]);
        continue;
      }
      const float a = std::clamp(p[n - 1], 0.0f, 65535.0f);
      if (a < 0.5f) {
        for (int c = 0; c < n; ++c) d[c] = 0;
        continue;
      }
      const float k = 65535.0f / a;
      for (int c = 0; c < colours; ++c) d[c] = toSample(p[c] * k);
      d[n - 1] = toSample(a);
    }
  }
  return target;
}

}  // namespace rastello
