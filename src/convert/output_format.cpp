#include "convert/output_format.h"

#include <array>

namespace rastello {
namespace {

constexpr std::uint8_t kAllDepths = DepthBit(1) | DepthBit(4) | DepthBit(8) | DepthBit(24) | DepthBit(32);
constexpr std::uint8_t kTrueColour = DepthBit(24) | DepthBit(32);

constexpr std::array<OutputFormatInfo, kOutputFormatCount> kFormats = {{
    {OutputFormat::Bmp, "BMP - Bitmap", ".bmp", "bmp", OutputWriter::SaveImageFile, 0x00504D42,
     EncoderOptions::DitherFlag, true, false, true, kAllDepths, 24, 0},
    {OutputFormat::Png, "PNG - Portable Network Graphics", ".png", "png", OutputWriter::SaveImageFile, 0x00474E50,
     EncoderOptions::DitherFlag, true, false, true, kAllDepths, 24, 0},
    {OutputFormat::Jpeg, "JPEG (JPG) - Joint Photographic Experts Group", ".jpg", "jpeg",
     OutputWriter::SaveImageFile, 0x4745504A, EncoderOptions::Quality, true, true, false, kTrueColour, 24, 24},
    {OutputFormat::Jpeg2000, "JPEG2000 (JPG) - Joint Photographic Experts Group", ".jpg", "jp2",
     OutputWriter::SaveImageFile, 0x4B32504A, EncoderOptions::Quality, true, true, false, kTrueColour, 24, 0},
    {OutputFormat::Pgm, "PGM - Portable Graymap", ".pgm", "pgm", OutputWriter::WritePnmGrey, 0,
     EncoderOptions::None, false, false, false, DepthBit(8), 8, 8},
    {OutputFormat::Ppm, "PPM - Portable Pixelmap", ".ppm", "ppm", OutputWriter::WritePnmColour, 0,
     EncoderOptions::None, false, false, false, DepthBit(24), 24, 24},
    {OutputFormat::DataSection, "PBD - PureBasic DataSection", ".pbi", "pbi", OutputWriter::ExportDataSection, 0,
     EncoderOptions::None, false, false, false, 0, 0, 0},
    {OutputFormat::Base64, "Base64 - Base64 Encoded", ".b64", "b64", OutputWriter::ExportBase64, 0,
     EncoderOptions::None, false, false, false, 0, 0, 0},
    {OutputFormat::Qoi, "QOI - Quite OK Image Format", ".qoi", "qoi", OutputWriter::SaveImageFile, 0x00514F49,
     EncoderOptions::None, true, false, false, kTrueColour, 24, 0},
}};

}  // namespace

std::span<const OutputFormatInfo, kOutputFormatCount> OutputFormats() { return kFormats; }

const OutputFormatInfo& FormatInfo(OutputFormat format) { return kFormats[static_cast<std::size_t>(format)]; }

std::optional<OutputFormat> OutputFormatFromIndex(int index) {
  if (index < 0 || index >= kOutputFormatCount) return std::nullopt;
  return static_cast<OutputFormat>(index);
}

std::optional<OutputFormat> OutputFormatByName(std::string_view name) {
  if (name == "jpg") return OutputFormat::Jpeg;
  for (const OutputFormatInfo& info : kFormats)
    if (info.shortName == name) return info.format;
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
      return current == 24 || current == 32 ? current : 24;
    case OutputFormat::Pgm:
      return 8;
    case OutputFormat::Ppm:
    case OutputFormat::Qoi:
      return 24;
    default:
      return current;
  }
}

int EncoderOptionsFor(OutputFormat format, int quality, bool dither) {
  switch (FormatInfo(format).options) {
    case EncoderOptions::DitherFlag: return dither ? 256 : 0;
    case EncoderOptions::Quality: return quality;
    case EncoderOptions::None: return 0;
  }
  return 0;
}

}  // namespace rastello
