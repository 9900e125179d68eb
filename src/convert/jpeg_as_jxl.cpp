#include "convert/jpeg_as_jxl.h"

#include <cstdio>

#include "convert/prepare_picture.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/native_path.h"
#include "core/file_io.h"
#include "core/safe_output.h"
#include "formats/formats.h"
#include "writers/jxl.h"

namespace rastello {
namespace {

bool StartsAsJpeg(ByteView head) { return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

// The first bytes of a file: enough for a signature.
std::vector<std::uint8_t> HeadOf(const std::string& path) {
  std::vector<std::uint8_t> head(64);
  const InputFile file(OpenFile(path, "rb"));
  head.resize(file ? std::fread(head.data(), 1, head.size(), file.get()) : 0);
  return head;
}

}  // namespace

LoadedLook LookOf(const Image& loaded) {
  LoadedLook look;
  look.width = loaded.width;
  look.height = loaded.height;
  look.alpha = loaded.deep ? loaded.deep->HasAlpha() : loaded.depth == 32;
  look.frames = loaded.frameCount;
  look.orientation = loaded.facts.orientation;
  look.sourceBits = loaded.facts.sourceBits;
  look.cmyk = !loaded.facts.cmyk.empty();
  if (!loaded.facts.iccProfile.empty()) look.profile = InspectProfile(loaded.facts.iccProfile);
  return look;
}

bool OptionsChangePixels(const JobOptions& options, const LoadedLook& loaded, bool orientationInMetadata) {
  if (options.edits.Any()) return true;
  const auto [width, height] = EditedSize(options.edits, options.resize, loaded.width, loaded.height);
  if (width != loaded.width || height != loaded.height) return true;
  if (options.autoOrient && loaded.orientation >= 2 && loaded.orientation <= 8 && !orientationInMetadata) return true;
  // A profile kept in the output, or one that says sRGB, leaves the pixels alone.
  const bool keepsProfile = options.keepProfile && FormatInfo(options.format).carriesMetadata;
  if (loaded.cmyk) return true;
  if (loaded.profile && (*loaded.profile == ProfileKind::Rgb || *loaded.profile == ProfileKind::Grey) && !keepsProfile)
    return true;
  if (options.bits == 16 && loaded.sourceBits <= 8) return true;
  if (loaded.sourceBits > 8 && !KeepsDeepSamples(options)) return true;
  if (IsDepthAllowed(options.format, options.depth) && options.depth > 0 && options.depth <= 8) return true;
  if (loaded.alpha && !OutputKeepsAlpha(options)) return true;
  if (loaded.frames >= 2 && !OutputAnimates(options)) return true;
  return false;
}

bool KeepsJpegInJxl(const JobOptions& options, const LoadedLook& loaded, const std::string& source) {
  if (options.format != OutputFormat::Jxl || !options.jpegAsJxl || options.combine) return false;
  // A size aimed at is reached from pixels; lossless has no size to aim at.
  if (options.targetSize > 0 && !options.lossless) return false;
  // The turn stays in the JPEG's EXIF, which the JPEG XL file keeps and
  // its codestream's orientation repeats.
  if (OptionsChangePixels(options, loaded, true)) return false;
  return StartsAsJpeg(HeadOf(source));
}

std::optional<std::string> JpegKeepRefusal(ByteView jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return "a damaged marker";
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;  // markers without a length
      continue;
    }
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return "a damaged marker";
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (marker >= 0xC9) return std::string("arithmetic-coded");
      if (marker == 0xC3 || marker == 0xC7) return std::string("lossless-coded (a JPEG of its own kind)");
      if (marker >= 0xC5) return std::string("hierarchical");
      if (length < 8) return "a damaged frame header";
      const int precision = jpeg[at + 4];
      const int components = jpeg[at + 9];
      if (precision != 8) return std::to_string(precision) + " bits a channel";
      if (components != 1 && components != 3)
        return std::to_string(components) + " colour components" + (components == 4 ? " (CMYK)" : "");
      return std::nullopt;
    }
    if (marker == 0xDA || marker == 0xD9) return "no frame header before the picture data";
    at += 2 + length;
  }
  return "no frame header";
}

KeptOutput WriteJpegAsJxl(const std::string& source, const std::string& outputPath, int codecThreads) {
  KeptOutput kept;
  const std::optional<std::vector<std::uint8_t>> jpeg = ReadWholeFile(source);
  if (!jpeg) {
    kept.refusal = "the source could not be read again";
    return kept;
  }
  if (const std::optional<std::string> refusal = JpegKeepRefusal(*jpeg)) {
    kept.refusal = *refusal;
    return kept;
  }
  kept.sourceBytes = static_cast<std::int64_t>(jpeg->size());
  ClearFailure();
  bool refused = false;
  {
    OutputFileSink out(outputPath);
    kept.written = JxlEncodeJpeg(*jpeg, out, codecThreads, &refused) != 0 && out.Commit();
  }
  if (!kept.written) {
    kept.refusal = refused ? "libjxl cannot keep its layout" : DescribeLastFailure();
    return kept;
  }
  kept.outputBytes = FileSize(outputPath);
  return kept;
}

KeptOutput KeepSmallerSource(const JobOptions& options, const LoadedLook& loaded, const std::string& source,
                             const std::string& outputPath) {
  KeptOutput kept;
  if (!options.keepSmaller || options.combine || !IsImageFormat(options.format)) return kept;
  if (OptionsChangePixels(options, loaded, false)) return kept;
  // The same format, in the same form: a JP2 file is no bare codestream.
  const std::vector<std::uint8_t> head = HeadOf(source);
  const FormatDescriptor* format = FormatOfContent(head);
  if (!format || !format->output || format->output->format != options.format) return kept;
  if (options.format == OutputFormat::Jpeg2000 && !(head.size() >= 2 && head[0] == 0xFF && head[1] == 0x4F))
    return kept;
  kept.sourceBytes = FileSize(source);
  kept.outputBytes = FileSize(outputPath);
  if (kept.sourceBytes < 0 || kept.outputBytes < 0 || kept.outputBytes <= kept.sourceBytes) return kept;
  const std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(source);
  if (!bytes || static_cast<std::int64_t>(bytes->size()) != kept.sourceBytes) return kept;
  kept.written = WriteFileSafely(outputPath, bytes->data(), bytes->size());
  return kept;
}

namespace {

std::string Percent(std::int64_t from, std::int64_t to) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f %%", from > 0 ? 100.0 * static_cast<double>(to - from) / static_cast<double>(from) : 0.0);
  return text;
}

}  // namespace

std::string JpegKeptNote(const KeptOutput& kept) {
  return "JPEG kept losslessly: " + std::to_string(kept.sourceBytes) + " -> " + std::to_string(kept.outputBytes) +
         " bytes (" + Percent(kept.sourceBytes, kept.outputBytes) + ")";
}

std::string SourceKeptNote(const KeptOutput& kept) {
  return "kept the source: smaller (" + std::to_string(kept.sourceBytes) + " bytes; the output had " +
         std::to_string(kept.outputBytes) + ")";
}

}  // namespace rastello
