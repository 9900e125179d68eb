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
  const std::size_t padded = width + 2 * static_cast<std::size_t>(reach);
  // Each row's luminance (premultiplied where there is alpha) and alpha,
  // blurred across, for the rows the window holds; the flat rows carry
  // their edge pixels `reach` times beyond each end.
  std::vector<float> light, cover, flatLight, flatCover, downLight, downCover;
  try {
    light.resize(width * window);
    flatLight.resize(padded);
    downLight.resize(width);
    if (alpha) {
      cover.resize(width * window);
      flatCover.resize(padded);
      downCover.resize(width);
    }
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "sharpening the picture");
    return false;
  }
  const auto across = [&](const std::vector<float>& flat, float* out) {
    std::fill_n(out, width, 0.0f);
    for (int k = 0; k < window; ++k) {
      const float w = weights[k];
      const float* in = flat.data() + k;
      for (std::size_t x = 0; x < width; ++x) out[x] += w * in[x];
    }
  };
  const auto blurAcross = [&](int row) {
    const Sample* p = s.row(row);
    const float toCover = 1.0f / s.top;
    for (int x = 0; x < s.width; ++x, p += s.step) {
      const float a = alpha ? p[s.alpha] * toCover : 1.0f;
      flatLight[x + reach] = s.Luminance(p) * a;
      if (alpha) flatCover[x + reach] = a;
    }
    for (int k = 0; k < reach; ++k) {
      flatLight[k] = flatLight[reach];
      flatLight[padded - 1 - k] = flatLight[padded - 1 - reach];
      if (alpha) {
        flatCover[k] = flatCover[reach];
        flatCover[padded - 1 - k] = flatCover[padded - 1 - reach];
      }
    }
    const std::size_t slot = static_cast<std::size_t>(row % window) * width;
    across(flatLight, light.data() + slot);
    if (alpha) across(flatCover, cover.data() + slot);
  };
  const auto down = [&](const std::vector<float>& rows, std::vector<float>& out, int row) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (int k = -reach; k <= reach; ++k) {
      const float w = weights[k + reach];
      const float* in = rows.data() + static_cast<std::size_t>(std::clamp(row + k, 0, s.height - 1) % window) * width;
      for (std::size_t x = 0; x < width; ++x) out[x] += w * in[x];
    }
  };
  for (int row = 0; row < std::min(reach, s.height); ++row) blurAcross(row);
  const float gain = static_cast<float>(amount);
  const int channels[3] = {s.red, s.green, s.blue};
  const int colours = s.grey ? 1 : 3;
  for (int row = 0; row < s.height; ++row) {
    // The rows below are still as read: their blur is taken before this one changes.
    if (row + reach < s.height) blurAcross(row + reach);
    down(light, downLight, row);
    if (alpha) down(cover, downCover, row);
    Sample* p = s.row(row);
    for (int x = 0; x < s.width; ++x, p += s.step) {
      if (alpha && p[s.alpha] == 0) continue;
      const float luminance = s.Luminance(p);
      const float blurred =
          alpha ? (downCover[x] > 0 ? downLight[x] / downCover[x] : luminance) : downLight[x];
      const float change = gain * (luminance - blurred);
      for (int i = 0; i < colours; ++i) {
        Sample& v = p[channels[i]];
        v = static_cast<Sample>(std::clamp(v + change, 0.0f, s.top) + 0.5f);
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
