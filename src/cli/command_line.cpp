// The command line of rastello-convert: every option declared once, with
// CLI11, and its help text, default and value check; --help is made from
// the declarations, and every list of formats from the format table.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "convert/destination_folder.h"
#include "cli/file_manager_menus.h"
#include "convert/lossless_jpeg.h"
#include "convert/memory_budget.h"
#include "convert/name_template.h"
#include "convert/prepare_picture.h"
#include "convert/target_size.h"
#include "convert/visual_target.h"
#include "convert/watch_folder.h"
#include "core/image.h"
#include "core/native_path.h"

namespace rastello::cli {
namespace {

constexpr std::string_view kVersion = RASTELLO_VERSION;
// Where the help says the settings file lives.
#ifdef _WIN32
constexpr const char* kSettingsFolderText = "%APPDATA%\\Vellmark\\Rastello";
#else
constexpr const char* kSettingsFolderText = "~/.config/Vellmark/Rastello";
#endif
constexpr int kLowestQuality = 0, kHighestQuality = 10;
// The usual setting for photos (the newer formats' libraries recommend it);
// 10 makes files several times larger for little the eye sees. The window
// keeps its own stored quality.
constexpr int kDefaultQuality = 8;
// A budget below this holds no picture with its decoder; such a value is a
// slip (a unit left out), not a choice.
constexpr std::uint64_t kLowestMemory = std::uint64_t{1} << 20;
#ifdef _WIN32
// The Windows habit. '?' cannot be in a Windows name, so "/?" is never a
// path there; on POSIX it is one (a file "?" in the root) and stays one.
constexpr std::string_view kWindowsHelpSwitch = "/?";
constexpr const char* kHelpSwitchText = "show this text (/? too)";
#else
constexpr const char* kHelpSwitchText = "show this text";
#endif
// The palette methods by their command-line names; PaletteMethodByName() reads them.
constexpr std::string_view kPaletteNames[] = {"learned", "quality"};
// The colours --background takes by name ("gray" too, unlisted).
struct NamedColour {
  std::string_view name;
  std::int32_t rgb;
};
constexpr NamedColour kColours[] = {
    {"white", Rgb(255, 255, 255)}, {"black", Rgb(0, 0, 0)}, {"grey", Rgb(128, 128, 128)}, {"gray", Rgb(128, 128, 128)}};
constexpr std::size_t kListedColours = 3;
// --existing by name, in the order the help lists them.
struct NamedPolicy {
  std::string_view name;
  ExistingPolicy policy;
};
constexpr NamedPolicy kExistingPolicies[] = {
    {"replace", ExistingPolicy::Replace}, {"keep-both", ExistingPolicy::KeepBoth}, {"skip", ExistingPolicy::Skip}};

std::vector<std::string_view> ExistingPolicyNames() {
  std::vector<std::string_view> names;
  for (const NamedPolicy& p : kExistingPolicies) names.push_back(p.name);
  return names;
}

// ---- values ----

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "#rrggbb" or one of the named colours, as Rgb().
std::optional<std::int32_t> ParseColour(std::string_view text) {
  for (const NamedColour& c : kColours)
    if (text == c.name) return c.rgb;
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + 7, value, 16);
  if (ec != std::errc() || end != text.data() + 7) return std::nullopt;
  return Rgb(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
}

// A count of pixels: digits with an optional K, M or G (thousands,
// millions, billions, as picture sizes are spoken of); at least 1.
std::optional<std::int64_t> ParsePixelCount(std::string_view text) {
  std::int64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': scale = 1'000; break;
      case 'm': case 'M': scale = 1'000'000; break;
      case 'g': case 'G': scale = 1'000'000'000; break;
      default: break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 1) return std::nullopt;
  if (value > std::numeric_limits<std::int64_t>::max() / scale) return std::nullopt;
  return value * scale;
}

// ---- lists for the help and the messages, from the format table ----

// "a, b, c", or with `last` between the last two ("a, b and c").
template <typename Words>
std::string Joined(const Words& words, std::string_view separator = ", ", std::string_view last = ", ") {
  std::string text;
  const std::size_t count = std::size(words);
  std::size_t i = 0;
  for (const auto& word : words) {
    if (i > 0) text += i + 1 == count ? last : separator;
    text += word;
    ++i;
  }
  return text;
}

bool TakesQuality(OutputFormat format) { return FormatInfo(format).takesQuality; }
bool CarriesMetadata(OutputFormat format) { return FormatInfo(format).carriesMetadata; }
bool KeepsSixteenBits(OutputFormat format) { return WritesBits(format, 16); }
bool KeepsSomeDeepBits(OutputFormat format) {
  const int bits = FormatInfo(format).sampleBits;
  return bits > 8 && bits < 16;
}
bool Optimizes(OutputFormat format) { return FormatInfo(format).optimizes; }
bool Animates(OutputFormat format) {
  JobOptions options;
  options.format = format;
  return OutputAnimates(options);
}

std::vector<std::string> FormatNamesWhere(bool (*takes)(OutputFormat)) {
  std::vector<std::string> names;
  for (const OutputFormatInfo& info : OutputFormats())
    if (takes(info.format)) names.emplace_back(info.shortName);
  return names;
}

std::vector<std::string> DepthNames() {
  std::vector<std::string> depths;
  for (int depth : kDepthChoices) depths.push_back(std::to_string(depth));
  return depths;
}

// The depths at which some format takes the option, and those formats.
std::vector<std::string> DepthsWhere(bool (*applies)(OutputFormat, int)) {
  std::vector<std::string> depths;
  for (int depth : kDepthChoices)
    for (const OutputFormatInfo& info : OutputFormats())
      if (applies(info.format, depth)) {
        depths.push_back(std::to_string(depth));
        break;
      }
  return depths;
}
std::vector<std::string> FormatsWhere(bool (*applies)(OutputFormat, int)) {
  std::vector<std::string> names;
  for (const OutputFormatInfo& info : OutputFormats())
    for (int depth : kDepthChoices)
      if (applies(info.format, depth)) {
        names.emplace_back(info.shortName);
        break;
      }
  return names;
}
// "bmp and png at depth 1, 4 or 8"
std::string WhereItApplies(bool (*applies)(OutputFormat, int)) {
  return Joined(FormatsWhere(applies), ", ", " and ") + " at depth " + Joined(DepthsWhere(applies), ", ", " or ");
}

// One bit keeps black and white: there is no palette to choose.
bool TakesPalette(OutputFormat format, int depth) { return IsDitherAvailable(format, depth) && depth != 1; }

std::string AllowedDepths(OutputFormat format) {
  std::vector<std::string> depths;
  for (int depth : kDepthChoices)
    if (IsDepthAllowed(format, depth)) depths.push_back(std::to_string(depth));
  return Joined(depths);
}

// The other names -f takes for a format ("jpg" for jpeg).
std::vector<std::string> OtherNames(const OutputFormatInfo& info) {
  return {info.aliases.begin(), info.aliases.end()};
}

std::string FormatChoices() {
  std::string text;
  for (const OutputFormatInfo& info : OutputFormats()) {
    if (!text.empty()) text += " | ";
    text += info.shortName;
    if (const std::vector<std::string> others = OtherNames(info); !others.empty())
      text += " (or " + Joined(others, ", ", " or ") + ")";
  }
  return text;
}

// One line per set of depths: "bmp, png: 1, 4, 8, 24, 32 (default 24)".
std::string DepthChoices() {
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;  // depths, formats
  for (const OutputFormatInfo& info : OutputFormats()) {
    std::string depths = info.allowedDepths ? AllowedDepths(info.format) : "none";
    if (info.allowedDepths && info.defaultDepth && depths.find(',') != std::string::npos)
      depths += " (default " + std::to_string(info.defaultDepth) + ")";
    auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == depths; });
    if (line == lines.end()) line = lines.insert(lines.end(), {depths, {}});
    line->second.emplace_back(info.shortName);
  }
  std::string text;
  for (const auto& [depths, formats] : lines) text += "\n" + Joined(formats) + ": " + depths;
  return text;
}

// "#rrggbb, white, black or grey"
std::string ColourChoices() {
  std::vector<std::string_view> names = {"#rrggbb"};
  for (std::size_t i = 0; i < kListedColours; ++i) names.push_back(kColours[i].name);
  return Joined(names, ", ", " or ");
}

std::string_view PaletteName(PaletteMethod method) {
  for (std::string_view name : kPaletteNames)
    if (PaletteMethodByName(name) == method) return name;
  return {};
}

// "HEIC, .heif avif" as lower-case extensions without dots.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ',' || c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c != '.' || !word.empty()) {
      word += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return words;
}

// ---- help layout ----

constexpr std::size_t kHelpColumn = 21, kHelpWidth = 78;

// Text wrapped at spaces to the help's width, each line after the first
// indented to its column; "\n" starts a new line.
std::string Wrapped(std::string_view text) {
  const std::string newLine = "\n" + std::string(kHelpColumn, ' ');
  std::string out;
  std::size_t width = 0;  // of the line being filled
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (width > 0 && kHelpColumn + width + 1 + word.size() > kHelpWidth) {
      out += newLine;
      width = 0;
    } else if (width > 0) {
      out += ' ';
      ++width;
    }
    out += word;
    width += word.size();
    if (end < text.size() && text[end] == '\n') {
      out += newLine;
      width = 0;
    }
    start = end + 1;
  }
  return out;
}

// Options in the order they are declared, their names in a column of 21
// and their texts beside it, the default at the end of each.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string text = "Usage: " + app->get_name() + " [OPTIONS] PATH...\n       " + app->get_name() +
                       " [OPTIONS] --watch DIR -o DIR\n" + app->get_description() + "\n";
    for (const CLI::Option* option : app->get_options()) text += make_option(option, false);
    return text + "\n" + app->get_footer();
  }

  std::string make_option(const CLI::Option* option, bool) const override {
    std::string names;
    for (const std::string& name : option->get_snames()) names += (names.empty() ? "-" : ", -") + name;
    names = names.empty() ? "    " : names + ", ";
    bool first = true;
    for (const std::string& name : option->get_lnames()) {
      names += (first ? "--" : ", --") + name;
      first = false;
    }
    std::string line = "  " + names;
    if (!option->get_option_text().empty()) line += " " + option->get_option_text();
    line += line.size() < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "\n" + std::string(kHelpColumn, ' ');
    std::string description = option->get_description();
    if (!option->get_default_str().empty()) description += " (default: " + option->get_default_str() + ")";
    return line + Wrapped(description) + "\n";
  }
};

// ---- the declarations ----

// Values as given (the last of repeated ones), checked in CheckValues().
struct GivenValues {
  std::optional<std::string> format, quality, depth, bits, palette, dest, jobs, memory, maxPixels, resize, background,
      targetSize, targetQuality, report, existing, only, preset, savePreset, showPreset,
      tiffCompression, combine;
  std::optional<std::string> optimizeTime, subsampling;  // --optimize-time, --subsampling
  std::optional<std::string> watch, after;  // --watch, --after
  std::optional<std::string> name;  // --name
  bool listPresets = false;
  std::optional<std::string> crop, cropRatio, gravity, trimFuzz, pad, padRatio, rotate, flip;  // the edits
  std::optional<std::string> watermark, watermarkGravity, watermarkSize, watermarkOpacity, watermarkMargin,
      sharpenAmount, sharpenRadius;
  std::optional<std::string> pages, dpi;    // --pages, --dpi
  bool progress = false;
  bool version = false;  // read by Split(), which stops at --version
  bool reportBeside = false;
  bool menus = false;  // --install-menus / --uninstall-menus, run before the parse (file_manager_menus.h)
};

struct CommandLine {
  std::unique_ptr<CLI::App> app;
  const CLI::Option* version = nullptr;
  const CLI::Option* progress = nullptr;  // --progress and --no-progress
  const CLI::Option* preset = nullptr;
  const CLI::Option* showPreset = nullptr;
  const CLI::Option* listPresets = nullptr;
};

CommandLine DeclareOptions(GivenValues& given, CliOptions& o) {
  CommandLine line;
  line.app = std::make_unique<CLI::App>(
      "Converts picture files. PATH is a file (taken whatever its extension) or a\n"
      "folder (its picture files; sub-folders only with -r).\n",
      std::string(kProgramName));
  CLI::App& app = *line.app;
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag();  // --help is declared last, below
  const JobOptions defaults;

  auto value = [&](const std::string& names, std::optional<std::string>& slot, std::string valueName,
                   std::string help, std::string defaultText = {}) {
    app.add_option_function<std::string>(
           names, [&slot](const std::string& v) { slot = v; }, std::move(help))
        ->option_text(std::move(valueName))
        ->default_str(std::move(defaultText))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  auto flag = [&](const std::string& names, bool& field, std::string help, std::string defaultText = {}) {
    app.add_flag(names, field, std::move(help))->default_str(std::move(defaultText));
  };
  const std::string metadataFormats = Joined(FormatNamesWhere(CarriesMetadata), ", ", " and ");

  value("-f,--format", given.format, "FMT", FormatChoices(), std::string(FormatInfo(defaults.format).shortName));
  value("-q,--quality", given.quality, "N",
        std::to_string(kLowestQuality) + ".." + std::to_string(kHighestQuality) + ", for " +
            Joined(FormatNamesWhere(TakesQuality)) + "; 8 is the usual setting for photos, 10 the best picture",
        std::to_string(kDefaultQuality));
  value("-d,--depth", given.depth, "N",
        Joined(DepthNames(), " | ", " | ") +
            ", as the format allows:" + DepthChoices());
  const std::string deepFormats = Joined(FormatNamesWhere(KeepsSixteenBits), ", ", " and ");
  // Outputs of 10 or 12 bits keep up to those, a deeper source rounded.
  std::string fewerBits;
  for (const OutputFormatInfo& info : OutputFormats())
    if (KeepsSomeDeepBits(info.format))
      fewerBits += std::string(fewerBits.empty() ? "" : ", ") + std::string(info.shortName) + " up to " +
                   std::to_string(info.sampleBits);
  value("--bits", given.bits, "B",
        "source | 8 | 16: bits a channel. source: a source of more than 8 bits keeps them, and a deep grey "
        "source stays grey, in " + deepFormats + (fewerBits.empty() ? "" : " (" + fewerBits + ")") +
        " (colour or alpha as -d says); other outputs and 8-bit "
        "sources take 8. 8: always 8 (each sample rounded). 16: always 16 (" + deepFormats + ")",
        "source");
  flag("--dither", o.job.dither, "error diffusion (" + WhereItApplies(IsDitherAvailable) + ")");
  flag("--lossless", o.job.lossless,
       "the exact source pixels in place of -q (" +
           Joined(FormatNamesWhere(TakesLossless)) + "); jxl of a jpeg source keeps the jpeg itself, as it does "
           "by default when nothing changes the pixels and no -q or --target-size is given");
  flag("--keep-smaller", o.job.keepSmaller,
       "where an output of the source's own format (jpeg to jpeg, png to png, ...) comes out larger than the "
       "source and nothing changes the pixels, write the source's bytes instead");
  value("--palette", given.palette, "M",
        Joined(kPaletteNames, " | ", " | ") + ": how " + WhereItApplies(TakesPalette) +
            " choose their colours; quality is slower and closer to the source",
        std::string(PaletteName(defaults.palette)));
  value("--tiff-compression", given.tiffCompression, "C",
        "none | lzw | deflate | jpeg: how tiff pages are compressed (lzw and deflate with the horizontal "
        "predictor; jpeg takes -q and keeps 8 bits a channel, a deeper source rounded)",
        "deflate");
  value("--combine", given.combine, "FILE",
        "write every converted picture as the next page of the one multipage tiff FILE, in list order, in place "
        "of an output per file (-f tiff is implied); an existing FILE is never replaced: the first free name of "
        "\"_conv\", \"_conv2\", ... is taken");
  value("-o,--dest", given.dest, "DIR",
        "destination folder (must exist); without it, outputs go next to their sources");
  flag("--tag-quality", o.job.qualityTag,
       "add \"_Q<n>\" to output names (formats that take -q; not with --lossless, which has no quality, nor "
       "with --target-size or --target-quality, whose quality is chosen per file)");
  flag("--tag-depth", o.job.depthTag, "add \"_<n>Bit\" to output names (picture formats)");
  flag("--tag-dither", o.job.ditherTag, "add \"_Fs\" to output names (with --dither)");
  flag("-r,--recursive", o.recursive, "take sub-folders of folder arguments too");
  app.add_flag("--optimize", o.job.smallerFiles,
               "smaller " + Joined(FormatNamesWhere(Optimizes), ", ", " and ") +
                   " files of the same pixels; slower. PNG takes the smallest colour type that holds the pixels "
                   "(grey, a palette of up to 256 colours, 1 to 8 bits, alpha only where some pixel is not "
                   "opaque) and the row filters that pack best; JPEG is progressive, with Huffman tables made for "
                   "each picture; JPEG 2000 takes its colour transform (smaller lossless photos, mostly a better picture at "
                   "the same ratio). max: PNG data packed by zopfli too, many times slower (see --optimize-time)")
      ->option_text("[max]");
  value("--optimize-time", given.optimizeTime, "S",
        "with --optimize max, a file that zopfli has not packed after S seconds is packed at the normal level, "
        "with a warning; 0: no limit",
        std::to_string(defaults.optimizeSeconds));
  value("-j,--jobs", given.jobs, "N", "files converted at once", "the number of cores");
  value("--memory", given.memory, "SIZE",
        "memory the files in progress may take together, e.g. 512M or 6G (K, M, G or T; a number alone is bytes; "
        "at least 1M); a file that needs more is converted alone",
        "60 % of the memory available");
  value("--max-pixels", given.maxPixels, "N",
        "pictures of more than N pixels fail to load (a guard for untrusted files; N may end in K, M or G, e.g. "
        "100M)",
        "no limit beyond " + std::to_string(kMaxImageSide) + " pixels a side");
  app.add_flag_callback("--first-frame", [&o] { o.job.keepAnimation = false; },
                        "only the first frame of an animated source, also in " + Joined(FormatNamesWhere(Animates)) +
                            " (the other formats always take the first, and the report says so)")
      ->default_str("every frame, with its delay and the loop count, in formats that animate");
  value("--pages", given.pages, "P",
        "all | N | N-M | N- | N,M,...: the pages of multipage TIFF and PDF files to convert, counted from 1, "
        "each its own output named with \"_p<page>\" (N- runs to the last page)",
        "the first page alone, under the plain name");
  value("--dpi", given.dpi, "N",
        "the resolution PDF pages and SVG drawings are drawn at, 1..2400 (an SVG's own size counts at 96); with "
        "--resize an SVG is drawn straight at that size",
        std::to_string(defaults.dpi));
  line.progress = app.add_flag("--progress,!--no-progress", given.progress, "progress bar on stderr")
      ->default_str("when stderr is a terminal")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // After --progress, whose name is the start of --progressive.
  flag("--progressive", o.job.progressive,
       "jpeg: progressive scans (a coarse picture first, finer ones after), usually a little smaller; --optimize "
       "implies it");
  value("--subsampling", given.subsampling, "S",
        "444 | 422 | 420 | auto: how finely jpeg keeps colour against brightness; auto takes 444 at -q 9 and 10 "
        "and for pictures with fine saturated detail (coloured text, screenshots, pixel art), 420 otherwise",
        "the library's, 420");
  app.add_flag_callback("--no-auto-orient", [&o] { o.job.autoOrient = false; }, "keep the stored pixel order")
      ->default_str("photos are turned upright as their orientation tag says");
  flag("--keep-profile", o.job.keepProfile, "keep the source's colour profile in " + metadataFormats + " outputs",
       "colours are converted to sRGB");
  flag("--keep-metadata", o.job.keepMetadata,
       "copy EXIF, XMP and the modification time of the source into " + metadataFormats + " outputs");
  flag("--raw-preview", o.job.rawPreview,
       "camera raw files: take the JPEG preview the camera embedded where it is at least the size asked for "
       "(--resize, else the full size) instead of developing the raw data; much faster",
       "the raw data is developed");
  value("--resize", given.resize, "SPEC",
        "WxH fits inside W x H keeping the proportions (1920x1920 is \"longest side 1920\"); W (or Wx) sets the "
        "width, xH the height, N% scales both sides; pictures are never enlarged");
  flag("--upscale", o.job.resize.upscale, "with --resize, enlarge smaller pictures too");
  flag("--tag-size", o.job.sizeTag, "add \"_<width>x<height>\" of the result to output names");
  value("--background", given.background, "COLOUR",
        ColourChoices() + ": what pictures with alpha are flattened onto where the output keeps no alpha",
        std::string(kColours[0].name));
  // The edits, in the order they are applied.
  value("--crop", given.crop, "WxH+X+Y",
        "cut out W x H from X, Y (after the picture is turned upright; pixels, or percentages as in "
        "50%x50%+25%+25%); clipped to the picture with a warning, a failure when wholly outside");
  flag("--trim", o.job.edits.trim, "remove uniform borders of the corners' colours (never the whole picture)");
  value("--trim-fuzz", given.trimFuzz, "N", "with --trim, border pixels may differ by up to N levels (0..255)", "0");
  value("--crop-ratio", given.cropRatio, "A:B",
        "crop to the largest window of the ratio A:B (1:1, 16:9), placed by --gravity");
  value("--gravity", given.gravity, "WHERE",
        Joined(GravityNames(), " | ", " | ") +
            ": where the window of --crop-ratio or --fill lies, and where --pad places the picture; attention "
            "looks for edges, saturated colour and skin, entropy for the most detail (both centre for a pad)",
        "centre");
  flag("--fill", o.job.edits.fill,
       "with --resize WxH: crop to the ratio of W:H (by --gravity), then resize to exactly W x H (smaller "
       "pictures only with --upscale)");
  value("--pad", given.pad, "WxH",
        "after resizing, place the picture on a W x H canvas of the --background colour (transparent where the "
        "output keeps alpha), by --gravity; a picture larger than the canvas is cut to it");
  value("--pad-ratio", given.padRatio, "A:B", "pad to the smallest canvas of the ratio A:B around the picture");
  value("--rotate", given.rotate, "DEG", "90 | 180 | 270: turn clockwise, after the padding");
  value("--flip", given.flip, "WAY", "horizontal | vertical: mirror, after --rotate");
  value("--watermark", given.watermark, "FILE",
        "lay the picture FILE (any format read, its alpha kept) over each result, after --flip; a FILE that "
        "cannot be read fails the run before anything is converted");
  value("--watermark-gravity", given.watermarkGravity, "WHERE",
        "centre | north | south | east | west | north-east | north-west | south-east | south-west: where the "
        "watermark goes",
        "south-east");
  value("--watermark-size", given.watermarkSize, "N%",
        "the watermark fits inside a square of N % (above 0, up to 100) of the result's shorter side, and "
        "within the margins; larger or smaller, it is scaled to that",
        "15%");
  value("--watermark-opacity", given.watermarkOpacity, "N", "0..100: how strongly the watermark covers the picture",
        "100");
  value("--watermark-margin", given.watermarkMargin, "N",
        "pixels between the watermark and the picture's edges (between the copies with --watermark-tile)", "10");
  flag("--watermark-tile", o.job.edits.watermarkTile, "repeat the watermark over the whole picture");
  flag("--sharpen", o.job.edits.sharpen,
       "an unsharp mask on luminance for pictures made smaller, after the watermark (colours keep their hue)");
  value("--sharpen-amount", given.sharpenAmount, "A", "with --sharpen, how strongly: above 0, up to 5",
        DecimalText(EditSpec::kDefaultSharpenAmount));
  value("--sharpen-radius", given.sharpenRadius, "R",
        "with --sharpen, the blur's radius in pixels (its standard deviation): 0.2 to 10",
        DecimalText(EditSpec::kDefaultSharpenRadius));
  flag("--lossless-only", o.job.losslessOnly,
       "JPEG to JPEG: fail a file whose turn or crop cannot keep the JPEG's blocks whole (a side or the crop's corner "
       "off the 8- or 16-pixel grid) in place of re-encoding it",
       "such files are re-encoded, with the reason in the warning");
  value("--existing", given.existing, "WHAT",
        Joined(ExistingPolicyNames(), " | ", " | ") +
            ": where an output's plain name exists from before the run, replace names it \"_conv\" and replaces "
            "a \"_conv\" file from before (with a \"replaced\" line for each), keep-both takes the first free name "
            "of \"_conv\", \"_conv2\", ..., skip leaves the file out",
        std::string(kExistingPolicies[0].name));
  flag("--skip-existing", o.job.skipExisting,
       "the same as --existing skip: leave out files whose output exists already (beside the sources, a "
       "source's \"_conv\" name); they count as skipped (resumes an interrupted run)");
  value("--name", given.name, "TEMPLATE",
        "output names from fields, without the extension, which follows the tags: {stem} {ext} (of the source), "
        "{format} (the output's extension), {w} {h} (of the picture written), {q} {depth}, {n} (the place in the "
        "list; {n:04} pads it to 4 digits), {date} or {date:%Y-%m-%d} (the photo's EXIF date taken, else the "
        "file's modification time; %Y %y %m %d %H %M %S %j), {parent} (the source's folder name), {preset}; "
        "{{ and }} for braces. A '/' makes sub-folders below the output folder. Characters Windows refuses in "
        "names become \"_\" in what fields give; a folder whose fields give nothing is left out, a name that "
        "gives nothing takes {stem}",
        "{stem}");
  flag("--keep-tree", o.keepTree,
       "with -r and -o, write each file into the folder below DIR that matches its folder below the folder "
       "argument");
  flag("-n,--dry-run", o.dryRun,
       "print \"SOURCE -> OUTPUT\" for every file and write nothing (pictures are still read: the names depend "
       "on them)");
  value("--target-size", given.targetSize, "SIZE",
        Joined(FormatNamesWhere(TakesTargetSize)) +
            ": the highest quality of the library's own scale whose file fits SIZE bytes (200K, 1.5M; K = 1024), "
            "in place of -q; a file that does not fit even at the lowest quality is written at it, with a "
            "warning. Names get no \"_Q<n>\". Not with --lossless");
  value("--target-quality", given.targetQuality, "D",
        Joined(FormatNamesWhere(TakesTargetSize)) +
            ": the lowest quality of the library's own scale whose file, decoded, lies within Butteraugli "
            "distance D of the picture (after resizing and edits; the 3-norm, over mid grey where there is "
            "alpha) in place of -q: 1 looks the same to most eyes, 2-3 is close; 0 < D <= 25. At most nine "
            "trial encodings. With --target-size the smaller file is written. Names get no \"_Q<n>\". Not "
            "with --lossless");
  value("--report", given.report, "FILE",
        "JSON Lines, one object per file in list order and one with the counts; \"-\" writes it to standard "
        "output and everything else to standard error");
  value("--watch", given.watch, "DIR",
        "convert every picture that appears in DIR (below it too with -r) once it is complete, until Ctrl-C; "
        "needs -o, takes no PATH; a journal in the destination (" + std::string(WatchJournal::kFileName) +
            ") makes a restart convert only what is new or changed; --report appends a line per file");
  value("--after", given.after, "move:DIR",
        "with --watch, move each source into DIR (an existing folder) once its output was written and read "
        "back; a name taken there gets \"_2\", \"_3\", ...; a source whose conversion failed stays");
  value("--preset", given.preset, "NAME",
        "the options of preset NAME in its place: options after it override its values (flags it sets stay "
        "set), and one that excludes a value of the preset drops it (--pad-ratio its --pad, --crop-ratio its "
        "--fill, --lossless-only the edits that need the pixels, -f its depth, quality and what the new format "
        "cannot take: to a raw export, the edits and the resize); see --list-presets");
  value("--save-preset", given.savePreset, "NAME",
        "save this command line's options (those of --preset included) as preset NAME; converts nothing when "
        "no PATH is given");
  line.listPresets = app.add_flag("--list-presets", given.listPresets, "list the presets' names, one a line");
  value("--show-preset", given.showPreset, "NAME", "print the options preset NAME stands for");
  value("--only", given.only, "EXTS",
        "take only sources of these extensions, e.g. heic,heif,avif (folders and files named directly)");
  // The file managers' menus (run from RunMenuCommand; listed here for --help).
  flag("--report-beside-outputs", given.reportBeside,
       "write the report (as --report) into the folder of the first output, named \"Rastello report DATE "
       "TIME.jsonl\"");
  flag("--install-menus", given.menus,
       "add entries for the window and each preset (built-in and the user's own) to the menus of Dolphin, "
       "Nautilus, Caja and Nemo; alone on the command line");
  flag("--uninstall-menus", given.menus, "remove exactly the files --install-menus wrote; alone on the command line");
  app.set_help_flag("-h,--help", kHelpSwitchText);
  line.version = app.add_flag("--version", given.version, "show the version");
  line.preset = app.get_option_no_throw("--preset");
  line.showPreset = app.get_option_no_throw("--show-preset");
  app.footer(std::string(
      "An existing file is never overwritten by the plain output name: the output is\n"
      "then named with \"_conv\" (see --existing). A file that the run wrote itself\n"
      "or reads as a source is never replaced either: the output then takes the\n"
      "first free name of \"_conv2\", \"_conv3\", ... A recursive walk leaves out the\n"
      "destination folder when it lies inside a folder argument.\n"
      "Ctrl-C lets the files in progress finish and begins no other; a second\n"
      "Ctrl-C ends the program at once, removing the half-written results.\n"
      "Exit status: 0 every file converted or skipped, 1 a file failed, no picture\n"
      "was found, the run was interrupted or the report could not be written, 2 a\n"
      "usage error, 130 ended by a second Ctrl-C.\n"
      "With --watch, a file is taken once its size and time stay unchanged for 2 s\n"
      "(at once when its writer closed it or it was moved in); Ctrl-C ends the\n"
      "watch after the file in progress, with status 0 unless a file failed or the\n"
      "watched folder went away (1).\n"
      "Presets are the files NAME.preset in the folder \"presets\" beside the\n"
      "settings file (") + kSettingsFolderText + "), shared with the\n"
      "window; a file named like a built-in preset takes its place.\n");
  return line;
}

// ---- reading the arguments ----

ParsedCommandLine UsageError(std::string message) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::UsageError;
  parsed.error = std::move(message);
  return parsed;
}

struct SplitArguments {
  ParsedCommandLine::Action action = ParsedCommandLine::Action::Convert;
  std::string error;
  std::vector<std::string> options;  // each option by its name, then its value
  std::vector<std::string> paths;
  std::vector<std::string> warnings;  // of the presets read
  std::string presetName;             // --show-preset's, as listed
  std::optional<Preset> shownPreset;
  std::vector<PrefsGroup> presetUnknown;  // of the last --preset
  std::string presetUsed;                 // the last --preset's name, as listed
  bool optimizeMax = false;               // --optimize max (or =max)
};

// "unknown preset 'x' (presets: a, b)"
std::string UnknownPreset(const std::string& name, const std::string& presetFolder) {
  return "unknown preset '" + name + "' (presets: " + Joined(PresetNames(presetFolder)) + ")";
}

// One option of the command line as Split() reads it.
struct GivenOption {
  const CLI::Option* option;
  std::string name;
  std::optional<std::string> value;
  bool fromPreset;
};

// The preset's options a later option replaces, by their long names: an
// edit the later one excludes (--pad and --pad-ratio, --fill and
// --crop-ratio, --lossless-only and the edits that need the pixels), and
// with -f to a raw export everything that works on the pixels.
std::vector<std::string_view> ReplacedByLater(std::string_view name, const std::optional<std::string>& value) {
  static constexpr std::string_view kNeedPixels[] = {
      "--trim",        "--trim-fuzz",      "--crop-ratio",     "--gravity",         "--fill",
      "--pad",         "--pad-ratio",      "--watermark",      "--watermark-gravity", "--watermark-size",
      "--watermark-opacity", "--watermark-margin", "--watermark-tile", "--sharpen", "--sharpen-amount",
      "--sharpen-radius", "--target-size"};
  static constexpr std::string_view kPictureOnly[] = {
      "--crop", "--rotate", "--flip", "--lossless-only", "--resize", "--upscale", "--tag-size", "--background",
      "--pages", "--dpi"};
  std::vector<std::string_view> out;
  if (name == "--pad") out = {"--pad-ratio"};
  if (name == "--pad-ratio") out = {"--pad"};
  if (name == "--fill") out = {"--crop-ratio"};
  if (name == "--crop-ratio") out = {"--fill"};
  if (name == "--existing") out = {"--skip-existing"};
  if (name == "--skip-existing") out = {"--existing"};
  if (name == "--resize" && value) {
    const std::optional<ResizeSpec> plan = ParseResizeSpec(*value);
    if (plan && plan->mode != ResizeMode::Fit) out = {"--fill"};
  }
  if (name == "--lossless-only") out.assign(std::begin(kNeedPixels), std::end(kNeedPixels));
  // The edits themselves, not the values that only tune them.
  static constexpr std::string_view kPixelEdits[] = {"--trim",      "--crop-ratio", "--fill",       "--pad",
                                                     "--pad-ratio", "--watermark",  "--sharpen",    "--target-size"};
  if (std::find(std::begin(kPixelEdits), std::end(kPixelEdits), name) != std::end(kPixelEdits))
    out.push_back("--lossless-only");
  if (name == "--format" && value) {
    const std::optional<OutputFormat> format = OutputFormatByName(*value);
    if (format && *format != OutputFormat::Jpeg) out.push_back("--lossless-only");
    if (format && FormatInfo(*format).options != EncoderOptions::TiffCompression) out.push_back("--tiff-compression");
    if (format && !IsImageFormat(*format)) {
      out.insert(out.end(), std::begin(kNeedPixels), std::end(kNeedPixels));
      out.insert(out.end(), std::begin(kPictureOnly), std::end(kPictureOnly));
      out.insert(out.end(), {"--bits", "--dither", "--palette", "--lossless"});
    }
  }
  return out;
}

// A preset's depth or quality that a later -f's format does not take (and
// the other way round) goes with the format it was for.
bool ReplacedByFormat(std::string_view name, const std::optional<std::string>& value, std::string_view earlierName,
                      const std::optional<std::string>& earlierValue) {
  if (name != "--format" || !value) return false;
  const std::optional<OutputFormat> format = OutputFormatByName(*value);
  if (!format) return false;
  if (earlierName == "--quality") return !FormatInfo(*format).takesQuality;
  if (earlierName != "--depth") return false;
  const std::optional<int> depth = earlierValue ? ParseInt(*earlierValue) : std::nullopt;
  return !depth || !IsDepthAllowed(*format, *depth);
}

// The arguments as this program reads them: "--name=value", "-xVALUE", or
// the value in the next argument whatever it looks like; no bundled short
// options, no abbreviations; "--" ends the options, "-" is a path; the
// first wrong argument is the one reported, and --help (-h; /? on Windows)
// or --version ends the reading. CLI11 then gets the options alone, in that
// plain form: it would take "-rn" as two options and split a path "[a,b]"
// at its comma.
// --preset NAME is replaced by the preset's options; --list-presets and
// --show-preset end the reading as --help does.
SplitArguments Split(const CommandLine& line, std::vector<std::string> args, const std::string& presetFolder) {
  SplitArguments split;
  std::vector<bool> fromPreset(args.size(), false);  // args[i] came from a --preset's expansion
  std::vector<GivenOption> given;
  auto fail = [&](std::string message) {
    split.action = ParsedCommandLine::Action::UsageError;
    split.error = std::move(message);
    return split;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      split.paths.insert(split.paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
#ifdef _WIN32
    if (arg == kWindowsHelpSwitch) {
      split.action = ParsedCommandLine::Action::Help;
      return split;
    }
#endif
    if (arg.size() < 2 || arg[0] != '-') {
      split.paths.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (arg.starts_with("--")) {
      if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
    }
    // "--optimize max": a flag with one optional word ("./max" names a file of that name).
    if (name == "--optimize") {
      if (value && *value != "max") return fail("--optimize takes no value but max, not '" + *value + "'");
      if (value || (i + 1 < args.size() && args[i + 1] == "max")) {
        split.optimizeMax = true;
        if (!value) ++i;
        value.reset();
      }
    }
    const CLI::Option* option = line.app->get_option_no_throw(name);
    const bool takesValue = option && option->get_expected_max() > 0;
    if (!option || (value && !takesValue)) {
      if (option && arg.starts_with("--")) return fail("option '" + name + "' takes no value");
      return fail("unknown option '" + arg + "'");
    }
    if (option == line.app->get_help_ptr()) {
      split.action = ParsedCommandLine::Action::Help;
      return split;
    }
    if (option == line.version) {
      split.action = ParsedCommandLine::Action::Version;
      return split;
    }
    if (option == line.listPresets) {
      split.action = ParsedCommandLine::Action::ListPresets;
      return split;
    }
    if (takesValue && !value) {
      if (i + 1 >= args.size()) return fail("option '" + arg + "' needs a value");
      value = args[++i];
    }
    if (option == line.preset || option == line.showPreset) {
      const std::optional<std::string> found = FindPresetName(presetFolder, *value);
      std::optional<Preset> preset = found ? LoadPreset(presetFolder, *found, &split.warnings) : std::nullopt;
      if (!preset) return fail(UnknownPreset(*value, presetFolder));
      if (option == line.showPreset) {
        split.action = ParsedCommandLine::Action::ShowPreset;
        split.presetName = *found;
        split.shownPreset = std::move(preset);
        return split;
      }
      split.presetUnknown = preset->unknown;
      split.presetUsed = *found;
      const std::vector<std::string> expansion = PresetArguments(*preset);
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, expansion.begin(), expansion.end());
      fromPreset.insert(fromPreset.begin() + static_cast<std::ptrdiff_t>(i) + 1, expansion.size(), true);
      continue;
    }
    // Between a preset and the options around it the later one wins: what
    // it excludes is dropped from the other side (a command line alone
    // that contradicts itself stays an error).
    const auto longName = [](const CLI::Option* o) {
      return o->get_lnames().empty() ? std::string() : "--" + o->get_lnames().front();
    };
    const std::vector<std::string_view> replaced = ReplacedByLater(longName(option), value);
    std::erase_if(given, [&](const GivenOption& earlier) {
      const std::string earlierName = longName(earlier.option);
      return earlier.fromPreset != fromPreset[i] &&
             (std::find(replaced.begin(), replaced.end(), earlierName) != replaced.end() ||
              ReplacedByFormat(longName(option), value, earlierName, earlier.value));
    });
    given.push_back({option, name, takesValue ? std::move(value) : std::nullopt, fromPreset[i]});
  }
  for (GivenOption& each : given) {
    split.options.push_back(each.name);
    if (each.value) split.options.push_back(std::move(*each.value));
  }
  return split;
}

// ---- options that are taken but change nothing ----

std::vector<std::string> OptionsThatDoNothing(const GivenValues& given, const CliOptions& o) {
  std::vector<std::string> warnings;
  const OutputFormatInfo& info = FormatInfo(o.job.format);
  const std::string format(info.shortName);
  const bool lossless = o.job.lossless && TakesLossless(o.job.format);
  const bool aimsAtSize = o.job.targetSize > 0;
  const bool aimsAtDistance = o.job.targetDistance > 0;
  if (given.quality) {
    if (aimsAtSize)
      warnings.push_back("-q does nothing with --target-size, which chooses the quality of each file");
    else if (aimsAtDistance)
      warnings.push_back("-q does nothing with --target-quality, which chooses the quality of each file");
    else if (lossless)
      warnings.push_back("-q does nothing with --lossless");
    else if (!info.takesQuality && o.job.tiffCompression != TiffCompression::Jpeg)
      warnings.push_back("-q does nothing for " + format + " (it applies to " + Joined(FormatNamesWhere(TakesQuality)) +
                         ")");
  }
  if (o.job.qualityTag && aimsAtSize)
    warnings.push_back("--tag-quality does nothing with --target-size: the names carry no quality");
  else if (o.job.qualityTag && aimsAtDistance)
    warnings.push_back("--tag-quality does nothing with --target-quality: the names carry no quality");
  using Flag = std::pair<bool, std::string_view>;
  for (const auto& [on, name] : {Flag{o.job.keepMetadata, "--keep-metadata"}, Flag{o.job.keepProfile, "--keep-profile"}})
    if (on && !info.carriesMetadata)
      warnings.push_back(std::string(name) + " does nothing for " + format + ", which carries no metadata (" +
                         Joined(FormatNamesWhere(CarriesMetadata), ", ", " and ") + " do)");
  if (!o.combinePath.empty() && given.dest)
    warnings.push_back("-o does nothing with --combine: the pages go into " + o.combinePath);
  if (o.keepTree && !o.recursive)
    warnings.push_back("--keep-tree does nothing without -r");
  else if (o.keepTree && o.job.saveToSource)
    warnings.push_back("--keep-tree does nothing without -o: outputs go next to their sources");
  const ResizeSpec& resize = o.job.resize;
  if (resize.mode == ResizeMode::Percent && resize.percent > 100 && !resize.upscale)
    warnings.push_back("--resize " + *given.resize + " enlarges nothing without --upscale");
  else if (resize.upscale && resize.mode == ResizeMode::Off)
    warnings.push_back("--upscale does nothing without --resize");
  const EditSpec& edits = o.job.edits;
  if (given.gravity && !edits.cropRatio.IsSet() && !edits.fill && !edits.pad && !edits.padRatio.IsSet())
    warnings.push_back("--gravity does nothing without --crop-ratio, --fill, --pad or --pad-ratio");
  if (given.trimFuzz && !edits.trim) warnings.push_back("--trim-fuzz does nothing without --trim");
  if ((given.watermarkGravity || given.watermarkSize || given.watermarkOpacity || given.watermarkMargin ||
       edits.watermarkTile) &&
      edits.watermark.empty())
    warnings.push_back("the --watermark-... options do nothing without --watermark");
  else if (given.watermarkGravity && edits.watermarkTile)
    warnings.push_back("--watermark-gravity does nothing with --watermark-tile");
  if ((given.sharpenAmount || given.sharpenRadius) && !edits.sharpen)
    warnings.push_back("--sharpen-amount and --sharpen-radius do nothing without --sharpen");
  // The raw exports copy the file's bytes: no page is chosen or drawn.
  for (const auto& [on, name] : {Flag{given.pages.has_value(), "--pages"}, Flag{given.dpi.has_value(), "--dpi"}})
    if (on && !IsImageFormat(o.job.format))
      warnings.push_back(std::string(name) + " does nothing for " + format + ", which copies the file's bytes");
  if (given.optimizeTime && !(o.job.smallerFiles && o.job.smallestFiles && info.optimizes))
    warnings.push_back("--optimize-time does nothing without --optimize max");
  return warnings;
}

// ---- checks, in the order that decides which message a command line gets ----

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(PathFromUtf8(path), ec);
}

// --watch and --after, once -o is known; the problem's message, if any.
std::optional<std::string> CheckWatch(const GivenValues& given, CliOptions& o) {
  const std::string& folder = *given.watch;
  if (!IsFolder(folder)) return "watch folder '" + folder + "' does not exist";
  if (!o.paths.empty()) return "--watch takes no PATH (the watched folder is its own)";
  if (o.job.saveToSource) return "--watch needs -o DIR: outputs beside the sources would be watched too";
  if (o.dryRun) return "--watch writes every file it sees: --dry-run does not apply";
  if (DestinationFolder(o.job.destination).Holds(folder) && DestinationFolder(folder).Holds(o.job.destination))
    return "the destination must not be the watched folder";
  o.watchFolder = folder;
  if (given.after) {
    if (!given.after->starts_with("move:")) return "after must be move:DIR, not '" + *given.after + "'";
    const std::string to = given.after->substr(5);
    if (!IsFolder(to)) return "folder '" + to + "' of --after does not exist";
    if (DestinationFolder(to).Holds(folder) && DestinationFolder(folder).Holds(to))
      return "--after must not move the sources into the watched folder itself";
    o.afterMoveTo = to;
  }
  return std::nullopt;
}

// The edits' values, and the combinations that cannot be meant.
ParsedCommandLine CheckEdits(const GivenValues& given, ParsedCommandLine parsed) {
  EditSpec& edits = parsed.options.job.edits;
  const bool anyGiven = given.crop || given.cropRatio || given.gravity || given.trimFuzz || given.pad ||
                        given.padRatio || given.rotate || given.flip || edits.trim || edits.fill || given.watermark ||
                        given.watermarkGravity || given.watermarkSize || given.watermarkOpacity ||
                        given.watermarkMargin || given.sharpenAmount || given.sharpenRadius || edits.watermarkTile ||
                        edits.sharpen;
  if (anyGiven && !IsImageFormat(parsed.options.job.format))
    return UsageError("the edits (--crop, --trim, --pad, --rotate, ...) apply to picture formats only");
  if (given.crop) {
    const std::optional<CropBox> box = ParseCropBox(*given.crop);
    if (!box)
      return UsageError("crop must be WxH+X+Y in pixels or percentages (50%x50%+25%+25%), sides from 1 to " +
                        std::to_string(kMaxImageSide) + ", not '" + *given.crop + "'");
    edits.crop = *box;
  }
  const auto ratio = [](const std::string& option, const std::string& text) {
    return UsageError(option + " must be A:B with whole numbers from 1 to " + std::to_string(kMaxImageSide) +
                      " (1:1, 16:9), not '" + text + "'");
  };
  if (given.cropRatio) {
    const std::optional<AspectRatio> r = ParseAspectRatio(*given.cropRatio);
    if (!r) return ratio("--crop-ratio", *given.cropRatio);
    edits.cropRatio = *r;
  }
  if (given.padRatio) {
    const std::optional<AspectRatio> r = ParseAspectRatio(*given.padRatio);
    if (!r) return ratio("--pad-ratio", *given.padRatio);
    edits.padRatio = *r;
  }
  if (given.gravity) {
    const std::optional<Gravity> g = ParseGravity(*given.gravity);
    if (!g) return UsageError("gravity must be " + Joined(GravityNames(), ", ", " or ") + ", not '" + *given.gravity + "'");
    edits.gravity = *g;
  }
  if (given.trimFuzz) {
    const std::optional<int> fuzz = ParseInt(*given.trimFuzz);
    if (!fuzz || *fuzz < 0 || *fuzz > 255)
      return UsageError("trim fuzz must be a whole number from 0 to 255, not '" + *given.trimFuzz + "'");
    edits.trimFuzz = *fuzz;
  }
  if (given.pad) {
    const std::optional<std::pair<int, int>> size = ParsePadSize(*given.pad);
    if (!size)
      return UsageError("pad must be WxH (sides 1 to " + std::to_string(kMaxImageSide) + "), not '" + *given.pad + "'");
    edits.pad = *size;
  }
  if (given.rotate) {
    const std::optional<int> turn = ParseRotation(*given.rotate);
    if (!turn) return UsageError("rotate must be 90, 180 or 270, not '" + *given.rotate + "'");
    edits.rotate = *turn;
  }
  if (given.flip) {
    const std::optional<Flip> flip = ParseFlip(*given.flip);
    if (!flip) return UsageError("flip must be horizontal or vertical, not '" + *given.flip + "'");
    edits.flip = *flip;
  }
  if (given.watermark) {
    if (given.watermark->empty()) return UsageError("--watermark needs a file name");
    edits.watermark = *given.watermark;
  }
  if (given.watermarkGravity) {
    const std::optional<Gravity> g = ParseGravity(*given.watermarkGravity);
    if (!g || !PlacesWatermark(*g))
      return UsageError("watermark gravity must be centre, a compass name (north, south-east, ...), not '" +
                        *given.watermarkGravity + "'");
    edits.watermarkGravity = *g;
  }
  if (given.watermarkSize) {
    const std::optional<double> size = ParseWatermarkSize(*given.watermarkSize);
    if (!size) return UsageError("watermark size must be a percentage above 0 up to 100% (15%), not '" +
                                 *given.watermarkSize + "'");
    edits.watermarkSize = *size;
  }
  if (given.watermarkOpacity) {
    const std::optional<int> opacity = ParseInt(*given.watermarkOpacity);
    if (!opacity || *opacity < 0 || *opacity > 100)
      return UsageError("watermark opacity must be a whole number from 0 to 100, not '" + *given.watermarkOpacity + "'");
    edits.watermarkOpacity = *opacity;
  }
  if (given.watermarkMargin) {
    const std::optional<int> margin = ParseInt(*given.watermarkMargin);
    if (!margin || *margin < 0 || *margin > kMaxImageSide)
      return UsageError("watermark margin must be a whole number of pixels from 0 to " + std::to_string(kMaxImageSide) +
                        ", not '" + *given.watermarkMargin + "'");
    edits.watermarkMargin = *margin;
  }
  if (given.sharpenAmount) {
    const std::optional<double> amount = ParseSharpenAmount(*given.sharpenAmount);
    if (!amount) return UsageError("sharpen amount must be a number above 0 up to 5, not '" + *given.sharpenAmount + "'");
    edits.sharpenAmount = *amount;
  }
  if (given.sharpenRadius) {
    const std::optional<double> radius = ParseSharpenRadius(*given.sharpenRadius);
    if (!radius) return UsageError("sharpen radius must be a number of pixels from 0.2 to 10, not '" +
                                   *given.sharpenRadius + "'");
    edits.sharpenRadius = *radius;
  }
  if (edits.fill && parsed.options.job.resize.mode != ResizeMode::Fit)
    return UsageError("--fill needs --resize WxH with both sides");
  if (edits.fill && edits.cropRatio.IsSet())
    return UsageError("--fill takes its ratio from --resize: leave out --crop-ratio");
  if (edits.pad && edits.padRatio.IsSet()) return UsageError("give --pad or --pad-ratio, not both");
  return parsed;
}

ParsedCommandLine CheckValues(const GivenValues& given, ParsedCommandLine parsed) {
  CliOptions& o = parsed.options;
  if (given.format) {
    const std::optional<OutputFormat> f = OutputFormatByName(*given.format);
    if (!f) {
      std::vector<std::string> names;
      for (const OutputFormatInfo& info : OutputFormats()) names.emplace_back(info.shortName);
      return UsageError("unknown format '" + *given.format + "' (formats: " + Joined(names) + ")");
    }
    o.job.format = *f;
  }
  if (given.combine) {
    if (!given.format) o.job.format = OutputFormat::Tiff;
    if (o.job.format != OutputFormat::Tiff) return UsageError("--combine writes a tiff file: give -f tiff or leave -f out");
    std::error_code ec;
    const std::filesystem::path file = PathFromUtf8(*given.combine);
    if (given.combine->empty() || file.filename().empty()) return UsageError("--combine needs a file name");
    if (std::filesystem::is_directory(file, ec)) return UsageError("--combine '" + *given.combine + "' is a folder");
    const std::filesystem::path folder = file.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
      return UsageError("the folder of --combine '" + *given.combine + "' does not exist");
    o.combinePath = *given.combine;
  }
  const OutputFormatInfo& info = FormatInfo(o.job.format);
  o.job.quality = kDefaultQuality;
  if (given.quality) {
    const std::optional<int> q = ParseInt(*given.quality);
    if (!q || *q < kLowestQuality || *q > kHighestQuality)
      return UsageError("quality must be a whole number from " + std::to_string(kLowestQuality) + " to " +
                        std::to_string(kHighestQuality) + ", not '" + *given.quality + "'");
    o.job.quality = *q;
    // A quality asked for means new pixels, also from a JPEG into JPEG XL.
    if (!o.job.lossless) o.job.jpegAsJxl = false;
  }
  o.job.depth = info.defaultDepth;
  if (given.depth) {
    if (info.allowedDepths == 0) return UsageError("format " + std::string(info.shortName) + " takes no depth");
    const std::optional<int> d = ParseInt(*given.depth);
    if (!d || !IsDepthAllowed(o.job.format, *d))
      return UsageError("depth '" + *given.depth + "' is not allowed for " + std::string(info.shortName) +
                        " (allowed: " + AllowedDepths(o.job.format) + ")");
    o.job.depth = *d;
  }
  if (o.job.dither && !IsDitherAvailable(o.job.format, o.job.depth))
    return UsageError("--dither applies only to " + WhereItApplies(IsDitherAvailable));
  if (given.tiffCompression) {
    const auto named = std::find_if(std::begin(kTiffCompressionNames), std::end(kTiffCompressionNames),
                                    [&](const auto& n) { return n.first == *given.tiffCompression; });
    if (named == std::end(kTiffCompressionNames))
      return UsageError("tiff-compression must be none, lzw, deflate or jpeg, not '" + *given.tiffCompression + "'");
    if (info.options != EncoderOptions::TiffCompression)
      return UsageError("--tiff-compression applies only to tiff");
    o.job.tiffCompression = named->second;
  }
  if (given.subsampling) {
    const auto named = std::find_if(std::begin(kSubsamplingNames), std::end(kSubsamplingNames),
                                    [&](const auto& n) { return n.first == *given.subsampling; });
    if (named == std::end(kSubsamplingNames))
      return UsageError("subsampling must be 444, 422, 420 or auto, not '" + *given.subsampling + "'");
    o.job.subsampling = named->second;
  }
  if ((given.subsampling || o.job.progressive) && o.job.format != OutputFormat::Jpeg)
    return UsageError(std::string(o.job.progressive ? "--progressive" : "--subsampling") + " applies only to jpeg");
  if (given.optimizeTime) {
    const std::optional<int> seconds = ParseInt(*given.optimizeTime);
    if (!seconds || *seconds < 0)
      return UsageError("optimize-time must be a whole number of seconds, 0 or more, not '" + *given.optimizeTime +
                        "'");
    o.job.optimizeSeconds = *seconds;
  }
  if (given.bits) {
    if (!IsImageFormat(o.job.format)) return UsageError("--bits applies to picture formats only");
    if (*given.bits == "source") {
      o.job.bits = 0;
    } else if (*given.bits == "8") {
      o.job.bits = 8;
    } else if (*given.bits == "16") {
      if (!KeepsSixteenBits(o.job.format))
        return UsageError("--bits 16 applies only to " + Joined(FormatNamesWhere(KeepsSixteenBits), ", ", " and ") +
                          "; " + std::string(info.shortName) + " keeps 8 bits a channel");
      if (info.takesDither && o.job.depth <= 8)
        return UsageError("--bits 16 needs depth 24 or 32, not the palette depth " + std::to_string(o.job.depth));
      if (o.job.tiffCompression == TiffCompression::Jpeg && info.options == EncoderOptions::TiffCompression)
        return UsageError("--bits 16 cannot go with --tiff-compression jpeg, which keeps 8 bits a channel");
      o.job.bits = 16;
    } else {
      return UsageError("bits must be source, 8 or 16, not '" + *given.bits + "'");
    }
  }
  if (given.resize) {
    const bool upscale = o.job.resize.upscale;
    const std::optional<ResizeSpec> plan = ParseResizeSpec(*given.resize);
    if (!plan)
      return UsageError("resize must be WxH, W, xH or N% (sides 1 to " + std::to_string(kMaxImageSide) +
                        "), not '" + *given.resize + "'");
    o.job.resize = *plan;
    o.job.resize.upscale = upscale;
  }
  if (!IsImageFormat(o.job.format) && (given.resize || o.job.sizeTag || given.background))
    return UsageError("--resize, --tag-size and --background apply to picture formats only");
  if (given.background) {
    const std::optional<std::int32_t> colour = ParseColour(*given.background);
    if (!colour) return UsageError("background must be " + ColourChoices() + ", not '" + *given.background + "'");
    o.job.background = *colour;
  }
  parsed = CheckEdits(given, std::move(parsed));
  if (parsed.action == ParsedCommandLine::Action::UsageError) return parsed;
  if (given.targetSize) {
    if (!TakesTargetSize(o.job.format))
      return UsageError("--target-size applies only to " +
                        Joined(FormatNamesWhere(TakesTargetSize)));
    if (o.job.lossless && TakesLossless(o.job.format))
      return UsageError("--target-size needs lossy compression: leave out --lossless");
    const std::optional<std::int64_t> bytes = ParseFileSize(*given.targetSize);
    if (!bytes)
      return UsageError("target size must be a number of bytes, K or M (200K, 1.5M), not '" + *given.targetSize + "'");
    o.job.targetSize = *bytes;
  }
  if (o.job.losslessOnly)
    if (const std::string needs = OptionsNeedingPixels(o.job); !needs.empty())
      return UsageError("--lossless-only takes only --crop, --rotate and --flip into a JPEG, not " + needs);
  if (given.targetQuality) {
    if (!TakesTargetSize(o.job.format))
      return UsageError("--target-quality applies only to " + Joined(FormatNamesWhere(TakesTargetSize)));
    if (o.job.lossless && TakesLossless(o.job.format))
      return UsageError("--target-quality needs lossy compression: leave out --lossless");
    const std::optional<double> distance = ParseVisualDistance(*given.targetQuality);
    if (!distance)
      return UsageError("target quality must be a Butteraugli distance above 0 and at most " +
                        VisualDistanceText(kMaxVisualDistance) + " (1, 0.8, 2.5), not '" + *given.targetQuality + "'");
    o.job.targetDistance = *distance;
  }
  if (given.report) {
    if (given.report->empty()) return UsageError("the report needs a file name, or '-' for standard output");
    o.reportPath = *given.report;
  }
  if (o.job.lossless && !TakesLossless(o.job.format))
    return UsageError("--lossless applies only to " +
                      Joined(FormatNamesWhere(TakesLossless)));
  if (given.palette) {
    const std::optional<PaletteMethod> method = PaletteMethodByName(*given.palette);
    if (!method)
      return UsageError("palette must be " + Joined(kPaletteNames, ", ", " or ") + ", not '" + *given.palette +
                        "'");
    if (!TakesPalette(o.job.format, o.job.depth))
      return UsageError("--palette applies only to " + WhereItApplies(TakesPalette));
    o.job.palette = *method;
  }
  if (given.jobs) {
    const std::optional<int> j = ParseInt(*given.jobs);
    if (!j || *j < 1) return UsageError("jobs must be a whole number of at least 1, not '" + *given.jobs + "'");
    o.workers = *j;
  }
  if (given.memory) {
    const std::optional<std::uint64_t> bytes = ParseMemorySize(*given.memory);
    if (!bytes) return UsageError("memory must be a size such as 512M or 6G, not '" + *given.memory + "'");
    if (*bytes < kLowestMemory)
      return UsageError("memory must be at least 1M (a size such as 512M or 6G), not '" + *given.memory + "'");
    o.memoryBudget = *bytes;
  }
  if (given.maxPixels) {
    const std::optional<std::int64_t> n = ParsePixelCount(*given.maxPixels);
    if (!n)
      return UsageError("max-pixels must be a whole number of at least 1, optionally with K, M or G, not '" +
                        *given.maxPixels + "'");
    o.job.maxPixels = *n;
  }
  if (given.pages) {
    const std::optional<PageSelection> pages = ParsePageSelection(*given.pages);
    if (!pages)
      return UsageError("pages must be all, N, N-M, N- or a list of these joined by commas (pages counted from 1), "
                        "not '" + *given.pages + "'");
    o.job.pages = *pages;
  }
  if (given.dpi) {
    const std::optional<int> dpi = ParseInt(*given.dpi);
    if (!dpi || *dpi < 1 || *dpi > kMaxDpi)
      return UsageError("dpi must be a whole number from 1 to " + std::to_string(kMaxDpi) + ", not '" + *given.dpi + "'");
    o.job.dpi = *dpi;
  }
  if (const std::optional<std::string>& dest = given.dest) {
    std::error_code ec;
    const std::filesystem::path folder = PathFromUtf8(*dest);
    if (!dest->empty() && std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec))
      return UsageError("destination '" + *dest + "' is not a folder");
    if (dest->empty() || !std::filesystem::is_directory(folder, ec))
      return UsageError("destination folder '" + *dest + "' does not exist");
    o.job.destination = dest->ends_with('/') || dest->ends_with(kNativeSeparator) ? *dest : *dest + kNativeSeparator;
    o.job.saveToSource = false;
  } else {
    o.job.saveToSource = true;
  }
  if (given.existing) {
    const auto named = std::find_if(std::begin(kExistingPolicies), std::end(kExistingPolicies),
                                    [&](const NamedPolicy& p) { return p.name == *given.existing; });
    if (named == std::end(kExistingPolicies))
      return UsageError("existing must be " + Joined(ExistingPolicyNames(), ", ", " or ") + ", not '" +
                        *given.existing + "'");
    if (o.job.skipExisting && named->policy != ExistingPolicy::Skip)
      return UsageError("--skip-existing contradicts --existing " + *given.existing);
    o.job.existing = named->policy;
  }
  if (given.name) {
    std::string error;
    if (!NameTemplate::Parse(*given.name, &error)) return UsageError("--name '" + *given.name + "': " + error);
    o.job.nameTemplate = *given.name;
  }
  o.job = ApplyExistingPolicy(o.job);
  if (given.only) {
    for (std::string type : SplitList(*given.only)) {
      if (!IsAcceptedExtension(type, FolderExtensions()))
        return UsageError("--only takes picture extensions (heic,heif,avif), not '" + type + "'");
      if (std::find(o.sourceTypes.begin(), o.sourceTypes.end(), type) == o.sourceTypes.end())
        o.sourceTypes.push_back(std::move(type));
    }
    if (o.sourceTypes.empty()) return UsageError("--only needs at least one extension");
  }
  if (given.savePreset) {
    if (const std::string problem = PresetNameProblem(*given.savePreset); !problem.empty())
      return UsageError("cannot save preset '" + *given.savePreset + "': " + problem);
    o.savePreset = *given.savePreset;
  }
  if (given.after && !given.watch) return UsageError("--after applies only with --watch");
  if (given.watch) {
    if (std::optional<std::string> problem = CheckWatch(given, o)) return UsageError(std::move(*problem));
  } else if (o.paths.empty() && o.savePreset.empty()) {
    return UsageError("no files or folders given");
  }
  if (given.reportBeside) {
    if (given.report) return UsageError("--report-beside-outputs and --report name two reports: give one");
    o.reportPath = ReportBesideOutputs(o);
  }
  parsed.warnings = OptionsThatDoNothing(given, o);
  return parsed;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  return ParseCommandLine(args, PresetFolder());
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& presetFolder) {
  GivenValues given;
  ParsedCommandLine parsed;
  const CommandLine line = DeclareOptions(given, parsed.options);
  SplitArguments split = Split(line, args, presetFolder);
  if (split.action != ParsedCommandLine::Action::Convert) {
    parsed.action = split.action;
    parsed.error = std::move(split.error);
    parsed.warnings = std::move(split.warnings);
    if (split.action == ParsedCommandLine::Action::ListPresets) parsed.presetNames = PresetNames(presetFolder);
    if (split.shownPreset) parsed.presetLine = QuotedArguments(PresetArguments(*split.shownPreset));
    return parsed;
  }
  // CLI11 reads its arguments from the back.
  std::vector<std::string> reversed(split.options.rbegin(), split.options.rend());
  try {
    line.app->parse(reversed);
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());  // not reached: Split() passes only what the declarations take
  }
  if (line.progress->count() > 0)
    parsed.options.progress = given.progress ? ProgressMode::On : ProgressMode::Off;
  parsed.options.paths = std::move(split.paths);
  parsed.options.presetUnknown = std::move(split.presetUnknown);
  parsed.options.job.presetName = std::move(split.presetUsed);
  parsed.options.job.smallestFiles = split.optimizeMax;
  parsed = CheckValues(given, std::move(parsed));
  parsed.warnings.insert(parsed.warnings.begin(), split.warnings.begin(), split.warnings.end());
  return parsed;
}

std::string UsageText() {
  GivenValues given;
  CliOptions options;
  return DeclareOptions(given, options).app->help();
}

std::string VersionText() { return std::string(kProgramName) + " " + std::string(kVersion) + "\n"; }

}  // namespace rastello::cli
