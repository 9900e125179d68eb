#pragma once
// The outputs, in the order of the main window's format list, and what
// each one takes: extension, writer, encoder id, options and depths.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/encode_request.h"

namespace rastello {

// The value is the index in the format list.
enum class OutputFormat : int {
  Bmp = 0,
  Png = 1,
  Jpeg = 2,
  Jpeg2000 = 3,
  Pgm = 4,
  Ppm = 5,
  DataSection = 6,
  Base64 = 7,
  Qoi = 8,
  // Later formats go after the first nine, so stored indices keep their meaning.
  Webp = 9,
  Avif = 10,
  Jxl = 11,
};
inline constexpr int kOutputFormatCount = 12;

// Who writes a format.
enum class OutputWriter {
  SaveImageFile,      // through the writer registry, by encoder id
  WritePnmGrey,       // WritePnm(path, 1)
  WritePnmColour,     // WritePnm(path, 0)
  ExportDataSection,  // raw bytes as a data-section listing
  ExportBase64,       // raw bytes as one line of Base64
};

// Which of the job's encode settings reach the writer.
enum class EncoderOptions {
  None,               // none
  DitherFlag,         // dithering and the palette method
  Quality,            // the quality, 0..10
  QualityOrLossless,  // the quality, or lossless when it is asked for
};

// The depth choices of the window, in the order of their option buttons.
inline constexpr int kDepthChoices[] = {1, 4, 8, 24, 32};
inline constexpr std::string_view kDepthLabels[] = {"1Bit", "4Bit", "8Bit", "24Bit", "32Bit"};

// Bit for a depth choice in OutputFormatInfo::allowedDepths; 0 for others.
constexpr std::uint8_t DepthBit(int depth) {
  switch (depth) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 4;
    case 24: return 8;
    case 32: return 16;
    default: return 0;
  }
}

struct OutputFormatInfo {
  OutputFormat format;
  std::string_view listText;   // the format list's text
  std::string_view extension;  // with its dot
  std::string_view shortName;  // the command line's name
  OutputWriter writer;
  std::uint32_t encoderId;  // for OutputWriter::SaveImageFile, else 0
  EncoderOptions options;
  bool passesDepth;            // SaveImageFile gets the job's depth
  bool takesQuality;           // the quality group is on (JPEG, JPEG 2000, WebP, AVIF, JPEG XL)
  bool takesDither;            // the dithering group may be on (BMP, PNG at palette depths)
  std::uint8_t allowedDepths;  // DepthBit()s of the depth buttons that are on
  int defaultDepth;            // the depth a new choice of this format starts with; 0 for none
  int startUpDepth;            // the depth selected for it at start-up; 0 leaves the selection
  bool carriesMetadata = false;  // can embed an ICC profile, EXIF and XMP
};

// Every format, indexed by its value.
std::span<const OutputFormatInfo, kOutputFormatCount> OutputFormats();
const OutputFormatInfo& FormatInfo(OutputFormat format);

// The format of a list index, or none when out of range.
std::optional<OutputFormat> OutputFormatFromIndex(int index);
// The format for a command-line name ("png", "jpg" and "jpeg", ...), or none.
std::optional<OutputFormat> OutputFormatByName(std::string_view name);

// Image formats decode the source; the raw exports do not.
bool IsImageFormat(OutputFormat format);
bool IsDepthAllowed(OutputFormat format, int depth);
// The dithering check box is on: BMP or PNG at 1, 4 or 8 bits.
bool IsDitherAvailable(OutputFormat format, int depth);
// The depth selected after the user picks `format` while `current` is
// selected (0: none); answers `current` when the rule selects nothing.
int DepthAfterFormatChange(OutputFormat format, int current);
// PaletteMethod (core/encode_request.h) by name: "learned", "quality";
// none for other names.
std::optional<PaletteMethod> PaletteMethodByName(std::string_view name);

// The format can write the source's exact pixels (`--lossless`).
bool TakesLossless(OutputFormat format);

}  // namespace rastello
