#pragma once
// The options of one conversion run, read from the window (or the command
// line) once when the run starts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/formats.h"
#include "convert/page_selection.h"
#include "convert/edits.h"
#include "convert/resize_request.h"

namespace rastello {

class CombinedPages;
struct Watermark;

// The result of one row: the output was written; the source cannot be
// read; the source was read but the output was not written; the row was
// left alone because its output exists from an earlier run.
enum class JobOutcome { Converted, LoadFailed, SaveFailed, Skipped };
std::string_view JobOutcomeName(JobOutcome outcome);  // "converted", "load failed", "save failed", "skipped"

// What a run does where an output's plain name exists from before the run.
// Replace: the output takes "_conv", and a "_conv" file from before the run
// is replaced. KeepBoth: the output takes the first of "_conv", "_conv2",
// ... that is neither on the disk nor the run's own. Skip: the row is left
// alone.
enum class ExistingPolicy { Replace, KeepBoth, Skip };

struct JobOptions {
  OutputFormat format = OutputFormat::Png;
  int quality = 10;           // 0..10
  int depth = 24;             // 1, 4, 8, 24 or 32; 0 when no depth is selected
  // Bits a channel: 0 as the source has them where the output keeps more
  // than 8 (else 8), 8 always 8, 16 always 16 (outputs that keep 16 only).
  int bits = 0;
  bool dither = false;        // error diffusion ticked
  bool lossless = false;      // JPEG 2000, WebP, AVIF, JPEG XL: the exact pixels, not the quality
  bool saveToSource = false;  // outputs go next to their sources
  // The destination folder's text, ending with the separator; used when
  // saveToSource is off. A job may read it again for each output name.
  std::string destination;
  // The add-to-file-name boxes as ticked; ApplyTagConditions() keeps only
  // the tags that apply to the format.
  bool qualityTag = false;
  bool depthTag = false;
  bool ditherTag = false;
  // Photos: turn the pixels upright from their stored orientation; keep
  // the source's ICC profile (else convert to sRGB) and its EXIF, XMP and
  // modification time, in outputs that can carry them.
  bool autoOrient = true;
  bool keepProfile = false;
  bool keepMetadata = false;

  // Between the load and the save: the picture's new size, and the colour
  // pictures with alpha are flattened onto where the output keeps no alpha
  // (none: white, where the writers flatten).
  ResizeSpec resize;
  std::optional<std::int32_t> background;  // Rgb()
  bool sizeTag = false;  // "_<width>x<height>" of the result, after the other tags
  // Crop, fill to a ratio, trim, pad, rotate and flip, in the order
  // PrepareWorkingImage gives them.
  EditSpec edits;
  // JPEG to JPEG: a JPEG source whose turn or crop cannot keep its DCT
  // blocks whole fails in place of being re-encoded.
  bool losslessOnly = false;
  ExistingPolicy existing = ExistingPolicy::Replace;
  // The same as existing = Skip (the window's stored option sets it).
  bool skipExisting = false;
  // Lossy formats: the highest quality whose file has at most this many
  // bytes, in place of `quality`; 0 for none.
  std::int64_t targetSize = 0;
  // The same formats: the lowest quality whose decode is within this
  // Butteraugli distance of the picture (0 < d <= 25), in place of
  // `quality`; 0 for none. With targetSize too, the smaller file.
  double targetDistance = 0;
  // Palette depths of BMP and PNG (1 bit keeps black and white).
  PaletteMethod palette = PaletteMethod::Learned;
  // PNG and JPEG: the same pixels in fewer bytes (slower); off keeps the files as they were.
  bool smallerFiles = false;
  // With smallerFiles (--optimize max): PNG data packed by zopfli, given up
  // for the normal level after optimizeSeconds (0: no limit).
  bool smallestFiles = false;
  int optimizeSeconds = 300;
  // JPEG: progressive scans, and the chroma sampling (Library: 4:2:0 as the library has it).
  bool progressive = false;
  ChromaSubsampling subsampling = ChromaSubsampling::Library;
  // Rows converted at once by the window's run; 1 keeps one row after another.
  int workers = 1;
  // Pictures of more pixels than this fail to load before their memory is
  // allocated (a guard for untrusted input); negative: no limit beyond the
  // 32767-pixel sides.
  std::int64_t maxPixels = -1;
  // Sources with pages (multipage TIFF, PDF): the pages converted, each its
  // own output named with "_p<page>"; none chosen: the first, plainly named.
  PageSelection pages;
  // The resolution PDF pages and SVG drawings are drawn at.
  int dpi = 150;
  // Output names from a pattern of fields ("{stem}_{w}x{h}", "{parent}/{stem}",
  // see name_template.h); empty keeps the names made from the source's name.
  // The tags and the extension follow what it gives.
  std::string nameTemplate;
  // The preset the options came from, for the {preset} field; empty for none.
  std::string presetName;
  // TIFF outputs: how the pages are compressed (JPEG: 8 bits a channel).
  TiffCompression tiffCompression = TiffCompression::Deflate;
  // Set: every converted picture becomes the next page of this one TIFF
  // file, in list order, in place of its own output.
  std::shared_ptr<CombinedPages> combine;
  // Animated sources: every frame into outputs that animate (WebP, AVIF,
  // JPEG XL); off writes the first frame only, as still outputs do.
  bool keepAnimation = true;
  // Camera raw files: the embedded JPEG preview in place of developing the
  // raw data, where it is at least the size the picture is resized to.
  bool rawPreview = false;
  // The picture edits.watermark names, read once for the run
  // (LoadRunWatermark); null: read where it is needed.
  std::shared_ptr<const Watermark> watermark;
  // JPEG XL outputs of JPEG sources hold the JPEG's own coefficients where
  // nothing changes the pixels (the JPEG comes back byte for byte); off
  // converts from pixels (the command line's -q without --lossless).
  bool jpegAsJxl = true;
  // An output of the source's own format that comes out larger than the
  // source, with nothing changing the pixels, is the source's bytes.
  bool keepSmaller = false;
};

// The policy in effect: skipExisting stands for Skip.
inline ExistingPolicy ExistingPolicyOf(const JobOptions& options) {
  return options.skipExisting ? ExistingPolicy::Skip : options.existing;
}
// Both spellings of the policy agree, so either may be read.
inline JobOptions ApplyExistingPolicy(JobOptions options) {
  options.existing = ExistingPolicyOf(options);
  options.skipExisting = options.existing == ExistingPolicy::Skip;
  return options;
}

// qualityTag only for formats that take a quality, and not when lossless
// writing leaves the quality unused nor when a target size chooses it for
// each file (after the name is given, on the writer's own scale); depthTag
// for every image format; ditherTag only for BMP and PNG at 1, 4 or 8 bits
// with dithering ticked. The raw exports take no tag.
inline JobOptions ApplyTagConditions(JobOptions options) {
  const bool image = IsImageFormat(options.format);
  const bool lossless = options.lossless && TakesLossless(options.format);
  const bool aimsAtSize =
      (options.targetSize > 0 || options.targetDistance > 0) && FormatInfo(options.format).targetScale.has_value();
  options.qualityTag = options.qualityTag && FormatInfo(options.format).takesQuality && !lossless && !aimsAtSize;
  options.depthTag = options.depthTag && image;
  options.ditherTag = options.ditherTag && options.dither && IsDitherAvailable(options.format, options.depth);
  options.sizeTag = options.sizeTag && image;
  return options;
}

}  // namespace rastello
