#include "convert/output_format.h"

#include <array>
#include <string>

#include "core/codec.h"
#include "core/image.h"

namespace rastello {
namespace {

constexpr std::uint8_t kAllDepths = DepthBit(1) | DepthBit(4) | DepthBit(8) | DepthBit(24) | DepthBit(32);
constexpr std::uint8_t kTrueColour = DepthBit(24) | DepthBit(32);

constexpr std::array<OutputFormatInfo, kOutputFormatCount> kFormats = {{
    {.format = OutputFormat::Bmp,
     .listText = "BMP - Bitmap",
     .extension = ".bmp",
     .shortName = "bmp",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdBmp,
     .options = EncoderOptions::DitherFlag,
     .passesDepth = true,
     .takesQuality = false,
     .takesDither = true,
     .allowedDepths = kAllDepths,
     .defaultDepth = 24,
     .startUpDepth = 0},
    {.format = OutputFormat::Png,
     .listText = "PNG - Portable Network Graphics",
     .extension = ".png",
     .shortName = "png",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdPng,
     .options = EncoderOptions::DitherFlag,
     .passesDepth = true,
     .takesQuality = false,
     .takesDither = true,
     .allowedDepths = kAllDepths,
     .defaultDepth = 24,
     .startUpDepth = 0,
     .carriesMetadata = true},
    {.format = OutputFormat::Jpeg,
     .listText = "JPEG (JPG) - Joint Photographic Experts Group",
     .extension = ".jpg",
     .shortName = "jpeg",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdJpeg,
     .options = EncoderOptions::Quality,
     .passesDepth = true,
     .takesQuality = true,
     .takesDither = false,
     .allowedDepths = kTrueColour,
     .defaultDepth = 24,
     .startUpDepth = 24,
     .carriesMetadata = true},
    {.format = OutputFormat::Jpeg2000,
     .listText = "JPEG2000 (JPG) - Joint Photographic Experts Group",
     .extension = ".jpg",
     .shortName = "jp2",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdJpeg2000,
     .options = EncoderOptions::Quality,
     .passesDepth = true,
     .takesQuality = true,
     .takesDither = false,
     .allowedDepths = kTrueColour,
     .defaultDepth = 24,
     .startUpDepth = 0},
    {.format = OutputFormat::Pgm,
     .listText = "PGM - Portable Graymap",
     .extension = ".pgm",
     .shortName = "pgm",
     .writer = OutputWriter::WritePnmGrey,
     .encoderId = 0,
     .options = EncoderOptions::None,
     .passesDepth = false,
     .takesQuality = false,
     .takesDither = false,
     .allowedDepths = DepthBit(8),
     .defaultDepth = 8,
     .startUpDepth = 8},
    {.format = OutputFormat::Ppm,
     .listText = "PPM - Portable Pixelmap",
     .extension = ".ppm",
     .shortName = "ppm",
     .writer = OutputWriter::WritePnmColour,
     .encoderId = 0,
     .options = EncoderOptions::None,
     .passesDepth = false,
     .takesQuality = false,
     .takesDither = false,
     .allowedDepths = DepthBit(24),
     .defaultDepth = 24,
     .startUpDepth = 24},
    {.format = OutputFormat::DataSection,
     .listText = "PBD - PureBasic DataSection",
     .extension = ".pbi",
     .shortName = "pbi",
     .writer = OutputWriter::ExportDataSection,
     .encoderId = 0,
     .options = EncoderOptions::None,
     .passesDepth = false,
     .takesQuality = false,
     .takesDither = false,
     .allowedDepths = 0,
     .defaultDepth = 0,
     .startUpDepth = 0},
    {.format = OutputFormat::Base64,
     .listText = "Base64 - Base64 Encoded",
     .extension = ".b64",
     .shortName = "b64",
     .writer = OutputWriter::ExportBase64,
     .encoderId = 0,
     .options = EncoderOptions::None,
     .passesDepth = false,
     .takesQuality = false,
     .takesDither = false,
     .allowedDepths = 0,
     .defaultDepth = 0,
     .startUpDepth = 0},
    {.format = OutputFormat::Qoi,
     .listText = "QOI - Quite OK Image Format",
     .extension = ".qoi",
     .shortName = "qoi",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdQoi,
     .options = EncoderOptions::None,
     .passesDepth = true,
     .takesQuality = false,
     .takesDither = false,
     .allowedDepths = kTrueColour,
     .defaultDepth = 24,
     .startUpDepth = 0},
    {.format = OutputFormat::Webp,
     .listText = "WebP - Web Picture",
     .extension = ".webp",
     .shortName = "webp",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdWebp,
     .options = EncoderOptions::QualityOrLossless,
     .passesDepth = true,
     .takesQuality = true,
     .takesDither = false,
     .allowedDepths = kTrueColour,
     .defaultDepth = 24,
     .startUpDepth = 0,
     .carriesMetadata = true},
    {.format = OutputFormat::Avif,
     .listText = "AVIF - AV1 Image File",
     .extension = ".avif",
     .shortName = "avif",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdAvif,
     .options = EncoderOptions::QualityOrLossless,
     .passesDepth = true,
     .takesQuality = true,
     .takesDither = false,
     .allowedDepths = kTrueColour,
     .defaultDepth = 24,
     .startUpDepth = 0,
     .carriesMetadata = true},
    {.format = OutputFormat::Jxl,
     .listText = "JPEG XL",
     .extension = ".jxl",
     .shortName = "jxl",
     .writer = OutputWriter::SaveImageFile,
     .encoderId = kIdJxl,
     .options = EncoderOptions::QualityOrLossless,
     .passesDepth = true,
     .takesQuality = true,
     .takesDither = false,
     .allowedDepths = kTrueColour,
     .defaultDepth = 24,
     .startUpDepth = 0,
     .carriesMetadata = true},
}};

}  // namespace

std::span<const OutputFormatInfo, kOutputFormatCount> OutputFormats() { return kFormats; }

const OutputFormatInfo& FormatInfo(OutputFormat format) { return kFormats[static_cast<std::size_t>(format)]; }

std::optional<OutputFormat> OutputFormatFromIndex(int index) {
  if (index < 0 || index >= kOutputFormatCount) return std::nullopt;
  return static_cast<OutputFormat>(index);
}

std::optional<OutputFormat> OutputFormatByName(std::string_view name) {
  // "PNG" and "Jpg" name the same formats as "png" and "jpg".
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "jpg") return OutputFormat::Jpeg;
  for (const OutputFormatInfo& info : kFormats)
    if (info.shortName == lower) return info.format;
  return std::nullopt;
}

bool IsImageFormat(OutputFormat format) {
  return format != OutputFormat::DataSection && format != OutputFormat::Base64;
}

bool IsDepthAllowed(OutputFormat format, int depth) {
  const std::uint8_t bit = DepthBit(depth);
  return bit != 0 && (FormatInfo(format).allowedDepths & bit) != 0;
}

bool IsDitherAvailable(OutputFormat format, int depth) {
  return FormatInfo(format).takesDither && (depth == 1 || depth == 4 || depth == 8);
}

int DepthAfterFormatChange(OutputFormat format, int current) {
  switch (format) {
    case OutputFormat::Jpeg:
    case OutputFormat::Jpeg2000:
    case OutputFormat::Webp:
    case OutputFormat::Avif:
    case OutputFormat::Jxl: return current == 24 || current == 32 ? current : 24;
    case OutputFormat::Pgm: return 8;
    case OutputFormat::Ppm:
    case OutputFormat::Qoi: return 24;
    default: return current;
  }
}

bool TakesLossless(OutputFormat format) { return FormatInfo(format).options == EncoderOptions::QualityOrLossless; }

std::optional<PaletteMethod> PaletteMethodByName(std::string_view name) {
  if (name == "learned") return PaletteMethod::Learned;
  if (name == "quality") return PaletteMethod::Quality;
  return std::nullopt;
}

}  // namespace rastello
