#include "convert/lossless_jpeg.h"

#include <cstdio>

#include "convert/edits.h"
#include "core/colour_profile.h"
#include "core/exif.h"
#include "core/file_io.h"
#include "core/file_time.h"
#include "core/native_path.h"
#include "core/picture_edits.h"
#include "readers/jpeg_facts.h"
#include "writers/jpeg.h"
#include "writers/jpeg_transform.h"

namespace rastello {
namespace {

// The start of a file, where a JPEG keeps its metadata: enough to learn
// its orientation without reading the whole file.
constexpr std::size_t kHeadBytes = 256 * 1024;

std::vector<std::uint8_t> FileHead(const std::string& source) {
  std::vector<std::uint8_t> head(kHeadBytes);
  const InputFile file(OpenFile(source, "rb"));
  head.resize(file ? std::fread(head.data(), 1, head.size(), file.get()) : 0);
  return head;
}

bool StartsAsJpeg(const std::vector<std::uint8_t>& head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// A box of the w x h picture where it lies once the picture is turned by
// `orientation` (OrientBitmap's numbering).
PixelBox TurnedBox(const PixelBox& b, int orientation, int w, int h) {
  switch (orientation) {
    case 2: return {w - b.x - b.width, b.y, b.width, b.height};
    case 3: return {w - b.x - b.width, h - b.y - b.height, b.width, b.height};
    case 4: return {b.x, h - b.y - b.height, b.width, b.height};
    case 5: return {b.y, b.x, b.height, b.width};
    case 6: return {h - b.y - b.height, b.x, b.height, b.width};
    case 7: return {h - b.y - b.height, w - b.x - b.width, b.height, b.width};
    case 8: return {b.y, w - b.x - b.width, b.height, b.width};
    default: return b;
  }
}

bool Transposes(int orientation) { return orientation >= 5 && orientation <= 8; }

LosslessJpeg Verdict(LosslessJpeg plan, LosslessJpeg::Route route, std::string reason) {
  plan.route = route;
  plan.reason = std::move(reason);
  plan.file.clear();
  return plan;
}

// Whether the colours go into the output as they are: a profile the
// preparing would convert from (or a CMYK or grey picture it would turn
// into RGB) needs the pixels.
std::string ColoursNeedingPixels(const JpegLayout& layout, PictureFacts& facts, bool keepProfile) {
  if (layout.cmyk) return "CMYK JPEGs are written as RGB";
  if (facts.iccProfile.empty()) return {};
  const ProfileKind kind = InspectProfile(facts.iccProfile);
  if (kind == ProfileKind::Unusable || (kind == ProfileKind::Srgb && !keepProfile)) {
    facts.iccProfile.clear();
    return {};
  }
  if (kind == ProfileKind::Srgb || (kind == ProfileKind::Rgb && keepProfile)) return {};
  if (kind == ProfileKind::Rgb) return "the colours are converted to sRGB from the embedded profile";
  return "the colours are converted from the embedded " + std::string(kind == ProfileKind::Grey ? "grey" : "CMYK") +
         " profile";
}

}  // namespace

std::string OptionsNeedingPixels(const JobOptions& options) {
  if (options.format != OutputFormat::Jpeg) return "an output other than JPEG";
  EditSpec others = options.edits;
  others.crop.reset();
  others.rotate = 0;
  others.flip = Flip::None;
  if (others.Any()) return "an edit other than --crop, --rotate and --flip";
  if (options.targetSize > 0) return "a target size";
  return {};
}

LosslessJpeg PlanLosslessJpeg(const std::string& source, const JobOptions& options) {
  LosslessJpeg plan;
  if (options.format != OutputFormat::Jpeg) return plan;
  const std::vector<std::uint8_t> head = FileHead(source);
  if (!StartsAsJpeg(head)) return plan;
  plan.route = LosslessJpeg::Route::ReEncoded;
  // Only what asks for turning or cropping (or, under --lossless-only, for
  // nothing at all) says why it was re-encoded.
  const bool turnsOrCuts = options.edits.crop || options.edits.rotate != 0 || options.edits.flip != Flip::None;
  if (!options.losslessOnly && !turnsOrCuts && !options.autoOrient) return plan;
  if (const std::string other = OptionsNeedingPixels(options); !other.empty())
    return Verdict(std::move(plan), LosslessJpeg::Route::ReEncoded, options.losslessOnly ? other : std::string());
  if (!options.losslessOnly && !turnsOrCuts) {
    // Only the orientation could ask for a turn: most photos need none.
    PictureFacts facts;
    ReadJpegFacts(head, facts);
    if (facts.orientation == 1) return plan;
  }
  const std::optional<std::vector<std::uint8_t>> file = ReadWholeFile(source);
  if (!file) return Verdict(std::move(plan), LosslessJpeg::Route::NotJpeg, {});  // the load says why
  std::string reason;
  const std::optional<JpegLayout> layout = ReadJpegLayout(*file, &reason);
  if (!layout) return Verdict(std::move(plan), LosslessJpeg::Route::ReEncoded, reason);
  ReadJpegFacts(*file, plan.facts);
  const int stored = plan.facts.orientation;
  const int upright = options.autoOrient ? stored : 1;
  if (options.maxPixels >= 0 && std::int64_t{layout->width} * layout->height > options.maxPixels)
    return Verdict(std::move(plan), LosslessJpeg::Route::NotJpeg, {});  // the load refuses it, with its reason
  PictureFacts out = plan.facts;
  if (std::string colours = ColoursNeedingPixels(*layout, out, options.keepProfile); !colours.empty())
    return Verdict(std::move(plan), LosslessJpeg::Route::ReEncoded, std::move(colours));
  // The crop in the upright picture, then the turn of --rotate and --flip.
  const int uprightWidth = Transposes(upright) ? layout->height : layout->width;
  const int uprightHeight = Transposes(upright) ? layout->width : layout->height;
  PixelBox box{0, 0, uprightWidth, uprightHeight};
  if (options.edits.crop) {
    const std::optional<PixelBox> window = CropWindow(*options.edits.crop, uprightWidth, uprightHeight, plan.notes, &reason);
    if (!window) return Verdict(std::move(plan), LosslessJpeg::Route::Fails, reason);
    box = *window;
  }
  const auto [resizedWidth, resizedHeight] = EditedSize(options.edits, options.resize, box.width, box.height);
  if (resizedWidth != box.width || resizedHeight != box.height)
    return Verdict(std::move(plan), LosslessJpeg::Route::ReEncoded,
                   options.losslessOnly ? "the picture is resized" : std::string());
  const EditSpec& edits = options.edits;
  const int turn = ComposeOrientations(edits.rotate == 90    ? 6
                                       : edits.rotate == 180 ? 3
                                       : edits.rotate == 270 ? 8
                                                             : 1,
                                       edits.flip == Flip::Horizontal ? 2 : edits.flip == Flip::Vertical ? 4 : 1);
  const int orientation = ComposeOrientations(upright, turn);
  const PixelBox cut = TurnedBox(box, turn, uprightWidth, uprightHeight);
  if (std::string imperfect = ImperfectTransform(*layout, orientation, cut); !imperfect.empty())
    return Verdict(std::move(plan), LosslessJpeg::Route::ReEncoded, std::move(imperfect));
  std::optional<std::vector<std::uint8_t>> turned = TransformJpeg(*file, *layout, orientation, cut, &reason);
  if (!turned) return Verdict(std::move(plan), LosslessJpeg::Route::ReEncoded, reason);
  plan.width = cut.width;
  plan.height = cut.height;
  // Metadata as the usual JPEG output has it: the orientation still to be
  // applied and the new size in the EXIF.
  if (options.keepMetadata) {
    if (!out.exif.empty()) out.exif = ExifForOutput(out.exif, options.autoOrient ? 1 : stored, plan.width, plan.height);
    out.modified = FileModifiedTime(source);
  } else {
    out.exif.clear();
    out.xmp.clear();
  }
  plan.warning = JpegMetadataLeftOut(out);
  const std::vector<std::uint8_t> segments = JpegMetadataSegments(out);
  plan.file = InsertJpegSegments(std::move(*turned), segments);
  plan.facts.modified = out.modified;
  plan.route = LosslessJpeg::Route::Lossless;
  return plan;
}

}  // namespace rastello
