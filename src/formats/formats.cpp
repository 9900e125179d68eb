#include "formats/formats.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "core/codec.h"
#include "formats/descriptors.h"

namespace rastello {
namespace {

// The lists derived from the descriptors, made once (and again when a test
// adds a format).
struct Catalogue {
  std::vector<const FormatDescriptor*> formats;
  std::vector<OutputFormatInfo> outputs;  // by stored number
  std::vector<GroupedExtension> sources;
  std::vector<std::string_view> folder;
  std::vector<std::string_view> drop;

  void Derive() {
    outputs.clear();
    sources.clear();
    folder.clear();
    drop.clear();
    for (const FormatDescriptor* f : formats) {
      if (f->output) outputs.push_back(*f->output);
      for (const SourceExtension& e : f->extensions) {
        sources.push_back({f->group, e});
        if (e.folder) folder.push_back(e.extension);
        if (e.drop) drop.push_back(e.extension);
      }
    }
    std::sort(outputs.begin(), outputs.end(), [](const OutputFormatInfo& a, const OutputFormatInfo& b) {
      return static_cast<int>(a.format) < static_cast<int>(b.format);
    });
    // Stored numbers run from 0 without a gap: they index the list.
    for (std::size_t i = 0; i < outputs.size(); ++i) assert(static_cast<std::size_t>(outputs[i].format) == i);
  }
};

Catalogue& TheCatalogue() {
  static Catalogue catalogue = [] {
    Catalogue c;
    for (const FormatDescriptor& f : BuiltInFormats()) c.formats.push_back(&f);
    c.Derive();
    return c;
  }();
  return catalogue;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

std::span<const FormatDescriptor* const> Formats() { return TheCatalogue().formats; }

const FormatDescriptor* FormatByKey(std::string_view key) {
  for (const FormatDescriptor* f : Formats())
    if (f->key == key) return f;
  return nullptr;
}

ExtraFormatScope::ExtraFormatScope(const FormatDescriptor& format) {
  Catalogue& c = TheCatalogue();
  c.formats.push_back(&format);
  c.Derive();
}

ExtraFormatScope::~ExtraFormatScope() {
  Catalogue& c = TheCatalogue();
  c.formats.pop_back();
  c.Derive();
}

std::span<const OutputFormatInfo> OutputFormats() { return TheCatalogue().outputs; }

int OutputFormatCount() { return static_cast<int>(OutputFormats().size()); }

const OutputFormatInfo& FormatInfo(OutputFormat format) {
  return TheCatalogue().outputs[static_cast<std::size_t>(format)];
}

std::optional<OutputFormat> OutputFormatFromIndex(int index) {
  if (index < 0 || index >= OutputFormatCount()) return std::nullopt;
  return static_cast<OutputFormat>(index);
}

std::optional<OutputFormat> OutputFormatByName(std::string_view name) {
  // "PNG" and "Jpg" name the same formats as "png" and "jpg".
  const std::string lower = Lower(name);
  for (const OutputFormatInfo& info : OutputFormats()) {
    if (info.shortName == lower) return info.format;
    for (std::string_view alias : info.aliases)
      if (alias == lower) return info.format;
  }
  return std::nullopt;
}

bool IsImageFormat(OutputFormat format) {
  const OutputWriter writer = FormatInfo(format).writer;
  return writer != OutputWriter::ExportDataSection && writer != OutputWriter::ExportBase64;
}

bool IsDepthAllowed(OutputFormat format, int depth) {
  const std::uint8_t bit = DepthBit(depth);
  return bit != 0 && (FormatInfo(format).allowedDepths & bit) != 0;
}

bool IsDitherAvailable(OutputFormat format, int depth) {
  return FormatInfo(format).takesDither && (depth == 1 || depth == 4 || depth == 8);
}

int DepthAfterFormatChange(OutputFormat format, int current) {
  const OutputFormatInfo& info = FormatInfo(format);
  switch (info.depthOnChoice) {
    case DepthOnChoice::Keep: return current;
    case DepthOnChoice::KeepIfAllowed: return IsDepthAllowed(format, current) ? current : info.defaultDepth;
    case DepthOnChoice::Default: return info.defaultDepth;
  }
  return current;
}

bool TakesLossless(OutputFormat format) { return FormatInfo(format).options == EncoderOptions::QualityOrLossless; }

bool TakesBitsChoice(OutputFormat format) { return FormatInfo(format).sampleBits > 8 || TakesLossless(format); }

bool WritesBits(OutputFormat format, int bits) { return bits == 8 || (bits == 16 && FormatInfo(format).sampleBits >= 16); }

std::optional<PaletteMethod> PaletteMethodByName(std::string_view name) {
  if (name == "learned") return PaletteMethod::Learned;
  if (name == "quality") return PaletteMethod::Quality;
  return std::nullopt;
}

std::span<const GroupedExtension> SourceExtensions() { return TheCatalogue().sources; }
std::span<const std::string_view> FolderExtensions() { return TheCatalogue().folder; }
std::span<const std::string_view> DropExtensions() { return TheCatalogue().drop; }

std::vector<std::string> FolderExtensionsOf(std::initializer_list<std::string_view> formatKeys) {
  std::vector<std::string> extensions;
  for (const std::string_view key : formatKeys)
    for (const FormatDescriptor& format : BuiltInFormats())
      if (format.key == key)
        for (const SourceExtension& e : format.extensions)
          if (e.folder) extensions.emplace_back(e.extension);
  return extensions;
}

bool IsAcceptedExtension(std::string_view extension, std::span<const std::string_view> list) {
  return !extension.empty() && std::find(list.begin(), list.end(), extension) != list.end();
}

std::string OpenFilterPattern(std::string_view allPictures, std::string_view allFiles) {
  std::string all, groups;
  std::string_view group;
  for (const GroupedExtension& e : SourceExtensions()) {
    const std::string pattern = "*." + std::string(e.extension.extension);
    all += (all.empty() ? "" : ";") + pattern;
    if (e.group != group) {
      groups += "|" + std::string(e.group) + "|" + pattern;
      group = e.group;
    } else {
      groups += ";" + pattern;
    }
  }
  return std::string(allPictures) + "|" + all + groups + "|" + std::string(allFiles) + "|*";
}

ExtensionReader ExtensionReaderFor(std::string_view extension) {
  if (extension.empty()) return nullptr;
  for (const FormatDescriptor* f : Formats()) {
    if (!f->extensionReader) continue;
    for (const SourceExtension& e : f->extensions)
      if (e.extension == extension) return f->extensionReader;
  }
  return nullptr;
}

const FormatDescriptor* FormatOfContent(ByteView head) {
  for (const FormatDescriptor* f : Formats())
    if (f->contentTest && f->contentIsSignature && f->contentTest(head)) return f;
  return nullptr;
}

std::optional<ExtensionReader> ReaderForContent(ByteView head) {
  const FormatDescriptor* f = FormatOfContent(head);
  if (!f) return std::nullopt;
  if (f->extensionReader) return f->extensionReader;
  if (f->registerReader) return ExtensionReader{nullptr};
  return std::nullopt;
}

std::optional<PictureShape> ProbePictureShape(ByteView head) {
  for (const FormatDescriptor* f : Formats())
    if (f->probeShape && f->contentTest && f->contentTest(head)) return f->probeShape(head);
  return std::nullopt;
}

}  // namespace rastello
