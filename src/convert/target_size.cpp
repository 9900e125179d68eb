#include "convert/target_size.h"

#include <charconv>
#include <cmath>

namespace rastello {

std::optional<std::int64_t> ParseFileSize(std::string_view text) {
  double unit = 1;
  if (text.ends_with('K') || text.ends_with('k')) unit = 1024;
  if (text.ends_with('M') || text.ends_with('m')) unit = 1024.0 * 1024;
  if (unit != 1) text.remove_suffix(1);
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const double bytes = std::floor(value * unit);
  if (!(bytes >= 1) || bytes > 1099511627776.0) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

std::optional<QualityScale> QualityScaleFor(OutputFormat format) { return FormatInfo(format).targetScale; }

bool TakesTargetSize(OutputFormat format) { return QualityScaleFor(format).has_value(); }

std::optional<QualitySearch> SearchQuality(std::int64_t target, int lowest, int highest, const QualityEncoder& encode) {
  const auto fits = [target](const std::vector<std::uint8_t>& bytes) {
    return static_cast<std::int64_t>(bytes.size()) <= target;
  };
  QualitySearch best{highest, encode(highest), true};
  if (best.bytes.empty()) return std::nullopt;
  if (fits(best.bytes)) return best;
  QualitySearch low{lowest, encode(lowest), true};
  if (low.bytes.empty()) return std::nullopt;
  if (!fits(low.bytes)) {
    low.fits = false;
    return low;
  }
  // low fits, highest does not: narrow the gap between them.
  int tooLarge = highest;
  while (tooLarge - low.quality > 1) {
    const int middle = low.quality + (tooLarge - low.quality) / 2;
    std::vector<std::uint8_t> bytes = encode(middle);
    if (bytes.empty()) return std::nullopt;
    if (fits(bytes))
      low = QualitySearch{middle, std::move(bytes), true};
    else
      tooLarge = middle;
  }
  return low;
}

}  // namespace rastello
