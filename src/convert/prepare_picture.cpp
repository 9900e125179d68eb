#include "convert/prepare_picture.h"

#include <filesystem>
#include <system_error>

#include "core/codec.h"
#include "core/colour_profile.h"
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
  if (facts.cmyk.empty()) return;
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

// New pixels for the image: resized, then flattened onto a chosen background.
bool SettleSize(Image& image, const JobOptions& options) {
  std::shared_ptr<Bitmap> pixels = image.bitmap;
  const auto [width, height] = ResizedSize(options.resize, pixels->width, pixels->height);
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

bool PrepareWorkingImage(ImageTable& table, const JobOptions& options, const std::string& source,
                         std::string* reason) {
  const std::shared_ptr<Image> image = table.Edit(kWorkingImage);
  if (!image || !image->bitmap) return true;  // the writer says what is missing
  const bool carries = FormatInfo(options.format).carriesMetadata;
  SettleCmyk(*image);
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
