#include "convert/preset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include "convert/lossless_jpeg.h"
#include "convert/target_size.h"
#include "convert/visual_target.h"
#include "core/failure.h"
#include "core/file_io.h"
#include "core/image.h"
#include "core/native_path.h"
#include "core/safe_output.h"
#include "core/user_folders.h"

namespace rastello {
namespace {

constexpr char kGroup[] = "Preset";
constexpr char kPresetFolderName[] = "presets";
constexpr int kDefaultQuality = 8;  // the command line's
constexpr int kFitSide = 1920;

constexpr std::string_view kBuiltInNames[] = {"Web JPEG 1920", "Web WebP 1920", "Archive lossless (JPEG XL)",
                                              "Phone photos to JPEG", "Icons PNG 8-bit"};

struct NamedPolicy {
  std::string_view name;
  ExistingPolicy policy;
};
constexpr NamedPolicy kPolicies[] = {
    {"replace", ExistingPolicy::Replace}, {"keep-both", ExistingPolicy::KeepBoth}, {"skip", ExistingPolicy::Skip}};

std::string_view PolicyName(ExistingPolicy policy) {
  for (const NamedPolicy& p : kPolicies)
    if (p.policy == policy) return p.name;
  return kPolicies[0].name;
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> Decimal(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string DecimalText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// "heic heif, avif" as its words.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t' || c == ';') {
      if (!word.empty()) words.push_back(Lower(word));
      word.clear();
    } else if (c != '.' || !word.empty()) {  // ".heic" is "heic"
      word += c;
    }
  }
  if (!word.empty()) words.push_back(Lower(word));
  return words;
}

std::string Joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : std::string(separator)) + word;
  return text;
}

bool TakesPalette(OutputFormat format, int depth) { return IsDitherAvailable(format, depth) && depth != 1; }

// One key of the file: how it is written and how it is read. Read answers
// false for a value it cannot take; the field then keeps its default.
struct KeyRule {
  std::string key;
  std::function<std::string(const Preset&)> write;
  std::function<bool(Preset&, std::string_view)> read;
};

std::function<bool(Preset&, std::string_view)> ReadFlag(bool JobOptions::*field) {
  return [field](Preset& p, std::string_view v) {
    if (v != "0" && v != "1") return false;
    p.job.*field = v == "1";
    return true;
  };
}
std::function<std::string(const Preset&)> WriteFlag(bool JobOptions::*field) {
  return [field](const Preset& p) { return std::string(p.job.*field ? "1" : "0"); };
}

std::function<bool(Preset&, std::string_view)> ReadSide(int ResizeSpec::*field) {
  return [field](Preset& p, std::string_view v) {
    const std::optional<std::int64_t> n = WholeNumber(v);
    if (!n || *n < 0 || *n > kMaxImageSide) return false;
    p.job.resize.*field = static_cast<int>(*n);
    return true;
  };
}

std::vector<KeyRule> PlainKeyRules();
std::vector<KeyRule> EditKeyRules();

// In the order they are written; FileType first, as the depth is read
// against it. The edits follow the background.
const std::vector<KeyRule>& KeyRules() {
  static const std::vector<KeyRule> rules = [] {
    std::vector<KeyRule> all = PlainKeyRules();
    std::vector<KeyRule> edits = EditKeyRules();
    const auto background =
        std::find_if(all.begin(), all.end(), [](const KeyRule& rule) { return rule.key == "Background"; });
    all.insert(background == all.end() ? all.end() : background + 1, edits.begin(), edits.end());
    return all;
  }();
  return rules;
}

std::vector<KeyRule> PlainKeyRules() {
  return {
      {"FileType", [](const Preset& p) { return std::string(FormatInfo(p.job.format).shortName); },
       [](Preset& p, std::string_view v) {
         std::optional<OutputFormat> format = OutputFormatByName(Lower(v));
         if (!format) {
           const std::optional<std::int64_t> index = WholeNumber(v);  // the window's stored number
           if (index && *index >= 0 && *index < OutputFormatCount())
             format = OutputFormatFromIndex(static_cast<int>(*index));
         }
         if (!format) return false;
         p.job.format = *format;
         p.job.depth = FormatInfo(*format).defaultDepth;
         return true;
       }},
      {"Quality", [](const Preset& p) { return std::to_string(p.job.quality); },
       [](Preset& p, std::string_view v) {
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (!n || *n < 0 || *n > 10) return false;
         p.job.quality = static_cast<int>(*n);
         return true;
       }},
      {"Bit", [](const Preset& p) { return std::to_string(p.job.depth); },
       [](Preset& p, std::string_view v) {
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (FormatInfo(p.job.format).allowedDepths == 0) return n.has_value();  // unused by the format
         if (!n || *n < 0 || *n > 32 || !IsDepthAllowed(p.job.format, static_cast<int>(*n))) return false;
         p.job.depth = static_cast<int>(*n);
         return true;
       }},
      {"BitsPerChannel", [](const Preset& p) { return std::to_string(p.job.bits); },
       [](Preset& p, std::string_view v) {
         if (v != "0" && v != "8" && v != "16") return false;
         p.job.bits = v == "0" ? 0 : v == "8" ? 8 : 16;
         return true;
       }},
      {"Dither", WriteFlag(&JobOptions::dither), ReadFlag(&JobOptions::dither)},
      {"BestPalette", [](const Preset& p) { return std::string(p.job.palette == PaletteMethod::Quality ? "1" : "0"); },
       [](Preset& p, std::string_view v) {
         if (v != "0" && v != "1") return false;
         p.job.palette = v == "1" ? PaletteMethod::Quality : PaletteMethod::Learned;
         return true;
       }},
      {"Lossless", WriteFlag(&JobOptions::lossless), ReadFlag(&JobOptions::lossless)},
      {"SmallerFiles", WriteFlag(&JobOptions::smallerFiles), ReadFlag(&JobOptions::smallerFiles)},
      {"KeepSmaller", WriteFlag(&JobOptions::keepSmaller), ReadFlag(&JobOptions::keepSmaller)},
      {"OptimizeMax", WriteFlag(&JobOptions::smallestFiles), ReadFlag(&JobOptions::smallestFiles)},
      {"OptimizeTime", [](const Preset& p) { return std::to_string(p.job.optimizeSeconds); },
       [](Preset& p, std::string_view v) {
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (!n || *n < 0 || *n > 1'000'000) return false;
         p.job.optimizeSeconds = static_cast<int>(*n);
         return true;
       }},
      {"Progressive", WriteFlag(&JobOptions::progressive), ReadFlag(&JobOptions::progressive)},
      // The command line's names; "library" for the library's own choice.
      {"Subsampling",
       [](const Preset& p) {
         for (const auto& [name, value] : kSubsamplingNames)
           if (value == p.job.subsampling) return std::string(name);
         return std::string("library");
       },
       [](Preset& p, std::string_view v) {
         if (v == "library") {
           p.job.subsampling = ChromaSubsampling::Library;
           return true;
         }
         for (const auto& [name, value] : kSubsamplingNames)
           if (v == name) {
             p.job.subsampling = value;
             return true;
           }
         return false;
       }},
      {"TargetSize", [](const Preset& p) { return std::to_string(p.job.targetSize); },
       [](Preset& p, std::string_view v) {
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (!n || *n < 0 || *n > (std::int64_t{1} << 40)) return false;
         p.job.targetSize = *n;
         return true;
       }},
      {"TargetQuality", [](const Preset& p) { return VisualDistanceText(p.job.targetDistance); },
       [](Preset& p, std::string_view v) {
         const std::optional<double> d = v == "0" ? std::optional<double>(0) : ParseVisualDistance(v);
         if (!d) return false;
         p.job.targetDistance = *d;
         return true;
       }},
      {"ResizeMode", [](const Preset& p) { return std::to_string(static_cast<int>(p.job.resize.mode)); },
       [](Preset& p, std::string_view v) {
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (!n || *n < 0 || *n > static_cast<int>(ResizeMode::Percent)) return false;
         p.job.resize.mode = static_cast<ResizeMode>(*n);
         return true;
       }},
      {"ResizeWidth", [](const Preset& p) { return std::to_string(p.job.resize.width); }, ReadSide(&ResizeSpec::width)},
      {"ResizeHeight", [](const Preset& p) { return std::to_string(p.job.resize.height); },
       ReadSide(&ResizeSpec::height)},
      {"ResizePercent", [](const Preset& p) { return DecimalText(p.job.resize.percent); },
       [](Preset& p, std::string_view v) {
         const std::optional<double> n = Decimal(v);
         if (!n || *n <= 0 || *n > 10000) return false;
         p.job.resize.percent = *n;
         return true;
       }},
      {"ResizeNeverEnlarge", [](const Preset& p) { return std::string(p.job.resize.upscale ? "0" : "1"); },
       [](Preset& p, std::string_view v) {
         if (v != "0" && v != "1") return false;
         p.job.resize.upscale = v == "0";
         return true;
       }},
      // The window's number (red + green * 256 + blue * 65536), or "none".
      {"Background",
       [](const Preset& p) { return p.job.background ? std::to_string(*p.job.background) : std::string("none"); },
       [](Preset& p, std::string_view v) {
         if (v == "none") {
           p.job.background.reset();
           return true;
         }
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (!n || *n < 0 || *n > 0xFFFFFF) return false;
         p.job.background = static_cast<std::int32_t>(*n);
         return true;
       }},
      {"AutoOrient", WriteFlag(&JobOptions::autoOrient), ReadFlag(&JobOptions::autoOrient)},
      {"KeepProfile", WriteFlag(&JobOptions::keepProfile), ReadFlag(&JobOptions::keepProfile)},
      {"KeepMetadata", WriteFlag(&JobOptions::keepMetadata), ReadFlag(&JobOptions::keepMetadata)},
      {"MaxPixels", [](const Preset& p) { return std::to_string(p.job.maxPixels > 0 ? p.job.maxPixels : 0); },
       [](Preset& p, std::string_view v) {
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (!n || *n < 0) return false;
         p.job.maxPixels = *n > 0 ? *n : -1;
         return true;
       }},
      {"SaveToSource", WriteFlag(&JobOptions::saveToSource), ReadFlag(&JobOptions::saveToSource)},
      {"Destination", [](const Preset& p) { return p.job.destination; },
       [](Preset& p, std::string_view v) {
         p.job.destination = v;
         return true;
       }},
      {"IncludeSubFolders", [](const Preset& p) { return std::string(p.recursive ? "1" : "0"); },
       [](Preset& p, std::string_view v) {
         if (v != "0" && v != "1") return false;
         p.recursive = v == "1";
         return true;
       }},
      {"KeepFolderStructure", [](const Preset& p) { return std::string(p.keepTree ? "1" : "0"); },
       [](Preset& p, std::string_view v) {
         if (v != "0" && v != "1") return false;
         p.keepTree = v == "1";
         return true;
       }},
      {"Existing", [](const Preset& p) { return std::string(PolicyName(ExistingPolicyOf(p.job))); },
       [](Preset& p, std::string_view v) {
         for (const NamedPolicy& named : kPolicies)
           if (Lower(v) == named.name) {
             p.job.existing = named.policy;
             return true;
           }
         return false;
       }},
      // The window's key; 1 stands for Existing = skip.
      {"SkipExisting", WriteFlag(&JobOptions::skipExisting), ReadFlag(&JobOptions::skipExisting)},
      {"AddQuality", WriteFlag(&JobOptions::qualityTag), ReadFlag(&JobOptions::qualityTag)},
      {"AddBit", WriteFlag(&JobOptions::depthTag), ReadFlag(&JobOptions::depthTag)},
      {"AddDither", WriteFlag(&JobOptions::ditherTag), ReadFlag(&JobOptions::ditherTag)},
      {"AddSize", WriteFlag(&JobOptions::sizeTag), ReadFlag(&JobOptions::sizeTag)},
      {"TiffCompression",
       [](const Preset& p) {
         for (const auto& named : kTiffCompressionNames)
           if (named.second == p.job.tiffCompression) return std::string(named.first);
         return std::string();
       },
       [](Preset& p, std::string_view v) {
         for (const auto& named : kTiffCompressionNames)
           if (Lower(v) == named.first) {
             p.job.tiffCompression = named.second;
             return true;
           }
         return false;
       }},
      // Animated sources, pages and drawings, camera raw files, JPEG turns.
      {"KeepAnimation", WriteFlag(&JobOptions::keepAnimation), ReadFlag(&JobOptions::keepAnimation)},
      {"Pages", [](const Preset& p) { return PageSelectionText(p.job.pages); },
       [](Preset& p, std::string_view v) {
         if (v.empty()) {
           p.job.pages = PageSelection();
           return true;
         }
         const std::optional<PageSelection> pages = ParsePageSelection(v);
         if (!pages) return false;
         p.job.pages = *pages;
         return true;
       }},
      {"Dpi", [](const Preset& p) { return std::to_string(p.job.dpi); },
       [](Preset& p, std::string_view v) {
         const std::optional<std::int64_t> n = WholeNumber(v);
         if (!n || *n < 1 || *n > kMaxDpi) return false;
         p.job.dpi = static_cast<int>(*n);
         return true;
       }},
      {"RawPreview", WriteFlag(&JobOptions::rawPreview), ReadFlag(&JobOptions::rawPreview)},
      {"LosslessOnly", WriteFlag(&JobOptions::losslessOnly), ReadFlag(&JobOptions::losslessOnly)},
      {"NameTemplate", [](const Preset& p) { return p.job.nameTemplate; },
       [](Preset& p, std::string_view v) {
         p.job.nameTemplate = v;
         return true;
       }},
      // Extensions of the sources taken ("heic heif avif"); empty for every picture.
      {"SourceTypes", [](const Preset& p) { return Joined(p.sourceTypes, " "); },
       [](Preset& p, std::string_view v) {
         std::vector<std::string> types = Words(v);
         for (const std::string& type : types)
           if (!IsAcceptedExtension(type, FolderExtensions())) return false;
         p.sourceTypes = std::move(types);
         return true;
       }},
  };
}

// The edits' keys, as the window's settings name them: each value the
// command line's text of its option.
std::vector<KeyRule> EditKeyRules() {
  std::vector<KeyRule> rules;
  const auto off = EditSettings(EditSpec());
  for (std::size_t i = 0; i < off.size(); ++i) {
    const std::string key = off[i].first, offText = off[i].second;
    rules.push_back(
        {key, [i](const Preset& p) { return EditSettings(p.job.edits)[i].second; },
         [key, offText, i](Preset& p, std::string_view v) {
           // A value that reads as no edit at all is refused unless it is
           // the text of "off" ("" or "0"); "center" is as good as "centre".
           const EditSpec alone = EditSpecFromSettings({{key, std::string(v)}});
           const bool valid = v.empty() || v == offText || !(alone == EditSpec()) ||
                              (key == "EditGravity" && ParseGravity(v));
           if (!valid) return false;
           auto settings = EditSettings(p.job.edits);
           settings[i].second = v;
           p.job.edits = EditSpecFromSettings(settings);
           return true;
         }});
  }
  return rules;
}

Preset MakeBuiltIn(std::string_view name) {
  Preset p = DefaultPreset();
  const ResizeSpec fit{ResizeMode::Fit, kFitSide, kFitSide, 100, false};
  if (name == kBuiltInNames[0]) {
    p.job.format = OutputFormat::Jpeg;
    p.job.quality = 8;
    p.job.resize = fit;
  } else if (name == kBuiltInNames[1]) {
    p.job.format = OutputFormat::Webp;
    p.job.quality = 8;
    p.job.resize = fit;
  } else if (name == kBuiltInNames[2]) {
    p.job.format = OutputFormat::Jxl;
    p.job.lossless = true;
    p.job.keepProfile = true;
    p.job.keepMetadata = true;
  } else if (name == kBuiltInNames[3]) {
    p.job.format = OutputFormat::Jpeg;
    p.job.quality = 9;
    p.job.keepMetadata = true;
    p.sourceTypes = FolderExtensionsOf({"heif", "avif"});
  } else if (name == kBuiltInNames[4]) {
    p.job.format = OutputFormat::Png;
    p.job.depth = 8;
    p.job.palette = PaletteMethod::Quality;
  }
  p.job.depth = p.job.depth == 0 || !IsDepthAllowed(p.job.format, p.job.depth) ? FormatInfo(p.job.format).defaultDepth
                                                                                : p.job.depth;
  return Normalised(p);
}

bool ValidUtf8Name(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

Preset DefaultPreset() {
  Preset p;
  p.job.quality = kDefaultQuality;
  p.job.depth = FormatInfo(p.job.format).defaultDepth;
  p.job.saveToSource = true;
  return p;
}

Preset Normalised(Preset p) {
  JobOptions& j = p.job;
  const OutputFormatInfo& info = FormatInfo(j.format);
  if (info.allowedDepths == 0 || !IsDepthAllowed(j.format, j.depth)) j.depth = info.defaultDepth;
  if (!TakesLossless(j.format)) j.lossless = false;
  if (!TakesTargetSize(j.format) || j.lossless) j.targetSize = j.targetDistance = 0;
  if (!info.takesQuality || j.lossless || j.targetSize > 0 || j.targetDistance > 0) j.quality = kDefaultQuality;
  if (!IsDitherAvailable(j.format, j.depth)) j.dither = false;
  if (!TakesPalette(j.format, j.depth)) j.palette = PaletteMethod::Learned;
  if (!TakesBitsChoice(j.format) || !WritesBits(j.format, j.bits) || (info.takesDither && j.depth <= 8 && j.bits == 16))
    j.bits = 0;
  if (!IsImageFormat(j.format)) {
    j.resize = ResizeSpec();
    j.background.reset();
    j.sizeTag = false;
  }
  if (j.resize.mode == ResizeMode::Off) j.resize = ResizeSpec();
  // The edits as the command line would take them: picture formats only,
  // no pair it refuses, and no gravity or fuzz where nothing uses them.
  EditSpec& e = j.edits;
  if (!IsImageFormat(j.format)) e = EditSpec();
  if (j.resize.mode != ResizeMode::Fit) e.fill = false;
  if (e.fill) e.cropRatio = AspectRatio();
  if (e.pad) e.padRatio = AspectRatio();
  if (!e.trim) e.trimFuzz = 0;
  if (!e.cropRatio.IsSet() && !e.fill && !e.pad && !e.padRatio.IsSet()) e.gravity = Gravity::Centre;
  const EditSpec plainEdits;
  if (e.watermark.empty()) {
    e.watermarkSize = plainEdits.watermarkSize;
    e.watermarkOpacity = plainEdits.watermarkOpacity;
    e.watermarkMargin = plainEdits.watermarkMargin;
    e.watermarkTile = false;
  }
  if (e.watermark.empty() || e.watermarkTile) e.watermarkGravity = plainEdits.watermarkGravity;
  if (!e.sharpen) {
    e.sharpenAmount = plainEdits.sharpenAmount;
    e.sharpenRadius = plainEdits.sharpenRadius;
  }
  // The raw exports copy the file's bytes: no page, frame or preview is chosen.
  if (!IsImageFormat(j.format)) {
    j.pages = PageSelection();
    j.dpi = JobOptions().dpi;
    j.keepAnimation = true;
    j.rawPreview = false;
  }
  j.dpi = std::clamp(j.dpi, 1, kMaxDpi);
  if (j.losslessOnly && !OptionsNeedingPixels(j).empty()) j.losslessOnly = false;
  if (!info.carriesMetadata) j.keepProfile = j.keepMetadata = false;
  if (!info.optimizes) j.smallerFiles = false;
  if (!j.smallerFiles) j.smallestFiles = false;
  if (!j.smallestFiles) j.optimizeSeconds = JobOptions().optimizeSeconds;
  if (j.format != OutputFormat::Jpeg) {
    j.progressive = false;
    j.subsampling = ChromaSubsampling::Library;
  }
  if (info.options != EncoderOptions::TiffCompression) j.tiffCompression = TiffCompression::Deflate;
  if (j.maxPixels <= 0) j.maxPixels = -1;
  if (!j.saveToSource && !j.destination.empty()) j.destination = EnsureTrailingSeparator(j.destination);
  j.workers = JobOptions().workers;
  j = ApplyTagConditions(ApplyExistingPolicy(j));
  p.keepTree = p.keepTree && p.recursive && !j.saveToSource;
  return p;
}

std::span<const std::string_view> BuiltInPresetNames() { return kBuiltInNames; }

bool IsBuiltInPreset(std::string_view name) {
  return std::find(std::begin(kBuiltInNames), std::end(kBuiltInNames), name) != std::end(kBuiltInNames);
}

std::optional<Preset> BuiltInPreset(std::string_view name) {
  if (!IsBuiltInPreset(name)) return std::nullopt;
  return MakeBuiltIn(name);
}

std::string PresetNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.find_first_of("/\\") != std::string_view::npos) return "the name has a \"/\" or \"\\\"";
  if (name.find("..") != std::string_view::npos) return "the name has \"..\"";
  if (!ValidUtf8Name(name)) return "the name has a control character";
  if (name.find_first_of("<>:\"|?*") != std::string_view::npos)
    return "the name has one of the characters < > : \" | ? *";
  if (name.front() == ' ' || name.back() == ' ' || name.back() == '.')
    return "the name begins or ends with a space, or ends with a dot";
  return {};
}

std::string PresetFolderIn(const std::string& settingsFolder) {
  if (settingsFolder.empty()) return {};
  return EnsureTrailingSeparator(settingsFolder) + kPresetFolderName + kNativeSeparator;
}

std::string PresetFolder() { return PresetFolderIn(SettingsFolder()); }

std::string PresetPath(const std::string& presetFolder, std::string_view name) {
  return EnsureTrailingSeparator(presetFolder) + std::string(name) + kPresetExtension;
}

std::string PresetText(const Preset& preset) {
  PrefsWriter prefs;
  prefs.Comment("Rastello Preset");
  prefs.Group(kGroup);
  for (const KeyRule& rule : KeyRules()) prefs.WriteText(rule.key, rule.write(preset));
  for (const PrefsGroup& group : preset.unknown) {
    if (!EqualsIgnoringAsciiCase(group.name, kGroup)) prefs.Group(group.name);
    for (const PrefsKey& key : group.keys) prefs.WriteText(key.name, key.value);
  }
  return prefs.Text();
}

Preset ReadPresetText(ByteView bytes, const std::string& fileName, std::vector<std::string>* warnings) {
  PrefsReader prefs;
  prefs.OpenBytes(bytes);
  Preset preset = DefaultPreset();
  const Preset defaults = DefaultPreset();
  PrefsGroup unknownKeys{kGroup, {}};
  const PrefsGroup* main = nullptr;
  for (const PrefsGroup& group : prefs.Groups()) {
    if (EqualsIgnoringAsciiCase(group.name, kGroup) && !main) {
      main = &group;
      continue;
    }
    preset.unknown.push_back(group);
  }
  if (main) {
    // Rules in their order (FileType before Bit), the first of a repeated key.
    for (const KeyRule& rule : KeyRules()) {
      const auto key = std::find_if(main->keys.begin(), main->keys.end(),
                                    [&](const PrefsKey& k) { return EqualsIgnoringAsciiCase(k.name, rule.key); });
      if (key == main->keys.end()) continue;
      Preset tried = preset;
      if (rule.read(tried, key->value)) {
        preset = std::move(tried);
      } else if (warnings) {
        warnings->push_back(fileName + ": " + rule.key + ": '" + key->value + "' is not valid; the default (" +
                            rule.write(defaults) + ") is used");
      }
    }
    for (const PrefsKey& key : main->keys) {
      const bool known = std::any_of(KeyRules().begin(), KeyRules().end(),
                                     [&](const KeyRule& rule) { return EqualsIgnoringAsciiCase(key.name, rule.key); });
      if (!known) unknownKeys.keys.push_back(key);
    }
  }
  if (!unknownKeys.keys.empty()) preset.unknown.insert(preset.unknown.begin(), std::move(unknownKeys));
  // A size missing from its mode is no resize, as in the settings.
  ResizeSpec& r = preset.job.resize;
  if ((r.mode == ResizeMode::Fit && (r.width == 0 || r.height == 0)) || (r.mode == ResizeMode::Width && r.width == 0) ||
      (r.mode == ResizeMode::Height && r.height == 0))
    r.mode = ResizeMode::Off;
  // A skip named either way is a skip.
  if (preset.job.existing == ExistingPolicy::Skip) preset.job.skipExisting = true;
  return Normalised(std::move(preset));
}

std::vector<std::string> PresetNames(const std::string& presetFolder) {
  std::vector<std::string> names(std::begin(kBuiltInNames), std::end(kBuiltInNames));
  std::vector<std::string> own;
  std::error_code ec;
  if (!presetFolder.empty()) {
    for (std::filesystem::directory_iterator it(PathFromUtf8(presetFolder), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::filesystem::path path = it->path();
      if (path.extension() != kPresetExtension || !it->is_regular_file(ec)) continue;
      std::string name = Utf8FromPath(path.stem());
      if (!IsBuiltInPreset(name) && PresetNameProblem(name).empty()) own.push_back(std::move(name));
    }
  }
  std::sort(own.begin(), own.end());
  names.insert(names.end(), own.begin(), own.end());
  return names;
}

std::vector<std::string> PresetNames() { return PresetNames(PresetFolder()); }

std::optional<std::string> FindPresetName(const std::string& presetFolder, std::string_view name) {
  const std::vector<std::string> names = PresetNames(presetFolder);
  if (std::find(names.begin(), names.end(), name) != names.end()) return std::string(name);
  std::optional<std::string> found;
  for (const std::string& each : names) {
    if (!EqualsIgnoringAsciiCase(each, name)) continue;
    if (found) return std::nullopt;  // two differ in case alone: the name must be exact
    found = each;
  }
  return found;
}

bool HasPresetFile(const std::string& presetFolder, std::string_view name) {
  std::error_code ec;
  return !presetFolder.empty() && PresetNameProblem(name).empty() &&
         std::filesystem::is_regular_file(PathFromUtf8(PresetPath(presetFolder, name)), ec);
}

std::optional<Preset> LoadPreset(const std::string& presetFolder, std::string_view name,
                                 std::vector<std::string>* warnings) {
  if (!PresetNameProblem(name).empty()) return std::nullopt;
  if (HasPresetFile(presetFolder, name)) {
    const std::string path = PresetPath(presetFolder, name);
    if (const auto bytes = ReadWholeFile(path)) return ReadPresetText(*bytes, path, warnings);
    if (warnings) warnings->push_back(path + ": cannot be read (" + DescribeLastFailure() + ")");
    ClearFailure();  // said in the warning
  }
  return BuiltInPreset(name);
}

bool SavePreset(const std::string& presetFolder, std::string_view name, const Preset& preset) {
  if (presetFolder.empty() || !PresetNameProblem(name).empty()) return false;
  CreatePath(presetFolder);
  const std::string text = PresetText(Normalised(preset));
  return WriteFileSafely(PresetPath(presetFolder, name), text.data(), text.size());
}

bool DeletePresetFile(const std::string& presetFolder, std::string_view name) {
  if (!HasPresetFile(presetFolder, name)) return true;
  std::error_code ec;
  return std::filesystem::remove(PathFromUtf8(PresetPath(presetFolder, name)), ec) && !ec;
}

bool RenamePreset(const std::string& presetFolder, std::string_view from, std::string_view to) {
  if (from == to) return true;
  if (!PresetNameProblem(to).empty() || IsBuiltInPreset(to) || HasPresetFile(presetFolder, to)) return false;
  const std::optional<Preset> preset = LoadPreset(presetFolder, from, nullptr);
  if (!preset || !SavePreset(presetFolder, to, *preset)) return false;
  return DeletePresetFile(presetFolder, from);
}

std::vector<std::string> PresetArguments(const Preset& given) {
  const Preset p = Normalised(given);
  const JobOptions& j = p.job;
  const OutputFormatInfo& info = FormatInfo(j.format);
  std::vector<std::string> args = {"-f", std::string(info.shortName)};
  auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
  if (info.takesQuality && !j.lossless && j.targetSize == 0 && j.targetDistance == 0)
    add({"-q", std::to_string(j.quality)});
  if (info.allowedDepths != 0) add({"-d", std::to_string(j.depth)});
  if (j.bits != 0) add({"--bits", std::to_string(j.bits)});
  if (j.dither) add({"--dither"});
  if (j.lossless) add({"--lossless"});
  if (j.palette == PaletteMethod::Quality) add({"--palette", "quality"});
  if (!j.saveToSource) add({"-o", j.destination});
  if (j.qualityTag) add({"--tag-quality"});
  if (j.depthTag) add({"--tag-depth"});
  if (j.ditherTag) add({"--tag-dither"});
  if (p.recursive) add({"-r"});
  if (j.smallerFiles) add({"--optimize"});
  if (j.smallestFiles) add({"max"});  // the value of --optimize, right after it
  if (j.keepSmaller) add({"--keep-smaller"});
  if (j.smallestFiles && j.optimizeSeconds != JobOptions().optimizeSeconds)
    add({"--optimize-time", std::to_string(j.optimizeSeconds)});
  if (j.progressive) add({"--progressive"});
  for (const auto& [name, value] : kSubsamplingNames)
    if (value == j.subsampling) add({"--subsampling", std::string(name)});
  if (j.maxPixels > 0) add({"--max-pixels", std::to_string(j.maxPixels)});
  if (!j.keepAnimation) add({"--first-frame"});
  if (j.pages.Given()) add({"--pages", PageSelectionText(j.pages)});
  if (j.dpi != JobOptions().dpi) add({"--dpi", std::to_string(j.dpi)});
  if (!j.autoOrient) add({"--no-auto-orient"});
  if (j.keepProfile) add({"--keep-profile"});
  if (j.keepMetadata) add({"--keep-metadata"});
  if (j.rawPreview) add({"--raw-preview"});
  if (j.resize.mode != ResizeMode::Off) add({"--resize", ResizeSpecText(j.resize)});
  if (j.resize.upscale) add({"--upscale"});
  if (j.sizeTag) add({"--tag-size"});
  if (j.background) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", *j.background & 0xFF, *j.background >> 8 & 0xFF,
                  *j.background >> 16 & 0xFF);
    add({"--background", colour});
  }
  const EditSpec& e = j.edits;
  if (e.crop) add({"--crop", CropBoxText(*e.crop)});
  if (e.trim) add({"--trim"});
  if (e.trimFuzz > 0) add({"--trim-fuzz", std::to_string(e.trimFuzz)});
  if (e.cropRatio.IsSet()) add({"--crop-ratio", AspectRatioText(e.cropRatio)});
  if (e.gravity != Gravity::Centre) add({"--gravity", std::string(GravityName(e.gravity))});
  if (e.fill) add({"--fill"});
  if (e.pad) add({"--pad", std::to_string(e.pad->first) + "x" + std::to_string(e.pad->second)});
  if (e.padRatio.IsSet()) add({"--pad-ratio", AspectRatioText(e.padRatio)});
  if (e.rotate != 0) add({"--rotate", std::to_string(e.rotate)});
  if (e.flip != Flip::None) add({"--flip", std::string(FlipName(e.flip))});
  // The watermark's and the sharpening's values as the settings hold them,
  // which is each option's text; the defaults left out.
  const auto settings = EditSettings(e);
  const auto setting = [&settings](std::string_view key) {
    for (const auto& [name, value] : settings)
      if (name == key) return value;
    return std::string();
  };
  const EditSpec plain;
  if (!e.watermark.empty()) {
    add({"--watermark", e.watermark});
    if (e.watermarkGravity != plain.watermarkGravity)
      add({"--watermark-gravity", std::string(GravityName(e.watermarkGravity))});
    if (e.watermarkSize != plain.watermarkSize) add({"--watermark-size", setting("EditWatermarkSize") + "%"});
    if (e.watermarkOpacity != plain.watermarkOpacity) add({"--watermark-opacity", setting("EditWatermarkOpacity")});
    if (e.watermarkMargin != plain.watermarkMargin) add({"--watermark-margin", setting("EditWatermarkMargin")});
    if (e.watermarkTile) add({"--watermark-tile"});
  }
  if (e.sharpen) add({"--sharpen"});
  if (e.sharpen && e.sharpenAmount != plain.sharpenAmount) add({"--sharpen-amount", setting("EditSharpenAmount")});
  if (e.sharpen && e.sharpenRadius != plain.sharpenRadius) add({"--sharpen-radius", setting("EditSharpenRadius")});
  if (j.losslessOnly) add({"--lossless-only"});
  if (j.existing != ExistingPolicy::Replace) add({"--existing", std::string(PolicyName(j.existing))});
  if (p.keepTree) add({"--keep-tree"});
  if (j.targetSize > 0) add({"--target-size", std::to_string(j.targetSize)});
  if (j.targetDistance > 0) add({"--target-quality", VisualDistanceText(j.targetDistance)});
  if (j.tiffCompression != TiffCompression::Deflate)
    for (const auto& named : kTiffCompressionNames)
      if (named.second == j.tiffCompression) add({"--tiff-compression", std::string(named.first)});
  if (!j.nameTemplate.empty()) add({"--name", j.nameTemplate});
  if (!p.sourceTypes.empty()) add({"--only", Joined(p.sourceTypes, ",")});
  return args;
}

std::string QuotedArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& arg : arguments) {
    if (!line.empty()) line += ' ';
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("-_./,:=%+@").find(c) != std::string_view::npos;
    });
    if (plain) {
      line += arg;
      continue;
    }
#ifdef _WIN32
    // The rules CommandLineToArgvW reads: backslashes double only before a quote.
    line += '"';
    std::size_t slashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      line.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, '\\');
    line += '"';
#else
    line += '\'';
    for (char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
#endif
  }
  return line;
}

}  // namespace rastello
