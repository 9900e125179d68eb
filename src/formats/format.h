#pragma once
// What the program knows of one picture format, in one record: how its
// files are named and recognised, who reads and writes it, and what its
// output takes. Every list of formats is derived from these records
// (formats/formats.h); none is written a second time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_reader.h"
#include "core/encode_request.h"  // LibraryQualityScale
#include "readers/load_picture.h"

namespace rastello {

// One extension a format's files go by.
struct SourceExtension {
  std::string_view extension;  // lower case, without the dot
  bool folder = true;          // taken from folders, and named files in the window
  bool drop = true;            // taken from drops on the list
  std::string_view mimeType;   // the desktop entry's type; empty where desktops know none
};

// A picture's size as its header tells it, before it is loaded.
struct PictureShape {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int bytesPerPixel = 3;  // of the decoded picture: 3 or 4
  // Working memory of the reader beside the picture, in picture sizes
  // (whole-picture library buffers: TIFF's RGBA raster, OpenJPEG's samples).
  int readerCopies = 0;
  // Of the deep picture, when the source has more than 8 bits a channel
  // (2 to 8, for outputs that keep them); 0 for 8-bit sources.
  int deepBytesPerPixel = 0;
};

// The outputs are numbered in the order of the main window's format list;
// the number is also what the settings file stores. Later formats take the
// next free number, so stored numbers keep their meaning.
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
  Webp = 9,
  Avif = 10,
  Jxl = 11,
  Gif = 12,
  Tiff = 13,
};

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
  TiffCompression,    // the TIFF compression, and the quality of its JPEG
};

// The depth selected when the user picks a format.
enum class DepthOnChoice {
  Keep,                // whatever is selected stays
  KeepIfAllowed,       // stays when the format takes it, else the default depth
  Default,             // always the default depth
};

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
inline constexpr std::uint8_t kAllDepths = DepthBit(1) | DepthBit(4) | DepthBit(8) | DepthBit(24) | DepthBit(32);
inline constexpr std::uint8_t kTrueColourDepths = DepthBit(24) | DepthBit(32);

// The output side of a format.
struct OutputFormatInfo {
  OutputFormat format = OutputFormat::Bmp;  // its stored number
  std::string_view listText;                // the format list's text
  std::string_view extension;               // with its dot
  std::string_view shortName;               // the command line's name
  std::span<const std::string_view> aliases;  // other names the command line takes
  OutputWriter writer = OutputWriter::SaveImageFile;
  std::uint32_t encoderId = 0;  // for OutputWriter::SaveImageFile, else 0
  EncoderOptions options = EncoderOptions::None;
  bool passesDepth = false;    // SaveImageFile gets the job's depth
  bool takesQuality = false;   // the quality group is on
  bool takesDither = false;    // the dithering group may be on (palette depths through the colour reducer)
  std::uint8_t allowedDepths = 0;  // DepthBit()s of the depth buttons that are on
  int defaultDepth = 0;            // the depth a new choice of this format starts with; 0 for none
  int startUpDepth = 0;            // the depth selected for it at start-up; 0 leaves the selection
  DepthOnChoice depthOnChoice = DepthOnChoice::Keep;
  bool carriesMetadata = false;  // can embed an ICC profile, EXIF and XMP
  bool carriesAlpha = false;     // keeps alpha at 32 bits (GIF: as its transparent entry)
  // The most bits a channel the writer keeps: 8, or more for a writer with
  // a deep entry (16 for PNG, PGM and PPM), which then takes deep
  // pictures, grey kept grey; a writer of fewer than 16 (10 or 12) rounds
  // the 16-bit samples to its own bits. A lossless save refuses sources
  // of more bits than this unless 8 bits are asked for.
  int sampleBits = 8;
  bool optimizes = false;        // takes "smaller files" (same pixels, fewer bytes)
  // The library's own quality scale, searched for a file-size target;
  // none when the format cannot aim at one.
  std::optional<LibraryQualityScale> targetScale;
  // Writer memory beside the picture, in bytes per pixel.
  int writerBytesPerPixel = 0;
  // What of the picture's metadata the writer had to leave out, in words for
  // the report's warning; null when it keeps all it carries.
  std::string (*metadataLeftOut)(const PictureFacts& facts) = nullptr;
};

// One format. A format that is only read has no output; one that is only
// written (the raw exports, PGM and PPM) has no extensions to read.
struct FormatDescriptor {
  std::string_view key;    // a stable name of our own: "png"
  std::string_view group;  // the open requester's filter that lists its extensions
  std::span<const SourceExtension> extensions;
  // The first bytes are this format's; null when the format has no signature.
  bool (*contentTest)(ByteView head) = nullptr;
  // The test is a signature, not just plausible header values: a refused
  // file is read as this format when its content shows it.
  bool contentIsSignature = true;
  // The picture's shape from the first bytes (at most a megabyte), when the
  // header tells it; null when nothing is read ahead.
  std::optional<PictureShape> (*probeShape)(ByteView head) = nullptr;
  // Registry readers are tried on the bytes in registration order; an
  // extension reader takes the files of its extensions, and no other reader
  // follows when it fails.
  void (*registerReader)() = nullptr;
  ExtensionReader extensionReader = nullptr;
  void (*registerWriter)() = nullptr;
  std::optional<OutputFormatInfo> output;
};

}  // namespace rastello
