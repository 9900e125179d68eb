#include "convert/edits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/image.h"
#include "core/orientation.h"
#include "core/picture_edits.h"

namespace rastello {
namespace {

constexpr std::string_view kGravityNames[] = {"centre",     "north",      "south",      "east",
                                              "west",       "north-east", "north-west", "south-east",
                                              "south-west", "attention",  "entropy"};

std::optional<int> WholeNumber(std::string_view text, int lowest, int highest) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// Pixels ("120") or a percentage ("12.5%"); a side must be above zero.
std::optional<CropLength> Length(std::string_view text, bool side) {
  if (text.ends_with('%')) {
    text.remove_suffix(1);
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
      return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 0 || value > 100 || (side && !(value > 0))) return std::nullopt;
    return CropLength{value, true};
  }
  const std::optional<int> pixels = WholeNumber(text, side ? 1 : 0, kMaxImageSide);
  if (!pixels) return std::nullopt;
  return CropLength{double(*pixels), false};
}

std::string LengthText(const CropLength& length) {
  if (!length.percent) return std::to_string(static_cast<int>(length.value));
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, length.value);
  return (ec == std::errc() ? std::string(text, end) : std::string("0")) + "%";
}

int Resolve(const CropLength& length, int side) {
  return length.percent ? static_cast<int>(std::lround(length.value * side / 100)) : static_cast<int>(length.value);
}

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }
std::string BoxText(const PixelBox& box) {
  return SizeText(box.width, box.height) + "+" + std::to_string(box.x) + "+" + std::to_string(box.y);
}


int WidthOf(const Image& image) { return image.deep ? image.deep->width : image.bitmap->width; }
int HeightOf(const Image& image) { return image.deep ? image.deep->height : image.bitmap->height; }

void Keep(Image& image, std::shared_ptr<Bitmap> pixels) {
  image.width = static_cast<std::int16_t>(pixels->width);
  image.height = static_cast<std::int16_t>(pixels->height);
  image.depth = static_cast<std::int8_t>(pixels->depth);
  image.bitmap = std::move(pixels);
}
void Keep(Image& image, std::shared_ptr<DeepPicture> deep) {
  image.width = static_cast<std::int16_t>(deep->width);
  image.height = static_cast<std::int16_t>(deep->height);
  image.depth = static_cast<std::int8_t>(deep->HasAlpha() ? 32 : 24);
  image.deep = std::move(deep);
}

bool OutOfMemory(std::string* reason) {
  if (reason) *reason = DescribeLastFailure();
  return false;
}

bool Crop(Image& image, const PixelBox& box, std::string* reason) {
  if (box == PixelBox{0, 0, WidthOf(image), HeightOf(image)}) return true;
  // Pixels held by the image alone are cut where they lie: a large crop
  // costs no second picture.
  if (image.deep && image.deep.use_count() == 1) {
    CropDeepInPlace(*image.deep, box);
    Keep(image, image.deep);
    return true;
  }
  if (!image.deep && image.bitmap.use_count() == 1) {
    CropBitmapInPlace(*image.bitmap, box);
    Keep(image, image.bitmap);
    return true;
  }
  if (image.deep) {
    std::shared_ptr<DeepPicture> cut = CropDeep(*image.deep, box);
    if (!cut) return OutOfMemory(reason);
    Keep(image, std::move(cut));
  } else {
    std::shared_ptr<Bitmap> cut = CropBitmap(*image.bitmap, box);
    if (!cut) return OutOfMemory(reason);
    Keep(image, std::move(cut));
  }
  return true;
}

// The widest window of the ratio inside width x height.
std::pair<int, int> WindowOf(const AspectRatio& ratio, int width, int height) {
  if (std::int64_t{width} * ratio.down > std::int64_t{height} * ratio.across) {
    const auto w = std::llround(double(height) * ratio.across / ratio.down);
    return {static_cast<int>(std::clamp<long long>(w, 1, width)), height};
  }
  const auto h = std::llround(double(width) * ratio.down / ratio.across);
  return {width, static_cast<int>(std::clamp<long long>(h, 1, height))};
}

}  // namespace

int GravityAcross(Gravity g, int free) {
  if (g == Gravity::West || g == Gravity::NorthWest || g == Gravity::SouthWest) return 0;
  if (g == Gravity::East || g == Gravity::NorthEast || g == Gravity::SouthEast) return free;
  return free / 2;
}
int GravityDown(Gravity g, int free) {
  if (g == Gravity::North || g == Gravity::NorthWest || g == Gravity::NorthEast) return 0;
  if (g == Gravity::South || g == Gravity::SouthWest || g == Gravity::SouthEast) return free;
  return free / 2;
}

std::optional<CropBox> ParseCropBox(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(x + 1);
  const std::size_t plus = rest.find('+');
  std::string_view offsets = plus == std::string_view::npos ? std::string_view() : rest.substr(plus);
  rest = rest.substr(0, plus);
  const std::optional<CropLength> w = Length(text.substr(0, x), true), h = Length(rest, true);
  if (!w || !h) return std::nullopt;
  CropBox box{*w, *h, {}, {}};
  if (offsets.empty()) return box;
  offsets.remove_prefix(1);
  const std::size_t second = offsets.find('+');
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<CropLength> ox = Length(offsets.substr(0, second), false),
                                  oy = Length(offsets.substr(second + 1), false);
  if (!ox || !oy) return std::nullopt;
  box.x = *ox;
  box.y = *oy;
  return box;
}

std::string CropBoxText(const CropBox& box) {
  return LengthText(box.width) + "x" + LengthText(box.height) + "+" + LengthText(box.x) + "+" + LengthText(box.y);
}

std::optional<AspectRatio> ParseAspectRatio(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<int> a = WholeNumber(text.substr(0, colon), 1, kMaxImageSide),
                           b = WholeNumber(text.substr(colon + 1), 1, kMaxImageSide);
  if (!a || !b) return std::nullopt;
  return AspectRatio{*a, *b};
}

std::string AspectRatioText(const AspectRatio& ratio) {
  return ratio.IsSet() ? std::to_string(ratio.across) + ":" + std::to_string(ratio.down) : std::string();
}

std::optional<Gravity> ParseGravity(std::string_view text) {
  if (text == "center") return Gravity::Centre;
  for (std::size_t i = 0; i < std::size(kGravityNames); ++i)
    if (text == kGravityNames[i]) return static_cast<Gravity>(i);
  return std::nullopt;
}

std::string_view GravityName(Gravity gravity) { return kGravityNames[static_cast<std::size_t>(gravity)]; }
std::vector<std::string_view> GravityNames() { return {std::begin(kGravityNames), std::end(kGravityNames)}; }

std::optional<std::pair<int, int>> ParsePadSize(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<int> w = WholeNumber(text.substr(0, x), 1, kMaxImageSide),
                           h = WholeNumber(text.substr(x + 1), 1, kMaxImageSide);
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

std::optional<int> ParseRotation(std::string_view text) {
  for (int turn : {0, 90, 180, 270})
    if (text == std::to_string(turn)) return turn;
  return std::nullopt;
}

std::optional<Flip> ParseFlip(std::string_view text) {
  if (text == "horizontal") return Flip::Horizontal;
  if (text == "vertical") return Flip::Vertical;
  return std::nullopt;
}

std::string_view FlipName(Flip flip) {
  return flip == Flip::Horizontal ? "horizontal" : flip == Flip::Vertical ? "vertical" : "";
}

namespace {

std::optional<double> Decimal(std::string_view text, double above, double highest) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value > above) || value > highest) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseWatermarkSize(std::string_view text) {
  if (text.ends_with('%')) text.remove_suffix(1);
  return Decimal(text, 0, 100);
}

bool PlacesWatermark(Gravity gravity) { return gravity != Gravity::Attention && gravity != Gravity::Entropy; }

std::optional<double> ParseSharpenAmount(std::string_view text) { return Decimal(text, 0, 5); }
std::optional<double> ParseSharpenRadius(std::string_view text) {
  const std::optional<double> radius = Decimal(text, 0, 10);
  return radius && *radius >= 0.2 ? radius : std::nullopt;
}

std::string DecimalText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

std::vector<std::pair<std::string, std::string>> EditSettings(const EditSpec& plan) {
  return {{"EditCrop", plan.crop ? CropBoxText(*plan.crop) : std::string()},
          {"EditCropRatio", AspectRatioText(plan.cropRatio)},
          {"EditGravity", std::string(GravityName(plan.gravity))},
          {"EditFill", plan.fill ? "1" : "0"},
          {"EditTrim", plan.trim ? "1" : "0"},
          {"EditTrimFuzz", std::to_string(plan.trimFuzz)},
          {"EditPad", plan.pad ? SizeText(plan.pad->first, plan.pad->second) : std::string()},
          {"EditPadRatio", AspectRatioText(plan.padRatio)},
          {"EditRotate", std::to_string(plan.rotate)},
          {"EditFlip", std::string(FlipName(plan.flip))},
          {"EditWatermark", plan.watermark},
          {"EditWatermarkGravity", std::string(GravityName(plan.watermarkGravity))},
          {"EditWatermarkSize", DecimalText(plan.watermarkSize)},
          {"EditWatermarkOpacity", std::to_string(plan.watermarkOpacity)},
          {"EditWatermarkMargin", std::to_string(plan.watermarkMargin)},
          {"EditWatermarkTile", plan.watermarkTile ? "1" : "0"},
          {"EditSharpen", plan.sharpen ? "1" : "0"},
          {"EditSharpenAmount", DecimalText(plan.sharpenAmount)},
          {"EditSharpenRadius", DecimalText(plan.sharpenRadius)}};
}

EditSpec EditSpecFromSettings(const std::vector<std::pair<std::string, std::string>>& settings) {
  EditSpec plan;
  for (const auto& [key, value] : settings) {
    if (key == "EditCrop") {
      plan.crop = ParseCropBox(value);
    } else if (key == "EditCropRatio") {
      plan.cropRatio = ParseAspectRatio(value).value_or(AspectRatio{});
    } else if (key == "EditGravity") {
      plan.gravity = ParseGravity(value).value_or(Gravity::Centre);
    } else if (key == "EditFill") {
      plan.fill = value == "1";
    } else if (key == "EditTrim") {
      plan.trim = value == "1";
    } else if (key == "EditTrimFuzz") {
      plan.trimFuzz = WholeNumber(value, 0, 255).value_or(0);
    } else if (key == "EditPad") {
      plan.pad = ParsePadSize(value);
    } else if (key == "EditPadRatio") {
      plan.padRatio = ParseAspectRatio(value).value_or(AspectRatio{});
    } else if (key == "EditRotate") {
      plan.rotate = ParseRotation(value).value_or(0);
    } else if (key == "EditFlip") {
      plan.flip = ParseFlip(value).value_or(Flip::None);
    } else if (key == "EditWatermark") {
      plan.watermark = value;
    } else if (key == "EditWatermarkGravity") {
      const std::optional<Gravity> g = ParseGravity(value);
      plan.watermarkGravity = g && PlacesWatermark(*g) ? *g : Gravity::SouthEast;
    } else if (key == "EditWatermarkSize") {
      plan.watermarkSize = ParseWatermarkSize(value).value_or(EditSpec::kDefaultWatermarkSize);
    } else if (key == "EditWatermarkOpacity") {
      plan.watermarkOpacity = WholeNumber(value, 0, 100).value_or(100);
    } else if (key == "EditWatermarkMargin") {
      plan.watermarkMargin = WholeNumber(value, 0, kMaxImageSide).value_or(EditSpec::kDefaultWatermarkMargin);
    } else if (key == "EditWatermarkTile") {
      plan.watermarkTile = value == "1";
    } else if (key == "EditSharpen") {
      plan.sharpen = value == "1";
    } else if (key == "EditSharpenAmount") {
      plan.sharpenAmount = ParseSharpenAmount(value).value_or(EditSpec::kDefaultSharpenAmount);
    } else if (key == "EditSharpenRadius") {
      plan.sharpenRadius = ParseSharpenRadius(value).value_or(EditSpec::kDefaultSharpenRadius);
    }
  }
  return plan;
}

std::optional<PixelBox> CropWindow(const CropBox& c, int w, int h, std::vector<std::string>& notes,
                                   std::string* reason) {
  // A percentage side never rounds away to nothing.
  const std::int64_t x0 = Resolve(c.x, w), y0 = Resolve(c.y, h);
  const std::int64_t x1 = x0 + std::max(1, Resolve(c.width, w)), y1 = y0 + std::max(1, Resolve(c.height, h));
  const PixelBox asked{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                       static_cast<int>(y1 - y0)};
  if (x0 >= w || y0 >= h) {
    if (reason) *reason = "the crop " + BoxText(asked) + " lies outside the " + SizeText(w, h) + " picture";
    return std::nullopt;
  }
  const PixelBox box{asked.x, asked.y, static_cast<int>(std::min<std::int64_t>(x1, w) - x0),
                     static_cast<int>(std::min<std::int64_t>(y1, h) - y0)};
  if (box != asked)
    notes.push_back("crop " + BoxText(asked) + " clipped to " + BoxText(box) + " of the " + SizeText(w, h) +
                    " picture");
  return box;
}

bool CutPicture(Image& image, const EditSpec& plan, const ResizeSpec& resize, std::vector<std::string>& notes,
                std::string* reason) {
  if (!image.bitmap && !image.deep) return true;
  if (plan.crop) {
    const std::optional<PixelBox> box = CropWindow(*plan.crop, WidthOf(image), HeightOf(image), notes, reason);
    if (!box || !Crop(image, *box, reason)) return false;
  }
  if (plan.trim) {
    const PixelBox box = image.deep ? TrimmedBox(*image.deep, plan.trimFuzz) : TrimmedBox(*image.bitmap, plan.trimFuzz);
    if (!Crop(image, box, reason)) return false;
  }
  AspectRatio ratio = plan.cropRatio;
  if (plan.fill && resize.mode == ResizeMode::Fit) ratio = {resize.width, resize.height};
  if (ratio.IsSet()) {
    const int w = WidthOf(image), h = HeightOf(image);
    const auto [ww, wh] = WindowOf(ratio, w, h);
    std::pair<int, int> at{GravityAcross(plan.gravity, w - ww), GravityDown(plan.gravity, h - wh)};
    if (plan.gravity == Gravity::Attention || plan.gravity == Gravity::Entropy) {
      const InterestMeasure measure =
          plan.gravity == Gravity::Attention ? InterestMeasure::Attention : InterestMeasure::Entropy;
      at = image.deep ? InterestingWindow(*image.deep, ww, wh, measure)
                      : InterestingWindow(*image.bitmap, ww, wh, measure);
    }
    if (!Crop(image, {at.first, at.second, ww, wh}, reason)) return false;
  }
  return true;
}

std::pair<int, int> EditedSize(const EditSpec& plan, const ResizeSpec& resize, int width, int height) {
  if (plan.fill && resize.mode == ResizeMode::Fit && width >= 1 && height >= 1) {
    // The picture already has the ratio: exactly the size asked, unless
    // that would enlarge it without --upscale.
    if (resize.upscale || width > resize.width || height > resize.height) return {resize.width, resize.height};
    return {width, height};
  }
  return ResizedSize(resize, width, height);
}

bool PadPicture(Image& image, const EditSpec& plan, std::int32_t background, bool transparent,
                std::vector<std::string>& notes, std::string* reason) {
  if ((!image.bitmap && !image.deep) || (!plan.pad && !plan.padRatio.IsSet())) return true;
  const int w = WidthOf(image), h = HeightOf(image);
  int cw = w, ch = h;
  if (plan.pad) {
    std::tie(cw, ch) = *plan.pad;
  } else {
    // The smallest canvas of the ratio around the picture, within the largest side.
    const AspectRatio& r = plan.padRatio;
    if (std::int64_t{w} * r.down > std::int64_t{h} * r.across)
      ch = static_cast<int>(std::min<std::int64_t>(
          kMaxImageSide, (std::int64_t{w} * r.down + r.across - 1) / r.across));
    else
      cw = static_cast<int>(std::min<std::int64_t>(
          kMaxImageSide, (std::int64_t{h} * r.across + r.down - 1) / r.down));
  }
  if (cw == w && ch == h) return true;
  if (cw < w || ch < h)
    notes.push_back("the " + SizeText(w, h) + " picture is cut to the " + SizeText(cw, ch) + " pad");
  const int x = GravityAcross(plan.gravity, cw - w), y = GravityDown(plan.gravity, ch - h);
  if (image.deep) {
    std::shared_ptr<DeepPicture> padded = PadDeep(*image.deep, cw, ch, x, y, background, transparent);
    if (!padded) return OutOfMemory(reason);
    Keep(image, std::move(padded));
  } else {
    std::shared_ptr<Bitmap> padded = PadBitmap(*image.bitmap, cw, ch, x, y, background, transparent);
    if (!padded) return OutOfMemory(reason);
    Keep(image, std::move(padded));
  }
  return true;
}

bool TurnPicture(Image& image, const EditSpec& plan, std::string* reason) {
  if (!image.bitmap && !image.deep) return true;
  // Clockwise quarter turns as orientations 6, 3 and 8; mirrors as 2 and 4.
  const int turn = plan.rotate == 90 ? 6 : plan.rotate == 180 ? 3 : plan.rotate == 270 ? 8 : 1;
  const int mirror = plan.flip == Flip::Horizontal ? 2 : plan.flip == Flip::Vertical ? 4 : 1;
  const int orientation = ComposeOrientations(turn, mirror);
  if (orientation == 1) return true;
  if (image.deep) {
    std::shared_ptr<DeepPicture> turned = OrientDeep(*image.deep, orientation);
    if (!turned) {
      SetFailure(FailureKind::OutOfMemory, "turning the picture");
      return OutOfMemory(reason);
    }
    Keep(image, std::move(turned));
  } else {
    std::shared_ptr<Bitmap> turned = OrientBitmap(*image.bitmap, orientation);
    if (!turned) {
      SetFailure(FailureKind::OutOfMemory, "turning the picture");
      return OutOfMemory(reason);
    }
    Keep(image, std::move(turned));
  }
  return true;
}

}  // namespace rastello
