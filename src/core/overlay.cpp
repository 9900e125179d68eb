#include "core/overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/deep_picture.h"

namespace rastello {
namespace {

double ToLinear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }
double ToSrgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// The way back is indexed by the square root of linear light: steps fine
// enough near black for 16-bit samples, in 65536 entries.
constexpr int kBackSteps = 65535;

struct Tables {
  std::array<float, 256> linear8{};
  std::vector<float> linear16 = std::vector<float>(65536);
  std::vector<std::uint16_t> back16 = std::vector<std::uint16_t>(kBackSteps + 1);
  std::vector<std::uint8_t> back8 = std::vector<std::uint8_t>(kBackSteps + 1);

  Tables() {
    for (int i = 0; i < 256; ++i) linear8[i] = static_cast<float>(ToLinear(i / 255.0));
    for (int i = 0; i < 65536; ++i) linear16[i] = static_cast<float>(ToLinear(i / 65535.0));
    for (int i = 0; i <= kBackSteps; ++i) {
      const double root = double(i) / kBackSteps;
      const double s = ToSrgb(root * root);
      back16[i] = static_cast<std::uint16_t>(std::lround(std::clamp(s, 0.0, 1.0) * 65535));
      back8[i] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

int BackIndex(float linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return kBackSteps;
  return static_cast<int>(std::sqrt(linear) * kBackSteps + 0.5f);
}

// One overlay pixel in linear light, premultiplied by its alpha (and the opacity).
struct Premultiplied {
  float red, green, blue, alpha;
};

Premultiplied OverlayPixel(const Tables& t, const std::uint8_t* p, float opacity) {
  const float a = p[3] * (1.0f / 255) * opacity;
  return {t.linear8[p[2]] * a, t.linear8[p[1]] * a, t.linear8[p[0]] * a, a};
}

// "Over" for one target colour: `light` is the target's linear value,
// `below` its alpha; answers the straight linear result for `outAlpha`.
inline float Over(float over, float light, float below, float overAlpha, float outAlpha) {
  return (over + light * below * (1 - overAlpha)) / outAlpha;
}

// The overlay's rows that land on the target, as spans of both.
struct Clip {
  int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
  bool Empty() const { return firstRow >= lastRow || firstColumn >= lastColumn; }
};
Clip ClipOf(int targetWidth, int targetHeight, const Bitmap& overlay, int x, int y) {
  Clip c;
  c.firstColumn = std::max(0, -x);
  c.lastColumn = static_cast<int>(std::min<std::int64_t>(overlay.width, std::int64_t{targetWidth} - x));
  c.firstRow = std::max(0, -y);
  c.lastRow = static_cast<int>(std::min<std::int64_t>(overlay.height, std::int64_t{targetHeight} - y));
  return c;
}

}  // namespace

float LinearOf8(std::uint8_t sample) { return TheTables().linear8[sample]; }
float LinearOf16(std::uint16_t sample) { return TheTables().linear16[sample]; }
std::uint8_t Srgb8Of(float linear) { return TheTables().back8[BackIndex(linear)]; }
std::uint16_t Srgb16Of(float linear) { return TheTables().back16[BackIndex(linear)]; }

bool HasColour(const Bitmap& overlay) {
  for (int row = 0; row < overlay.height; ++row) {
    const std::uint8_t* p = overlay.Row(row);
    for (int x = 0; x < overlay.width; ++x, p += 4)
      if (p[3] != 0 && (p[0] != p[1] || p[1] != p[2])) return true;
  }
  return false;
}

void DrawOver(Bitmap& target, const Bitmap& overlay, int x, int y, double opacity) {
  const Clip c = ClipOf(target.width, target.height, overlay, x, y);
  if (c.Empty() || overlay.depth != 32 || !(opacity > 0)) return;
  const Tables& t = TheTables();
  const float strength = static_cast<float>(std::min(opacity, 1.0));
  const int step = target.depth / 8;
  const bool alpha = target.depth == 32;
  for (int oy = c.firstRow; oy < c.lastRow; ++oy) {
    const std::uint8_t* o = overlay.Row(overlay.height - 1 - oy) + std::int64_t{c.firstColumn} * 4;
    std::uint8_t* p = target.Row(target.height - 1 - (y + oy)) + (std::int64_t{x} + c.firstColumn) * step;
    for (int ox = c.firstColumn; ox < c.lastColumn; ++ox, o += 4, p += step) {
      const Premultiplied w = OverlayPixel(t, o, strength);
      if (w.alpha <= 0) continue;
      const float below = alpha ? p[3] * (1.0f / 255) : 1.0f;
      const float out = w.alpha + below * (1 - w.alpha);
      if (out <= 0) continue;
      p[0] = t.back8[BackIndex(Over(w.blue, t.linear8[p[0]], below, w.alpha, out))];
      p[1] = t.back8[BackIndex(Over(w.green, t.linear8[p[1]], below, w.alpha, out))];
      p[2] = t.back8[BackIndex(Over(w.red, t.linear8[p[2]], below, w.alpha, out))];
      if (alpha) p[3] = static_cast<std::uint8_t>(std::lround(out * 255));
    }
  }
}

void DrawOver(DeepPicture& target, const Bitmap& overlay, int x, int y, double opacity) {
  const Clip c = ClipOf(target.width, target.height, overlay, x, y);
  if (c.Empty() || overlay.depth != 32 || !(opacity > 0)) return;
  const Tables& t = TheTables();
  const float strength = static_cast<float>(std::min(opacity, 1.0));
  const int step = target.channels;
  const bool alpha = target.HasAlpha(), grey = target.IsGrey();
  const int colours = grey ? 1 : 3;
  for (int oy = c.firstRow; oy < c.lastRow; ++oy) {
    const std::uint8_t* o = overlay.Row(overlay.height - 1 - oy) + std::int64_t{c.firstColumn} * 4;
    std::uint16_t* p = target.Row(y + oy) + (std::int64_t{x} + c.firstColumn) * step;
    for (int ox = c.firstColumn; ox < c.lastColumn; ++ox, o += 4, p += step) {
      const Premultiplied w = OverlayPixel(t, o, strength);
      if (w.alpha <= 0) continue;
      const float below = alpha ? p[step - 1] * (1.0f / 65535) : 1.0f;
      const float out = w.alpha + below * (1 - w.alpha);
      if (out <= 0) continue;
      const float overs[3] = {w.red, w.green, w.blue};
      const float luminance = 0.2126f * w.red + 0.7152f * w.green + 0.0722f * w.blue;
      for (int i = 0; i < colours; ++i)
        p[i] = t.back16[BackIndex(Over(grey ? luminance : overs[i], t.linear16[p[i]], below, w.alpha, out))];
      if (alpha) p[step - 1] = static_cast<std::uint16_t>(std::lround(out * 65535));
    }
  }
}

}  // namespace rastello
