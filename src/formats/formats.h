#pragma once
// The formats as lists: every list the program shows or checks (outputs,
// command-line names, source extensions, the open requester's filter) and
// every look-up by extension or content comes from the descriptors here.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode_request.h"
#include "formats/format.h"
#include "readers/load_picture.h"

namespace rastello {

// Every format, in the order of the open requester's filters.
std::span<const FormatDescriptor* const> Formats();
const FormatDescriptor* FormatByKey(std::string_view key);

// Adds a made-up format to every list until the scope ends; for tests, with
// no other thread using the lists. Its output, if any, must take the next
// stored number.
class ExtraFormatScope {
 public:
  explicit ExtraFormatScope(const FormatDescriptor& format);
  ~ExtraFormatScope();
  ExtraFormatScope(const ExtraFormatScope&) = delete;
  ExtraFormatScope& operator=(const ExtraFormatScope&) = delete;
};

// ---- Outputs

// The depth choices of the window, in the order of their option buttons.
inline constexpr int kDepthChoices[] = {1, 4, 8, 24, 32};
inline constexpr std::string_view kDepthLabels[] = {"1Bit", "4Bit", "8Bit", "24Bit", "32Bit"};

// Every output, indexed by its stored number (the window's list order).
std::span<const OutputFormatInfo> OutputFormats();
int OutputFormatCount();
const OutputFormatInfo& FormatInfo(OutputFormat format);

// The format of a list index, or none when out of range.
std::optional<OutputFormat> OutputFormatFromIndex(int index);
// The format for a command-line name or alias, in any letter case, or none.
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

// A choice of bits a channel means something for the format: it keeps more
// than 8, or its lossless writing asks whether a deeper source may be reduced.
bool TakesBitsChoice(OutputFormat format);
// The format writes `bits` (8 or 16) a channel when asked to.
bool WritesBits(OutputFormat format, int bits);

// ---- Sources

// An extension with the filter group of its format.
struct GroupedExtension {
  std::string_view group;
  SourceExtension extension;
};
// Every source extension, in the order of the requester's filters.
std::span<const GroupedExtension> SourceExtensions();
// Files named directly, and folders named on the command line or added in
// the window.
std::span<const std::string_view> FolderExtensions();
// Files and folders dropped on the list.
std::span<const std::string_view> DropExtensions();
// The extensions taken from folders of the formats with these keys ("heif"),
// format by format in the order given.
std::vector<std::string> FolderExtensionsOf(std::initializer_list<std::string_view> formatKeys);
// `extension` lower-cased, as PictureExtension() gives it.
bool IsAcceptedExtension(std::string_view extension, std::span<const std::string_view> list);

// The requester's filter as "|"-separated description and pattern pairs:
// every extension, then one filter per group, then every file.
std::string OpenFilterPattern(std::string_view allPictures, std::string_view allFiles);

// The reader that takes files of this (lower-case) extension by itself, or
// null when the registry's readers look at the bytes.
ExtensionReader ExtensionReaderFor(std::string_view extension);

// The format whose signature the bytes start with, or null. Formats whose
// content test is no signature (TGA) are known by their extension only.
const FormatDescriptor* FormatOfContent(ByteView head);
// The reader of that format: its extension reader, or null for the
// registry's readers; none without a format or a reader.
std::optional<ExtensionReader> ReaderForContent(ByteView head);
// The shape told by a file's first bytes, or none.
std::optional<PictureShape> ProbePictureShape(ByteView head);

}  // namespace rastello
