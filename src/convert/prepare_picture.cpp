#include "convert/prepare_picture.h"

#include <filesystem>
#include <system_error>

#include "core/codec.h"
#include "core/colour_profile.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/file_time.h"
#include "core/flatten.h"
#include "core/orientation.h"
#include "core/resize.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// CMYK samples kept for their profile become the pixels, before anything
// moves them; a CMYK profile cannot go into an RGB output, so it goes.
void SettleCmyk(Image& image) {
  PictureFacts& facts = image.facts;
  if (facts.cmyk.empty() || !image.bitmap) return;
  ConvertCmykToSrgb(facts.cmyk, *image.bitmap, facts.iccProfile);
  facts.cmyk = {};
  facts.iccProfile.clear();
}

// An unusable profile is dropped (the pixels stay as stored); a foreign one
// is converted from unless it goes into the output unchanged. A grey
// profile on a picture that is not grey cannot be right: it is dropped.
void SettleColour(Image& image, bool keep) {
  PictureFacts& facts = image.facts;
  if (facts.iccProfile.empty()) return;
  const ProfileKind kind = InspectProfile(facts.iccProfile);
  if (kind == ProfileKind::Unusable || kind == ProfileKind::Cmyk) {
    facts.iccProfile.clear();
    return;
  }
  // No output is a grey file, and a grey profile may not go into a colour
  // one (PNG and JPEG refuse it): it is always converted from.
  if (kind == ProfileKind::Grey) {
    ConvertGreyToSrgb(*image.bitmap, facts.iccProfile);
    for (const Frame& frame : image.frames)
      if (frame.bitmap && frame.bitmap != image.bitmap) ConvertGreyToSrgb(*frame.bitmap, facts.iccProfile);
    facts.iccProfile.clear();
    return;
  }
  if (keep) return;
  if (kind == ProfileKind::Rgb) {
    ConvertToSrgb(*image.bitmap, facts.iccProfile);
    for (const Frame& frame : image.frames)
      if (frame.bitmap && frame.bitmap != image.bitmap) ConvertToSrgb(*frame.bitmap, facts.iccProfile);
  }
  facts.iccProfile.clear();
}

void SettleMetadata(Image& image, bool keep, const std::string& source) {
  PictureFacts& facts = image.facts;
  if (!keep) {
    facts.exif.clear();
    facts.xmp.clear();
    facts.modified.reset();
    return;
  }
  // The copy records the orientation still to be applied (1 once turned)
  // and the output's size.
  if (!facts.exif.empty()) facts.exif = ExifForOutput(facts.exif, facts.orientation, image.width, image.height);
  facts.modified = FileModifiedTime(source);
}

// The deep picture's colour, as SettleColour does for 8-bit pixels; a grey
// picture may keep its grey profile in an output that carries it.
void SettleDeepColour(Image& image, bool keep) {
  PictureFacts& facts = image.facts;
  if (facts.iccProfile.empty()) return;
  DeepPicture& deep = *image.deep;
  const ProfileKind kind = InspectProfile(facts.iccProfile);
  const bool fits = kind == ProfileKind::Grey ? deep.IsGrey() : kind == ProfileKind::Rgb || kind == ProfileKind::Srgb
                                                                   ? !deep.IsGrey()
                                                                   : false;
  if (fits && keep) return;
  if (fits && kind != ProfileKind::Srgb) ConvertDeepToSrgb(deep, facts.iccProfile);
  facts.iccProfile.clear();
}

// Resized, then flattened onto the chosen background (white without one)
// where the output keeps no alpha.
bool SettleDeepSize(Image& image, const JobOptions& options) {
  std::shared_ptr<DeepPicture> deep = image.deep;
  const auto [width, height] = image.facts.drawnAtSize ? std::pair(deep->width, deep->height)
                                                       : ResizedSize(options.resize, deep->width, deep->height);
  if (width != deep->width || height != deep->height) deep = ResizeDeep(*deep, width, height);
  if (deep && deep->HasAlpha() && !OutputKeepsAlpha(options))
    deep = FlattenDeep(*deep, options.background.value_or(Rgb(255, 255, 255)));
  if (!deep) return false;
  image.width = static_cast<std::int16_t>(deep->width);
  image.height = static_cast<std::int16_t>(deep->height);
  image.depth = static_cast<std::int8_t>(deep->HasAlpha() ? 32 : 24);
  image.deep = std::move(deep);
  return true;
}

// The picture's depth made to fit the output before anything else moves
// it: a deep picture the output cannot keep becomes 8-bit (each sample
// rounded), an 8-bit one becomes deep where 16 bits are asked for.
bool SettleDepth(Image& image, const JobOptions& options) {
  const bool deepOut = KeepsDeepSamples(options);
  if (image.deep && !deepOut) {
    std::shared_ptr<Bitmap> reduced = ReduceToBitmap(*image.deep);
    if (!reduced) return false;
    image.bitmap = std::move(reduced);
    image.deep.reset();
  } else if (!image.deep && deepOut && options.bits == 16 && image.bitmap) {
    std::shared_ptr<DeepPicture> widened = WidenBitmap(*image.bitmap);
    if (!widened) return false;
    image.deep = std::move(widened);
    image.bitmap.reset();
    image.frameCount = 1;
    image.frames.clear();
  }
  return true;
}

// "WebP keeps 8 bits a channel; the source has 16": a lossless output
// that would drop bits, unless the bits were asked for.
std::optional<std::string> LosslessRefusal(const Image& image, const JobOptions& options) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  if (!options.lossless || !TakesLossless(options.format) || options.bits != 0) return std::nullopt;
  const int kept = KeepsDeepSamples(options) ? info.sampleBits : 8;
  if (image.facts.sourceBits <= kept) return std::nullopt;
  const std::string_view name = info.listText.substr(0, info.listText.find(" - "));
  return std::string(name) + " keeps " + std::to_string(kept) + " bits a channel; the source has " +
         std::to_string(image.facts.sourceBits);
}

// New pixels for the image: resized, then flattened onto a chosen background.
bool SettleSize(Image& image, const JobOptions& options) {
  std::shared_ptr<Bitmap> pixels = image.bitmap;
  const auto [width, height] = image.facts.drawnAtSize ? std::pair(pixels->width, pixels->height)
                                                       : ResizedSize(options.resize, pixels->width, pixels->height);
  if (width != pixels->width || height != pixels->height) pixels = ResizeBitmap(*pixels, width, height);
  if (pixels && pixels->depth == 32 && options.background && !OutputKeepsAlpha(options))
    pixels = FlattenBitmap(*pixels, *options.background);
  if (!pixels) return false;
  if (pixels == image.bitmap) return true;
  image.width = static_cast<std::int16_t>(pixels->width);
  image.height = static_cast<std::int16_t>(pixels->height);
  image.depth = static_cast<std::int8_t>(pixels->depth);
  image.bitmap = std::move(pixels);
  // Only the first frame goes on.
  image.frameCount = 1;
  image.frames.clear();
  return true;
}

}  // namespace

bool OutputKeepsAlpha(const JobOptions& options) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  if (info.writer != OutputWriter::SaveImageFile || options.depth != 32) return false;
  for (const ImageEncoder& e : Encoders())
    if (e.id == info.encoderId) return e.encode32 != nullptr;
  return false;
}

bool KeepsDeepSamples(const JobOptions& options) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  return info.sampleBits > 8 && options.bits != 8 && !(info.takesDither && options.depth <= 8);
}

std::string DepthNote(const ImageTable& table, int outputBits) {
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image) return {};
  const int bits = image->facts.sourceBits;
  if (image->deep && bits > outputBits) return "reduced to " + std::to_string(outputBits) + " bits";
  if (image->deep) return bits > 8 ? std::to_string(bits) + "-bit kept" : "widened to 16 bits";
  return bits > 8 ? "reduced to 8 bits" : std::string();
}

bool PrepareWorkingImage(ImageTable& table, const JobOptions& options, const std::string& source,
                         std::string* reason) {
  const std::shared_ptr<Image> image = table.Edit(kWorkingImage);
  if (!image || (!image->bitmap && !image->deep)) return true;  // the writer says what is missing
  const bool carries = FormatInfo(options.format).carriesMetadata;
  if (const std::optional<std::string> refusal = LosslessRefusal(*image, options)) {
    if (reason) *reason = *refusal;
    return false;
  }
  SettleCmyk(*image);
  if (!SettleDepth(*image, options)) {
    if (reason) *reason = DescribeLastFailure();
    return false;
  }
  if (image->deep) {
    if (options.autoOrient && !TurnUpright(*image)) {
      if (reason) *reason = DescribeLastFailure();
      return false;
    }
    SettleDeepColour(*image, options.keepProfile && carries);
    if (!SettleDeepSize(*image, options)) {
      if (reason) *reason = DescribeLastFailure();
      return false;
    }
    SettleMetadata(*image, options.keepMetadata && carries, source);
    return true;
  }
  if (options.autoOrient && !TurnUpright(*image)) {
    if (reason) *reason = DescribeLastFailure();
    return false;
  }
  SettleColour(*image, options.keepProfile && carries);
  if (!SettleSize(*image, options)) {
    if (reason) *reason = DescribeLastFailure();
    return false;
  }
  SettleMetadata(*image, options.keepMetadata && carries, source);
  return true;
}

void FinishOutputFile(const ImageTable& table, const std::string& outputPath) {
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image || !image->facts.modified) return;
  SetFileModifiedTime(outputPath, *image->facts.modified);
}

}  // namespace rastello
