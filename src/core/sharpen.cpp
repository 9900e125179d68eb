#include "core/sharpen.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/deep_picture.h"
#include "core/failure.h"

namespace rastello {
namespace {

// Where a picture's samples are: `Row(i)` the i-th row in memory, each
// pixel `step` samples, colour at red/green/blue (all three the same for
// grey), alpha at `alpha` (-1 for none).
template <typename Sample, typename Rows>
struct Samples {
  Rows row;
  int width = 0, height = 0, step = 0, red = 0, green = 0, blue = 0, alpha = -1;
  float top = 255;
  bool grey = false;

  float Luminance(const Sample* p) const {
    return grey ? float(p[red]) : 0.299f * p[red] + 0.587f * p[green] + 0.114f * p[blue];
  }
};

template <typename Sample, typename Rows>
bool Sharpen(const Samples<Sample, Rows>& s, double amount, double radius) {
  if (s.width < 1 || s.height < 1 || !(amount > 0) || !(radius > 0)) return true;
  const int reach = std::max(1, static_cast<int>(std::ceil(3 * radius)));
  std::vector<float> weights(static_cast<std::size_t>(2 * reach + 1));
  double sum = 0;
  for (int k = -reach; k <= reach; ++k) sum += weights[k + reach] = static_cast<float>(std::exp(-0.5 * k * k / (radius * radius)));
  for (float& w : weights) w = static_cast<float>(w / sum);

  const bool alpha = s.alpha >= 0;
  const int window = 2 * reach + 1;
  const std::size_t width = static_cast<std::size_t>(s.width);
  std::vector<float> light, cover, flatLight, flatCover;
  try {
    // Each row's luminance (premultiplied where there is alpha) and alpha,
    // blurred across, for the rows the window holds.
    light.resize(width * window);
    if (alpha) cover.resize(width * window);
    flatLight.resize(width);
    if (alpha) flatCover.resize(width);
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "sharpening the picture");
    return false;
  }
  const auto blurAcross = [&](int row) {
    const Sample* p = s.row(row);
    for (int x = 0; x < s.width; ++x, p += s.step) {
      const float a = alpha ? p[s.alpha] / s.top : 1.0f;
      flatLight[x] = s.Luminance(p) * a;
      if (alpha) flatCover[x] = a;
    }
    float* outLight = light.data() + (row % window) * width;
    float* outCover = alpha ? cover.data() + (row % window) * width : nullptr;
    for (int x = 0; x < s.width; ++x) {
      float l = 0, c = 0;
      for (int k = -reach; k <= reach; ++k) {
        const int at = std::clamp(x + k, 0, s.width - 1);
        l += weights[k + reach] * flatLight[at];
        if (alpha) c += weights[k + reach] * flatCover[at];
      }
      outLight[x] = l;
      if (alpha) outCover[x] = c;
    }
  };
  for (int row = 0; row < std::min(reach, s.height); ++row) blurAcross(row);
  const double gain = amount;
  std::vector<const float*> lightRows(weights.size()), coverRows(weights.size());
  for (int row = 0; row < s.height; ++row) {
    // The rows below are still as read: their blur is taken before this one changes.
    if (row + reach < s.height) blurAcross(row + reach);
    for (int k = -reach; k <= reach; ++k) {
      const std::size_t slot = static_cast<std::size_t>(std::clamp(row + k, 0, s.height - 1) % window);
      lightRows[k + reach] = light.data() + slot * width;
      if (alpha) coverRows[k + reach] = cover.data() + slot * width;
    }
    Sample* p = s.row(row);
    for (int x = 0; x < s.width; ++x, p += s.step) {
      const float a = alpha ? p[s.alpha] / s.top : 1.0f;
      if (a <= 0) continue;
      float l = 0, c = 0;
      for (int k = 0; k < window; ++k) l += weights[k] * lightRows[k][x];
      if (alpha)
        for (int k = 0; k < window; ++k) c += weights[k] * coverRows[k][x];
      const float blurred = alpha ? (c > 0 ? l / c : s.Luminance(p)) : l;
      const double change = gain * (s.Luminance(p) - blurred);
      const int channels[3] = {s.red, s.green, s.blue};
      for (int i = 0; i < (s.grey ? 1 : 3); ++i) {
        Sample& v = p[channels[i]];
        v = static_cast<Sample>(std::clamp<long>(std::lround(v + change), 0, static_cast<long>(s.top)));
      }
    }
  }
  return true;
}

}  // namespace

bool SharpenBitmap(Bitmap& picture, double amount, double radius) {
  const auto rows = [&picture](int row) { return picture.Row(row); };
  Samples<std::uint8_t, decltype(rows)> s{rows};
  s.width = picture.width;
  s.height = picture.height;
  s.step = picture.depth / 8;
  s.blue = 0;
  s.green = 1;
  s.red = 2;
  s.alpha = picture.depth == 32 ? 3 : -1;
  return Sharpen(s, amount, radius);
}

bool SharpenDeep(DeepPicture& picture, double amount, double radius) {
  const auto rows = [&picture](int row) { return picture.Row(row); };
  Samples<std::uint16_t, decltype(rows)> s{rows};
  s.width = picture.width;
  s.height = picture.height;
  s.step = picture.channels;
  s.grey = picture.IsGrey();
  s.red = 0;
  s.green = s.grey ? 0 : 1;
  s.blue = s.grey ? 0 : 2;
  s.alpha = picture.HasAlpha() ? picture.channels - 1 : -1;
  s.top = 65535;
  return Sharpen(s, amount, radius);
}

}  // namespace rastello
