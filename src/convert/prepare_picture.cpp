#include "convert/prepare_picture.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "convert/edits.h"
#include "convert/watermark.h"
#include "core/codec.h"
#include "core/colour_profile.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/file_time.h"
#include "core/flatten.h"
#include "core/frame_source.h"
#include "core/orientation.h"
#include "core/resize.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// The image takes new 8-bit pixels; only the first frame goes on.
bool ReplacePixels(Image& image, std::shared_ptr<Bitmap> pixels) {
  if (!pixels) return false;
  image.width = static_cast<std::int16_t>(pixels->width);
  image.height = static_cast<std::int16_t>(pixels->height);
  image.depth = static_cast<std::int8_t>(pixels->depth);
  image.bitmap = std::move(pixels);
  return true;
}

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
    facts.iccProfile.clear();
    return;
  }
  if (keep) return;
  if (kind == ProfileKind::Rgb) {
    ConvertToSrgb(*image.bitmap, facts.iccProfile);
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

// Resized (to --fill's exact size too).
bool SettleDeepSize(Image& image, const JobOptions& options) {
  std::shared_ptr<DeepPicture> deep = image.deep;
  // A drawing drawn straight at the size asked for is there already.
  if (image.facts.drawnAtSize) return true;
  const auto [width, height] = EditedSize(options.edits, options.resize, deep->width, deep->height);
  if (width == deep->width && height == deep->height) return true;
  deep = ResizeDeep(*deep, width, height);
  if (!deep) return false;
  image.width = static_cast<std::int16_t>(deep->width);
  image.height = static_cast<std::int16_t>(deep->height);
  image.deep = std::move(deep);
  return true;
}

// Flattened onto the chosen background (white without one) where the
// output keeps no alpha.
bool FlattenDeepPicture(Image& image, const JobOptions& options) {
  if (image.deep->HasAlpha() && !OutputKeepsAlpha(options)) {
    std::shared_ptr<DeepPicture> flat = FlattenDeep(*image.deep, options.background.value_or(Rgb(255, 255, 255)));
    if (!flat) return false;
    image.deep = std::move(flat);
  }
  image.width = static_cast<std::int16_t>(image.deep->width);
  image.height = static_cast<std::int16_t>(image.deep->height);
  image.depth = static_cast<std::int8_t>(image.deep->HasAlpha() ? 32 : 24);
  return true;
}

// The picture's depth made to fit the output before anything else moves
// it: a deep picture the output cannot keep becomes 8-bit (each sample
// rounded), an 8-bit one becomes deep where 16 bits are asked for. An
// 8-bit grey source comes as a deep picture of 8 significant bits, so it
// stays grey; written at 8 bits unless 16 are asked for.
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
    image.animation.reset();
  } else if (image.deep && deepOut && options.bits == 16 && image.deep->significantBits <= 8) {
    image.deep->widened = true;  // an 8-bit grey picture, asked for at 16 bits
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

// New pixels for the image: resized (to --fill's exact size too).
bool SettleSize(Image& image, const JobOptions& options) {
  if (image.facts.drawnAtSize) return true;
  const Bitmap& pixels = *image.bitmap;
  const auto [width, height] = EditedSize(options.edits, options.resize, pixels.width, pixels.height);
  if (width == pixels.width && height == pixels.height) return true;
  return ReplacePixels(image, ResizeBitmap(pixels, width, height));
}

// Flattened onto a chosen background where the output keeps no alpha
// (without one, the writers flatten onto white).
bool FlattenPicture(Image& image, const JobOptions& options) {
  if (image.bitmap->depth != 32 || !options.background || OutputKeepsAlpha(options)) return true;
  return ReplacePixels(image, FlattenBitmap(*image.bitmap, *options.background));
}

// The steps after the colour, in their fixed order: cut (crop, trim,
// ratio), resize, pad, turn, watermark, sharpen, and last the flattening
// onto the background.
template <typename Resize, typename Flatten>
bool EditAndSettle(Image& image, const JobOptions& options, Resize resize, Flatten flatten,
                   std::vector<std::string>& notes, std::string* reason) {
  auto failed = [reason] {
    if (reason) *reason = DescribeLastFailure();
    return false;
  };
  const EditSpec& edits = options.edits;
  if (!CutPicture(image, edits, options.resize, notes, reason)) return false;
  if (!resize(image, options)) return failed();
  const std::int32_t background = options.background.value_or(Rgb(255, 255, 255));
  if (!PadPicture(image, edits, background, OutputKeepsAlpha(options), notes, reason)) return false;
  if (!TurnPicture(image, edits, reason)) return false;
  if (!edits.watermark.empty()) {
    // Read here only where the run did not read it first.
    JobOptions loaded;
    loaded.edits.watermark = edits.watermark;
    loaded.watermark = options.watermark;
    if (!LoadRunWatermark(loaded, reason) || !LayWatermark(image, edits, *loaded.watermark, reason)) return false;
  }
  if (!SharpenImage(image, edits, reason)) return false;
  if (!flatten(image, options)) return failed();
  return true;
}

// The output's writer keeps a transparent palette entry (GIF).
bool PaletteKeepsAlpha(const JobOptions& options) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  for (const ImageEncoder& e : Encoders())
    if (e.id == info.encoderId) return e.alphaAtPaletteDepths;
  return false;
}

// Each frame from the source through the steps the first frame took, to
// the first frame's size and depth.
class PreparedFeed final : public FrameFeed {
 public:
  PreparedFeed(std::shared_ptr<FrameSource> source, const Image& image, const JobOptions& options)
      : source_(std::move(source)), width_(image.width), height_(image.height) {
    const PictureFacts& facts = source_->Facts();
    if (options.autoOrient && facts.orientation >= 2 && facts.orientation <= 8) orientation_ = facts.orientation;
    if (!facts.iccProfile.empty()) {
      const ProfileKind kind = InspectProfile(facts.iccProfile);
      const bool keep = options.keepProfile && FormatInfo(options.format).carriesMetadata;
      if (kind == ProfileKind::Grey || (kind == ProfileKind::Rgb && !keep)) {
        profile_ = facts.iccProfile;
        grey_ = kind == ProfileKind::Grey;
      }
    }
    // As the first frame: a writer keeping a transparent entry at its
    // palette depths (GIF) takes the alpha unless a background is chosen.
    if (!OutputKeepsAlpha(options) && !(options.depth <= 8 && !options.background && PaletteKeepsAlpha(options)))
      background_ = options.background.value_or(Rgb(255, 255, 255));
  }

  int FrameCount() const override { return source_->FrameCount(); }
  int LoopCount() const override { return source_->LoopCount(); }
  bool Failed() const override { return failed_; }

  bool Rewind() override {
    current_.reset();
    failed_ = !source_->Rewind();
    return !failed_;
  }

  bool Next(AnimationFrame& frame) override {
    current_.reset();
    if (failed_) return false;
    std::int32_t delay = 0;
    std::shared_ptr<Bitmap> pixels = source_->Next(delay);
    if (!pixels) {
      failed_ = LastFailure().kind != FailureKind::None;
      return false;
    }
    if (orientation_ > 1) pixels = OrientBitmap(*pixels, orientation_);
    if (pixels && !profile_.empty()) {
      if (grey_)
        ConvertGreyToSrgb(*pixels, profile_);
      else
        ConvertToSrgb(*pixels, profile_);
    }
    if (pixels && (pixels->width != width_ || pixels->height != height_))
      pixels = ResizeBitmap(*pixels, width_, height_);
    if (pixels && pixels->depth == 32 && background_) pixels = FlattenBitmap(*pixels, *background_);
    if (!pixels) {
      if (LastFailure().kind == FailureKind::None) SetFailure(FailureKind::OutOfMemory, "preparing a frame");
      failed_ = true;
      return false;
    }
    current_ = std::move(pixels);
    frame.pixels = current_->View();
    frame.delay = delay;
    return true;
  }

 private:
  std::shared_ptr<FrameSource> source_;
  int width_, height_;
  int orientation_ = 1;
  std::vector<std::uint8_t> profile_;  // converted from, for each frame
  bool grey_ = false;
  std::optional<std::int32_t> background_;  // flattened onto, where the output keeps no alpha
  std::shared_ptr<Bitmap> current_;
  bool failed_ = false;
};

}  // namespace

bool OutputAnimates(const JobOptions& options) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  // The edits are made for the first frame (a crop found by attention,
  // a trim): an edited animation keeps that frame alone.
  if (!options.keepAnimation || options.edits.Any() || info.writer != OutputWriter::SaveImageFile) return false;
  for (const ImageEncoder& e : Encoders())
    if (e.id == info.encoderId) return e.animates;
  return false;
}

std::unique_ptr<FrameFeed> PreparedFrames(const Image& image, const JobOptions& options) {
  if (!image.animation || !image.bitmap || !OutputAnimates(options)) return nullptr;
  return std::make_unique<PreparedFeed>(image.animation, image, options);
}

bool OutputKeepsAlpha(const JobOptions& options) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  if (info.writer != OutputWriter::SaveImageFile || options.depth != 32) return false;
  for (const ImageEncoder& e : Encoders())
    if (e.id == info.encoderId) return e.encode32 != nullptr;
  return false;
}

bool KeepsDeepSamples(const JobOptions& options) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  // JPEG inside TIFF has 8 bits a channel.
  const bool jpegPages = info.options == EncoderOptions::TiffCompression && options.tiffCompression == TiffCompression::Jpeg;
  return info.sampleBits > 8 && options.bits != 8 && !(info.takesDither && options.depth <= 8) && !jpegPages;
}

std::string DepthNote(const ImageTable& table, int outputBits) {
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image) return {};
  const int bits = image->facts.sourceBits;
  if (image->deep && bits > outputBits) return "reduced to " + std::to_string(outputBits) + " bits";
  if (image->deep && bits <= 8) return image->deep->widened ? "widened to 16 bits" : std::string();
  if (image->deep) return std::to_string(bits) + "-bit kept";
  return bits > 8 ? "reduced to 8 bits" : std::string();
}

bool PrepareWorkingImage(ImageTable& table, const JobOptions& options, const std::string& source,
                         std::string* reason, std::string* notes) {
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
  if (options.autoOrient && !TurnUpright(*image)) {
    if (reason) *reason = DescribeLastFailure();
    return false;
  }
  std::vector<std::string> said;
  bool edited = false;
  if (image->deep) {
    SettleDeepColour(*image, options.keepProfile && carries);
    edited = EditAndSettle(*image, options, SettleDeepSize, FlattenDeepPicture, said, reason);
  } else {
    SettleColour(*image, options.keepProfile && carries);
    edited = EditAndSettle(*image, options, SettleSize, FlattenPicture, said, reason);
  }
  if (notes) {
    notes->clear();
    for (const std::string& note : said) *notes += (notes->empty() ? "" : "; ") + note;
  }
  if (!edited) return false;
  SettleMetadata(*image, options.keepMetadata && carries, source);
  return true;
}

void FinishOutputFile(const ImageTable& table, const std::string& outputPath) {
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image || !image->facts.modified) return;
  SetFileModifiedTime(outputPath, *image->facts.modified);
}

}  // namespace rastello
