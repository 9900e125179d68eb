#pragma once
// Writing lossy formats at the highest quality whose file fits a size.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/encode_request.h"
#include "formats/formats.h"

namespace rastello {

// "200K", "1.5M", "300000": bytes (K = 1024, M = 1024 * 1024). None for
// anything else, zero, or more than 1 TiB.
std::optional<std::int64_t> ParseFileSize(std::string_view text);

// The formats that can aim at a file size.
bool TakesTargetSize(OutputFormat format);

// A format's quality scale as its library has it, from the smallest files
// to the largest: the writer's own constant, which its entry takes as
// EncodeSettings::libraryQuality.
using QualityScale = LibraryQualityScale;
// None for formats that cannot aim at a size.
std::optional<QualityScale> QualityScaleFor(OutputFormat format);

// Encodes the picture at one quality of the library's own scale; empty
// when that fails.
using QualityEncoder = std::function<std::vector<std::uint8_t>(int quality)>;

struct QualitySearch {
  int quality = 0;
  std::vector<std::uint8_t> bytes;
  bool fits = false;  // false: even the lowest quality is larger
};

// The highest quality from lowest to highest whose bytes are at most
// `target` long (file sizes grow with the quality), or the lowest when
// none fits; none when encoding fails.
std::optional<QualitySearch> SearchQuality(std::int64_t target, int lowest, int highest, const QualityEncoder& encode);

}  // namespace rastello
