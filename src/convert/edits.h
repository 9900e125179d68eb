#pragma once
// The geometric edits of a run: crop, fill to a ratio, trim, pad, rotate
// and flip. The command line's options and (later) the window's Edits
// requester both come down to one EditSpec; PrepareWorkingImage applies it
// in its fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/resize_request.h"
#include "core/picture_edits.h"

namespace rastello {

struct Image;

// Where a window sits in a larger picture, or a picture on a larger
// canvas. Attention and Entropy choose by the picture's content (for a
// pad, where there is nothing to choose, they centre).
enum class Gravity { Centre, North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest, Attention, Entropy };
// Where a span of `free` pixels (negative: the window is larger) leaves a
// window placed by a compass gravity, across and down; the others centre.
int GravityAcross(Gravity g, int free);
int GravityDown(Gravity g, int free);

// "A:B", both whole numbers from 1 to 32767.
struct AspectRatio {
  int across = 0;
  int down = 0;
  bool IsSet() const { return across > 0 && down > 0; }
  friend bool operator==(const AspectRatio&, const AspectRatio&) = default;
};

// One length of a crop box: pixels, or a percentage of the picture's side.
struct CropLength {
  double value = 0;
  bool percent = false;
  friend bool operator==(const CropLength&, const CropLength&) = default;
};
struct CropBox {
  CropLength width, height, x, y;
  friend bool operator==(const CropBox&, const CropBox&) = default;
};

enum class Flip { None, Horizontal, Vertical };

// Settings keys, for the window and presets (EditSettings below): EditCrop,
// EditCropRatio, EditGravity, EditFill, EditTrim, EditTrimFuzz, EditPad,
// EditPadRatio, EditRotate, EditFlip, EditWatermark, EditWatermarkGravity,
// EditWatermarkSize, EditWatermarkOpacity, EditWatermarkMargin,
// EditWatermarkTile, EditSharpen, EditSharpenAmount, EditSharpenRadius;
// each holds the command line's text of its option ("" or "0" when off;
// the size without its "%").
struct EditSpec {
  std::optional<CropBox> crop;         // --crop
  AspectRatio cropRatio;               // --crop-ratio
  Gravity gravity = Gravity::Centre;   // --gravity: the ratio's window, the pad's placing
  bool fill = false;                   // --fill: cropped to --resize WxH's ratio, then exactly WxH
  bool trim = false;                   // --trim
  int trimFuzz = 0;                    // --trim-fuzz, 8-bit levels 0..255
  std::optional<std::pair<int, int>> pad;  // --pad WxH
  AspectRatio padRatio;                // --pad-ratio
  int rotate = 0;                      // --rotate 0, 90, 180, 270, clockwise
  Flip flip = Flip::None;              // --flip
  // A picture laid over the result (empty: none), fitted inside a square
  // of watermarkSize % of the result's shorter side and within the margins.
  std::string watermark;                               // --watermark FILE
  Gravity watermarkGravity = Gravity::SouthEast;       // --watermark-gravity (compass names and centre)
  double watermarkSize = kDefaultWatermarkSize;        // --watermark-size, percent 0 < N <= 100
  int watermarkOpacity = 100;                          // --watermark-opacity 0..100
  int watermarkMargin = kDefaultWatermarkMargin;       // --watermark-margin, pixels 0..32767
  bool watermarkTile = false;                          // --watermark-tile: repeated over the whole picture
  bool sharpen = false;                                // --sharpen
  double sharpenAmount = kDefaultSharpenAmount;        // --sharpen-amount
  double sharpenRadius = kDefaultSharpenRadius;        // --sharpen-radius, pixels
  friend bool operator==(const EditSpec&, const EditSpec&) = default;

  static constexpr double kDefaultWatermarkSize = 15;
  static constexpr int kDefaultWatermarkMargin = 10;
  // Tuned for pictures made smaller: a light touch on the finest detail.
  static constexpr double kDefaultSharpenAmount = 0.7;
  static constexpr double kDefaultSharpenRadius = 0.6;

  bool Any() const {
    return crop || cropRatio.IsSet() || fill || trim || pad || padRatio.IsSet() || rotate != 0 ||
           flip != Flip::None || !watermark.empty() || sharpen;
  }
};

// The command line's texts. None for anything else.
// "WxH+X+Y" or "WxH" (at 0, 0): each a whole number of pixels or a
// percentage ("50%x50%+25%+25%"); sides 1..32767 or above 0% up to 100%,
// offsets 0..32767 or 0% to 100%.
std::optional<CropBox> ParseCropBox(std::string_view text);
std::string CropBoxText(const CropBox& box);
std::optional<AspectRatio> ParseAspectRatio(std::string_view text);
std::string AspectRatioText(const AspectRatio& ratio);  // empty when unset
std::optional<Gravity> ParseGravity(std::string_view text);  // "centre" (or "center"), "north-east", ...
std::string_view GravityName(Gravity gravity);
std::vector<std::string_view> GravityNames();
// "WxH", sides 1..32767.
std::optional<std::pair<int, int>> ParsePadSize(std::string_view text);
std::optional<int> ParseRotation(std::string_view text);  // 90, 180, 270 (and 0)
std::optional<Flip> ParseFlip(std::string_view text);     // "horizontal", "vertical"
std::string_view FlipName(Flip flip);                     // "" for none
// "15%" or "15": above 0, up to 100.
std::optional<double> ParseWatermarkSize(std::string_view text);
// The gravities a watermark takes: the compass names and centre.
bool PlacesWatermark(Gravity gravity);
// --sharpen-amount above 0 up to 5, --sharpen-radius 0.2 to 10 pixels.
std::optional<double> ParseSharpenAmount(std::string_view text);
std::optional<double> ParseSharpenRadius(std::string_view text);
std::string DecimalText(double value);  // "0.7", "15"

// The plan as settings: each key with its text, in the order above.
std::vector<std::pair<std::string, std::string>> EditSettings(const EditSpec& plan);
// Back from such settings; a key missing or with a value that does not
// read keeps that edit off.
EditSpec EditSpecFromSettings(const std::vector<std::pair<std::string, std::string>>& settings);

// --crop's box in a width x height picture, clipped to it (with a note);
// nothing, with the reason, when it lies wholly outside.
std::optional<PixelBox> CropWindow(const CropBox& box, int width, int height, std::vector<std::string>& notes,
                                   std::string* reason);

// The three steps on image number 1's pixels (8-bit or deep), each
// answering false with `reason` when it cannot be done (memory, a crop
// wholly outside the picture); what the report should know (a crop
// clipped) is added to `notes`. All frames but the first go once the
// pixels change.
// Crop, then trim, then the ratio (--crop-ratio, or --fill's).
bool CutPicture(Image& image, const EditSpec& plan, const ResizeSpec& resize, std::vector<std::string>& notes,
                std::string* reason);
// The size the resize step gives, --fill's exact size included.
std::pair<int, int> EditedSize(const EditSpec& plan, const ResizeSpec& resize, int width, int height);
// --pad or --pad-ratio: onto the background, or transparent where the
// output keeps alpha.
bool PadPicture(Image& image, const EditSpec& plan, std::int32_t background, bool transparent,
                std::vector<std::string>& notes, std::string* reason);
// --rotate, then --flip.
bool TurnPicture(Image& image, const EditSpec& plan, std::string* reason);

}  // namespace rastello
