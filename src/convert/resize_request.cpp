#include "convert/resize_request.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/image.h"

namespace rastello {
namespace {

constexpr double kMaxPercent = 10000;

std::optional<int> Side(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > kMaxImageSide) return std::nullopt;
  return value;
}

std::optional<double> Percent(std::string_view text) {
  // Digits with at most one point; no sign, exponent or "inf".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos ||
      std::count(text.begin(), text.end(), '.') > 1 || text == ".")
    return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(value > 0) || value > kMaxPercent) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ResizeSpec> ParseResizeSpec(std::string_view text) {
  ResizeSpec spec;
  if (text.ends_with('%')) {
    const std::optional<double> p = Percent(text.substr(0, text.size() - 1));
    if (!p) return std::nullopt;
    spec.mode = ResizeMode::Percent;
    spec.percent = *p;
    return spec;
  }
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) {
    const std::optional<int> w = Side(text);
    if (!w) return std::nullopt;
    spec.mode = ResizeMode::Width;
    spec.width = *w;
    return spec;
  }
  const std::string_view left = text.substr(0, x), right = text.substr(x + 1);
  if (left.empty() && right.empty()) return std::nullopt;
  const std::optional<int> w = left.empty() ? std::optional<int>(0) : Side(left);
  const std::optional<int> h = right.empty() ? std::optional<int>(0) : Side(right);
  if (!w || !h) return std::nullopt;
  spec.width = *w;
  spec.height = *h;
  spec.mode = left.empty() ? ResizeMode::Height : right.empty() ? ResizeMode::Width : ResizeMode::Fit;
  return spec;
}

std::string ResizeSpecText(const ResizeSpec& spec) {
  switch (spec.mode) {
    case ResizeMode::Off: return {};
    case ResizeMode::Fit: return std::to_string(spec.width) + "x" + std::to_string(spec.height);
    case ResizeMode::Width: return std::to_string(spec.width);
    case ResizeMode::Height: return "x" + std::to_string(spec.height);
    case ResizeMode::Percent: {
      char text[32];
      const auto [end, ec] = std::to_chars(text, text + sizeof text, spec.percent);
      return ec == std::errc() ? std::string(text, end) + "%" : std::string("100%");
    }
  }
  return {};
}

std::pair<int, int> ResizedSize(const ResizeSpec& spec, int width, int height) {
  if (width < 1 || height < 1) return {width, height};
  double scale = 1;
  switch (spec.mode) {
    case ResizeMode::Off: return {width, height};
    case ResizeMode::Fit: scale = std::min(double(spec.width) / width, double(spec.height) / height); break;
    case ResizeMode::Width: scale = double(spec.width) / width; break;
    case ResizeMode::Height: scale = double(spec.height) / height; break;
    case ResizeMode::Percent: scale = spec.percent / 100; break;
  }
  if (scale >= 1 && !spec.upscale) return {width, height};
  // Enlarging stops where the longer side reaches the largest picture side.
  scale = std::min({scale, double(kMaxImageSide) / width, double(kMaxImageSide) / height});
  const auto side = [scale](int length) {
    return static_cast<int>(std::clamp(std::lround(length * scale), 1L, long{kMaxImageSide}));
  };
  // The side a spec names exactly is kept exact, whatever the rounding of the other.
  int w = side(width), h = side(height);
  if (spec.mode == ResizeMode::Width && scale == double(spec.width) / width) w = spec.width;
  if (spec.mode == ResizeMode::Height && scale == double(spec.height) / height) h = spec.height;
  return {w, h};
}

}  // namespace rastello
