#pragma once
// Writing lossy formats at the lowest quality whose decoded picture stays
// within a Butteraugli distance of the picture as it was handed to the
// writer (1.0 is about where people stop seeing a difference).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode_request.h"

namespace rastello {

// Distances past this are not a quality anyone aims at (the scales' own
// lowest ends give 10-20 on photos).
inline constexpr double kMaxVisualDistance = 25;

// "1", "0.8", "2.5": a distance above 0 and at most kMaxVisualDistance, in
// thousandths; none for anything else.
std::optional<double> ParseVisualDistance(std::string_view text);

// The distance as the report and the option line give it: "1", "0.85".
std::string VisualDistanceText(double distance);

// Butteraugli's comparison needs at least this many pixels a side;
// smaller pictures are measured with their edge pixels repeated out to it.
inline constexpr int kMeasureMinimumSide = 8;

// Bytes a pixel the measure holds while it compares: the reference and
// the trial as linear floats, the trial's decode, and butteraugli's own
// planes (measured at 3 megapixels: about 215 in all).
inline constexpr std::uint64_t kMeasureBytesPerPixel = 240;

// The reference picture, held as linear-light floats once for all the
// trials. Pictures with alpha (both the reference and the trials) are
// measured as they look over mid grey.
class VisualMeasure {
 public:
  // None when the library cannot be loaded or the memory cannot be had
  // (the reason recorded).
  static std::unique_ptr<VisualMeasure> Make(const PixelView& reference, int threads);
  ~VisualMeasure();
  VisualMeasure(const VisualMeasure&) = delete;
  VisualMeasure& operator=(const VisualMeasure&) = delete;

  // The 3-norm of the distance map between the reference and `trial`
  // (same size); none when the sizes differ or the library fails.
  std::optional<double> Distance(const PixelView& trial) const;
  // The same for an encoded file: decoded by our readers first.
  std::optional<double> DistanceOfFile(const std::vector<std::uint8_t>& bytes) const;

 private:
  VisualMeasure() = default;
  struct Library;
  std::unique_ptr<Library> library_;
  std::vector<float> reference_;
  int width_ = 0;     // of the picture
  int height_ = 0;
  int padWidth_ = 0;  // as measured, at least kMeasureMinimumSide
  int padHeight_ = 0;
};

// One trial: the file at a quality and how far its decode is from the reference.
struct VisualTrial {
  int quality = 0;
  std::vector<std::uint8_t> bytes;
  double distance = 0;
};
// Encodes and measures one quality of the library's own scale; none when
// either fails.
using VisualTrialRunner = std::function<std::optional<VisualTrial>(int quality)>;

struct VisualSearch {
  VisualTrial chosen;
  bool reached = false;  // false: even the highest quality is further off
  int trials = 0;        // encodings made
};

// The lowest quality from lowest to highest whose distance is at most
// `target` (distances fall as the quality rises), by halving the gap
// between a quality too far off and one close enough: at most
// 2 + log2(highest - lowest) trials. The highest when none reaches it.
std::optional<VisualSearch> SearchVisualQuality(double target, int lowest, int highest, const VisualTrialRunner& trial);

}  // namespace rastello
