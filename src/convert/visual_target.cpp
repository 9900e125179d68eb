#include "convert/visual_target.h"

#include <jxl/butteraugli.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/frame_source.h"
#include "core/image.h"
#include "core/jxl_library.h"

#define RASTELLO_BUTTERAUGLI_FUNCTIONS(X)                                                                     \
  X(JxlButteraugliApiCreate) X(JxlButteraugliApiDestroy) X(JxlButteraugliApiSetParallelRunner)              \
  X(JxlButteraugliCompute) X(JxlButteraugliResultDestroy) X(JxlButteraugliResultGetDistance)

RASTELLO_LATE_LIBRARY(Butteraugli, RASTELLO_JXL_SONAME, RASTELLO_BUTTERAUGLI_FUNCTIONS)

namespace rastello {

std::optional<double> ParseVisualDistance(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Thousandths, as the distance is shown and stored: finer means nothing to the eye.
  value = std::round(value * 1000) / 1000;
  if (!(value > 0) || value > kMaxVisualDistance) return std::nullopt;
  return value;
}

std::string VisualDistanceText(double distance) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", distance);
  std::string shown = text;
  while (shown.ends_with('0')) shown.pop_back();
  if (shown.ends_with('.')) shown.pop_back();
  return shown;
}

namespace {

// Linear light of each 8-bit sRGB value.
const float* LinearTable() {
  static const auto table = [] {
    std::array<float, 256> values{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      values[static_cast<std::size_t>(i)] =
          static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return values;
  }();
  return table.data();
}

constexpr int kGrey = 128;  // what transparent pixels are seen over

// The picture as interleaved linear RGB floats, top row first, its edge
// pixels repeated out to padWidth x padHeight.
bool ToLinear(const PixelView& view, int padWidth, int padHeight, std::vector<float>& out) {
  const float* linear = LinearTable();
  const std::size_t count = static_cast<std::size_t>(padWidth) * static_cast<std::size_t>(padHeight) * 3;
  try {
    out.resize(count);
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "no memory to measure the picture");
    return false;
  }
  float* to = out.data();
  for (int y = 0; y < padHeight; ++y) {
    const std::uint8_t* row = view.TopRow(std::min(y, view.height - 1));
    for (int x = 0; x < padWidth; ++x) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(std::min(x, view.width - 1)) * view.bytesPerPixel;
      const int alpha = view.bytesPerPixel == 4 ? p[3] : 255;
      for (int c = 2; c >= 0; --c) {  // BGR in memory
        const int value = alpha == 255 ? p[c] : (p[c] * alpha + kGrey * (255 - alpha) + 127) / 255;
        *to++ = linear[value];
      }
    }
  }
  return true;
}

}  // namespace

struct VisualMeasure::Library {
  JxlButteraugliApi* api = nullptr;
  void* runner = nullptr;
  ~Library() {
    if (api) JxlButteraugliApiDestroy(api);
    if (runner) JxlThreadParallelRunnerDestroy(runner);
  }
};

VisualMeasure::~VisualMeasure() = default;

std::unique_ptr<VisualMeasure> VisualMeasure::Make(const PixelView& reference, int threads) {
  if (!reference.data || reference.width < 1 || reference.height < 1) {
    SetFailure(FailureKind::Io, "no picture to measure");
    return nullptr;
  }
  if (!ButteraugliLoaded()) return nullptr;
  std::unique_ptr<VisualMeasure> measure(new VisualMeasure());
  measure->library_ = std::make_unique<Library>();
  measure->library_->api = JxlButteraugliApiCreate(nullptr);
  if (!measure->library_->api) {
    SetFailure(FailureKind::OutOfMemory, "butteraugli refused to start");
    return nullptr;
  }
  if (threads >= 2 && JxlThreadsLoaded()) {
    measure->library_->runner = JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(threads));
    if (measure->library_->runner)
      JxlButteraugliApiSetParallelRunner(measure->library_->api, JxlThreadParallelRunner, measure->library_->runner);
  }
  measure->width_ = reference.width;
  measure->height_ = reference.height;
  measure->padWidth_ = std::max(reference.width, kMeasureMinimumSide);
  measure->padHeight_ = std::max(reference.height, kMeasureMinimumSide);
  if (!ToLinear(reference, measure->padWidth_, measure->padHeight_, measure->reference_)) return nullptr;
  return measure;
}

std::optional<double> VisualMeasure::Distance(const PixelView& trial) const {
  if (trial.width != width_ || trial.height != height_ || !trial.data) {
    SetFailure(FailureKind::Corrupt, "the trial decodes to another size");
    return std::nullopt;
  }
  std::vector<float> distorted;
  if (!ToLinear(trial, padWidth_, padHeight_, distorted)) return std::nullopt;
  const JxlPixelFormat format{3, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
  const std::size_t bytes = reference_.size() * sizeof(float);
  JxlButteraugliResult* result =
      JxlButteraugliCompute(library_->api, static_cast<std::uint32_t>(padWidth_), static_cast<std::uint32_t>(padHeight_),
                            &format, reference_.data(), bytes, &format, distorted.data(), bytes);
  if (!result) {
    SetFailure(FailureKind::OutOfMemory, "butteraugli could not compare the pictures");
    return std::nullopt;
  }
  const double distance = JxlButteraugliResultGetDistance(result, 3.0f);
  JxlButteraugliResultDestroy(result);
  if (!std::isfinite(distance)) {
    SetFailure(FailureKind::Corrupt, "butteraugli gave no distance");
    return std::nullopt;
  }
  return distance;
}

std::optional<double> VisualMeasure::DistanceOfFile(const std::vector<std::uint8_t>& bytes) const {
  // The trial alone, as 8-bit pixels of its first frame.
  const DeepSamplesScope deep(false);
  const AnimationScope animation(false);
  ImageTable table;
  if (table.DecodeImageMemory(1, bytes.data(), static_cast<std::int64_t>(bytes.size())) == 0) return std::nullopt;
  const std::shared_ptr<const Image> image = table.Find(1);
  if (!image || !image->bitmap) {
    SetFailure(FailureKind::Corrupt, "the trial decodes to no picture");
    return std::nullopt;
  }
  return Distance(image->bitmap->View());
}

std::optional<VisualSearch> SearchVisualQuality(double target, int lowest, int highest, const VisualTrialRunner& trial) {
  VisualSearch search;
  const auto run = [&](int quality) {
    ++search.trials;
    return trial(quality);
  };
  std::optional<VisualTrial> closeEnough = run(highest);
  if (!closeEnough) return std::nullopt;
  if (closeEnough->distance > target || lowest >= highest) {
    search.reached = closeEnough->distance <= target;
    search.chosen = std::move(*closeEnough);
    return search;
  }
  std::optional<VisualTrial> low = run(lowest);
  if (!low) return std::nullopt;
  if (low->distance <= target) {
    search.reached = true;
    search.chosen = std::move(*low);
    return search;
  }
  // lowest is too far off, highest close enough: narrow the gap between them.
  int tooFar = lowest;
  while (closeEnough->quality - tooFar > 1) {
    const int middle = tooFar + (closeEnough->quality - tooFar) / 2;
    std::optional<VisualTrial> tried = run(middle);
    if (!tried) return std::nullopt;
    if (tried->distance <= target)
      closeEnough = std::move(tried);
    else
      tooFar = middle;
  }
  search.reached = true;
  search.chosen = std::move(*closeEnough);
  return search;
}

}  // namespace rastello
