#include "cli/cli.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <ostream>
#include <sstream>

#include "convert/batch.h"
#include "convert/folder_order.h"
#include "convert/memory_budget.h"
#include "formats/formats.h"
#include "convert/target_size.h"
#include "core/codec_threads.h"
#include "core/failure.h"
#include "core/safe_output.h"
#include "core/native_path.h"
#include "readers/load_picture.h"

namespace rastello::cli {
namespace {

// Kept in step with the project's version in CMakeLists.txt.
constexpr std::string_view kVersion = RASTELLO_VERSION;
constexpr std::string_view kProgram = "rastello-convert";
// More threads than this buy nothing for converting files.
constexpr int kMaxWorkers = 256;

enum class Option {
  Format,
  Quality,
  Depth,
  Dither,
  Lossless,
  Palette,
  Dest,
  TagQuality,
  TagDepth,
  TagDither,
  Recursive,
  Optimize,
  Jobs,
  Memory,
  MaxPixels,
  Progress,
  NoProgress,
  NoAutoOrient,
  KeepProfile,
  KeepMetadata,
  Resize,
  Upscale,
  TagSize,
  Background,
  SkipExisting,
  KeepTree,
  DryRun,
  Report,
  TargetSize,
  Help,
  Version
};

struct OptionName {
  std::string_view shortName;  // "-f", or empty
  std::string_view longName;   // "--format"
  Option option;
  bool takesValue;
};

constexpr OptionName kOptions[] = {
    {"-f", "--format", Option::Format, true},
    {"-q", "--quality", Option::Quality, true},
    {"-d", "--depth", Option::Depth, true},
    {"", "--dither", Option::Dither, false},
    {"", "--lossless", Option::Lossless, false},
    {"", "--palette", Option::Palette, true},
    {"-o", "--dest", Option::Dest, true},
    {"", "--tag-quality", Option::TagQuality, false},
    {"", "--tag-depth", Option::TagDepth, false},
    {"", "--tag-dither", Option::TagDither, false},
    {"-r", "--recursive", Option::Recursive, false},
    {"", "--optimize", Option::Optimize, false},
    {"-j", "--jobs", Option::Jobs, true},
    {"", "--memory", Option::Memory, true},
    {"", "--max-pixels", Option::MaxPixels, true},
    {"", "--progress", Option::Progress, false},
    {"", "--no-progress", Option::NoProgress, false},
    {"", "--no-auto-orient", Option::NoAutoOrient, false},
    {"", "--keep-profile", Option::KeepProfile, false},
    {"", "--keep-metadata", Option::KeepMetadata, false},
    {"", "--resize", Option::Resize, true},
    {"", "--upscale", Option::Upscale, false},
    {"", "--tag-size", Option::TagSize, false},
    {"", "--background", Option::Background, true},
    {"", "--skip-existing", Option::SkipExisting, false},
    {"", "--keep-tree", Option::KeepTree, false},
    {"-n", "--dry-run", Option::DryRun, false},
    {"", "--report", Option::Report, true},
    {"", "--target-size", Option::TargetSize, true},
    {"", "--help", Option::Help, false},
    {"", "--version", Option::Version, false},
};

const OptionName* FindOption(std::string_view name) {
  for (const OptionName& o : kOptions)
    if (name == o.longName || (!o.shortName.empty() && name == o.shortName)) return &o;
  return nullptr;
}

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "#rrggbb" or one of the named colours, as Rgb().
std::optional<std::int32_t> ParseColour(std::string_view text) {
  if (text == "white") return Rgb(255, 255, 255);
  if (text == "black") return Rgb(0, 0, 0);
  if (text == "grey" || text == "gray") return Rgb(128, 128, 128);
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

std::string FormatNames() {
  std::string names;
  for (const OutputFormatInfo& info : OutputFormats()) {
    if (!names.empty()) names += ", ";
    names += info.shortName;
  }
  return names;
}

// The -f names of the formats that take an option, for messages.
std::string FormatNamesWhere(bool (*takes)(OutputFormat)) {
  std::string names;
  for (const OutputFormatInfo& info : OutputFormats()) {
    if (!takes(info.format)) continue;
    if (!names.empty()) names += ", ";
    names += info.shortName;
  }
  return names;
}

std::string AllowedDepths(OutputFormat format) {
  std::string depths;
  for (int depth : kDepthChoices) {
    if (!IsDepthAllowed(format, depth)) continue;
    if (!depths.empty()) depths += ", ";
    depths += std::to_string(depth);
  }
  return depths;
}

ParsedCommandLine UsageError(std::string message) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::UsageError;
  parsed.error = std::move(message);
  return parsed;
}

// The folder's files in the window's order (by name, numbers as numbers);
// sub-folders (not symbolic links to folders, which could loop) when
// recursive. `relative` is the folder's path below the folder argument.
void AddFolder(const std::filesystem::path& folder, bool recursive, const std::string& relative,
               std::vector<std::string>& sources, std::vector<std::string>* subFolders) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return NaturalNameLess(Utf8FromPath(a.filename()), Utf8FromPath(b.filename()));
  });
  for (const std::filesystem::path& entry : entries) {
    std::error_code statusError;
    const auto status = std::filesystem::status(entry, statusError);
    if (std::filesystem::is_directory(status)) {
      if (recursive && !std::filesystem::is_symlink(std::filesystem::symlink_status(entry, statusError)))
        AddFolder(entry, recursive, relative + Utf8FromPath(entry.filename()) + "/", sources, subFolders);
    } else if (std::filesystem::is_regular_file(status) &&
               IsAcceptedExtension(PictureExtension(Utf8FromPath(entry.filename())), FolderExtensions())) {
      sources.push_back(Utf8FromPath(entry));
      if (subFolders) subFolders->push_back(relative);
    }
  }
}

// Rows finish in any order; their lines are written in list order.
class InListOrder {
 public:
  explicit InListOrder(std::ostream& out) : out_(out) {}
  void Add(std::int64_t row, std::string line) {
    const auto index = static_cast<std::size_t>(row);
    if (index >= waiting_.size()) waiting_.resize(index + 1);
    waiting_[index] = std::move(line);
    for (; next_ < waiting_.size() && waiting_[next_]; ++next_) {
      out_ << *waiting_[next_];
      waiting_[next_].reset();
    }
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::vector<std::optional<std::string>> waiting_;
  std::size_t next_ = 0;
};

// Text as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
      ++i;
    } else if (c < 0x80) {
      json += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed sequence starting here, or 0.
      std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      for (std::size_t k = 1; k < length; ++k)
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
      if (length == 3) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) length = 0;  // overlong, surrogate
      } else if (length == 4) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) length = 0;  // overlong, beyond U+10FFFF
      }
      if (length == 0) {
        json += "\xEF\xBF\xBD";
        ++i;
      } else {
        json.append(text.substr(i, length));
        i += length;
      }
    }
  }
  json += '"';
  return json;
}

std::string_view ReportOutcome(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Converted: return "converted";
    case JobOutcome::LoadFailed: return "load_failed";
    case JobOutcome::SaveFailed: return "save_failed";
    case JobOutcome::Skipped: return "skipped";
  }
  return "unknown";
}

std::string Milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

std::string ReportLine(const std::string& source, const RowResult& result) {
  return "{\"source\":" + JsonString(source) + ",\"output\":" + JsonString(result.outputPath) +
         ",\"outcome\":\"" + std::string(ReportOutcome(result.outcome)) + "\",\"reason\":" +
         JsonString(result.outcome == JobOutcome::Converted ? std::string() : result.reason) +
         ",\"width\":" + std::to_string(result.width) + ",\"height\":" + std::to_string(result.height) +
         ",\"milliseconds\":" + Milliseconds(result.milliseconds) + "}\n";
}

// The progress bar and the failure lines share stderr.
class Reporter {
 public:
  Reporter(std::ostream& err, bool showProgress, std::int64_t total)
      : err_(err), showProgress_(showProgress && total > 0), total_(total) {}

  void RowFinished(const std::string& source, const RowResult& result) {
    std::lock_guard lock(lock_);
    ++finished_;
    if (!result.warning.empty()) {
      ClearBar();
      err_ << source << ": warning: " << result.warning << '\n';
    }
    if (result.outcome != JobOutcome::Converted && result.outcome != JobOutcome::Skipped) {
      ClearBar();
      if (result.outcome == JobOutcome::LoadFailed)
        err_ << source << ": cannot read: " << result.reason << '\n';
      else
        err_ << source << ": cannot write " << result.outputPath << ": " << result.reason << '\n';
    }
    DrawBar();
  }

  // Rows waiting for memory; called with the gate's lock held, never with ours.
  void Waiting(std::int64_t waiting) {
    std::lock_guard lock(lock_);
    waiting_ = waiting;
    DrawBar();
  }

  void Done() {
    std::lock_guard lock(lock_);
    ClearBar();
  }

 private:
  static constexpr int kBarWidth = 30;

  void DrawBar() {
    if (!showProgress_) return;
    const int filled = static_cast<int>(finished_ * kBarWidth / total_);
    std::string next(1, '[');
    next.append(static_cast<std::size_t>(filled), '#');
    next.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    next += "] " + std::to_string(finished_) + '/' + std::to_string(total_);
    if (waiting_ > 0) next += ", " + std::to_string(waiting_) + " waiting for memory";
    // Blanks cover the rest of a longer line drawn before.
    const std::size_t shown = next.size();
    if (bar_.size() > next.size()) next.append(bar_.size() - next.size(), ' ');
    err_ << '\r' << next << std::flush;
    next.resize(shown);
    bar_ = std::move(next);
  }

  void ClearBar() {
    if (!showProgress_ || bar_.empty()) return;
    err_ << '\r' << std::string(bar_.size(), ' ') << '\r';
    bar_.clear();
  }

  std::ostream& err_;
  const bool showProgress_;
  const std::int64_t total_;
  std::int64_t finished_ = 0;
  std::int64_t waiting_ = 0;
  std::string bar_;
  std::mutex lock_;  // rows finish and rows wait on different threads
};

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  CliOptions& o = parsed.options;
  std::optional<std::string> format, quality, depth, dest, jobs, memory, resize, background, report, targetSize,
      palette, maxPixels;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      o.paths.insert(o.paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      o.paths.push_back(arg);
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
    const OptionName* option = FindOption(name);
    if (!option || (value && !option->takesValue)) {
      if (option && arg.starts_with("--")) return UsageError("option '" + name + "' takes no value");
      return UsageError("unknown option '" + arg + "'");
    }
    if (option->takesValue && !value) {
      if (i + 1 >= args.size()) return UsageError("option '" + arg + "' needs a value");
      value = args[++i];
    }
    switch (option->option) {
      case Option::Format: format = value; break;
      case Option::Quality: quality = value; break;
      case Option::Depth: depth = value; break;
      case Option::Dither: o.job.dither = true; break;
      case Option::Lossless: o.job.lossless = true; break;
      case Option::Palette: palette = value; break;
      case Option::Dest: dest = value; break;
      case Option::TagQuality: o.job.qualityTag = true; break;
      case Option::TagDepth: o.job.depthTag = true; break;
      case Option::TagDither: o.job.ditherTag = true; break;
      case Option::Recursive: o.recursive = true; break;
      case Option::Optimize: o.job.smallerFiles = true; break;
      case Option::Jobs: jobs = value; break;
      case Option::Memory: memory = value; break;
      case Option::MaxPixels: maxPixels = value; break;
      case Option::Progress: o.progress = ProgressMode::On; break;
      case Option::NoProgress: o.progress = ProgressMode::Off; break;
      case Option::NoAutoOrient: o.job.autoOrient = false; break;
      case Option::KeepProfile: o.job.keepProfile = true; break;
      case Option::KeepMetadata: o.job.keepMetadata = true; break;
      case Option::Resize: resize = value; break;
      case Option::Upscale: o.job.resize.upscale = true; break;
      case Option::TagSize: o.job.sizeTag = true; break;
      case Option::Background: background = value; break;
      case Option::SkipExisting: o.job.skipExisting = true; break;
      case Option::KeepTree: o.keepTree = true; break;
      case Option::DryRun: o.dryRun = true; break;
      case Option::Report: report = value; break;
      case Option::TargetSize: targetSize = value; break;
      case Option::Help: parsed.action = ParsedCommandLine::Action::Help; return parsed;
      case Option::Version: parsed.action = ParsedCommandLine::Action::Version; return parsed;
    }
  }

  if (format) {
    const std::optional<OutputFormat> f = OutputFormatByName(*format);
    if (!f) return UsageError("unknown format '" + *format + "' (formats: " + FormatNames() + ")");
    o.job.format = *f;
  }
  const OutputFormatInfo& info = FormatInfo(o.job.format);
  if (quality) {
    const std::optional<int> q = ParseInt(*quality);
    if (!q || *q < 0 || *q > 10)
      return UsageError("quality must be a whole number from 0 to 10, not '" + *quality + "'");
    o.job.quality = *q;
  }
  o.job.depth = info.defaultDepth;
  if (depth) {
    if (info.allowedDepths == 0) return UsageError("format " + std::string(info.shortName) + " takes no depth");
    const std::optional<int> d = ParseInt(*depth);
    if (!d || !IsDepthAllowed(o.job.format, *d))
      return UsageError("depth '" + *depth + "' is not allowed for " + std::string(info.shortName) +
                        " (allowed: " + AllowedDepths(o.job.format) + ")");
    o.job.depth = *d;
  }
  if (o.job.dither && !IsDitherAvailable(o.job.format, o.job.depth))
    return UsageError("--dither applies only to bmp and png at depth 1, 4 or 8");
  const bool picture = IsImageFormat(o.job.format);
  if (resize) {
    const bool upscale = o.job.resize.upscale;
    const std::optional<ResizeSpec> spec = ParseResizeSpec(*resize);
    if (!spec)
      return UsageError("resize must be WxH, W, xH or N% (sides 1 to 32767), not '" + *resize + "'");
    o.job.resize = *spec;
    o.job.resize.upscale = upscale;
  }
  if (!picture && (resize || o.job.sizeTag || background))
    return UsageError("--resize, --tag-size and --background apply to picture formats only");
  if (background) {
    const std::optional<std::int32_t> colour = ParseColour(*background);
    if (!colour) return UsageError("background must be #rrggbb, white, black or grey, not '" + *background + "'");
    o.job.background = *colour;
  }
  if (targetSize) {
    if (!TakesTargetSize(o.job.format))
      return UsageError("--target-size applies only to " + FormatNamesWhere(TakesTargetSize));
    if (o.job.lossless && TakesLossless(o.job.format)) return UsageError("--target-size needs lossy compression: leave out --lossless");
    const std::optional<std::int64_t> bytes = ParseFileSize(*targetSize);
    if (!bytes) return UsageError("target size must be a number of bytes, K or M (200K, 1.5M), not '" + *targetSize + "'");
    o.job.targetSize = *bytes;
  }
  if (report) {
    if (report->empty()) return UsageError("the report needs a file name, or '-' for standard output");
    o.reportPath = *report;
  }
  if (o.job.lossless && !TakesLossless(o.job.format))
    return UsageError("--lossless applies only to " + FormatNamesWhere(TakesLossless));
  if (palette) {
    const std::optional<PaletteMethod> method = PaletteMethodByName(*palette);
    if (!method) return UsageError("palette must be learned or quality, not '" + *palette + "'");
    if (!IsDitherAvailable(o.job.format, o.job.depth) || o.job.depth == 1)
      return UsageError("--palette applies only to bmp and png at depth 4 or 8");
    o.job.palette = *method;
  }
  if (jobs) {
    const std::optional<int> j = ParseInt(*jobs);
    if (!j || *j < 1) return UsageError("jobs must be a whole number of at least 1, not '" + *jobs + "'");
    o.workers = *j;
  }
  if (memory) {
    const std::optional<std::uint64_t> bytes = ParseMemorySize(*memory);
    if (!bytes) return UsageError("memory must be a size such as 512M or 6G, not '" + *memory + "'");
    o.memoryBudget = *bytes;
  }
  if (maxPixels) {
    const std::optional<std::int64_t> n = ParsePixelCount(*maxPixels);
    if (!n)
      return UsageError("max-pixels must be a whole number of at least 1, optionally with K, M or G, not '" +
                        *maxPixels + "'");
    o.job.maxPixels = *n;
  }
  if (dest) {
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
  if (o.paths.empty()) return UsageError("no files or folders given");
  return parsed;
}

std::vector<std::string> GatherSources(const std::vector<std::string>& paths, bool recursive,
                                       std::vector<std::string>* subFolders) {
  std::vector<std::string> sources;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(PathFromUtf8(path), ec)) {
      AddFolder(PathFromUtf8(path), recursive, "", sources, subFolders);
    } else {
      sources.push_back(path);  // a missing path becomes a row that fails to load
      if (subFolders) subFolders->emplace_back();
    }
  }
  return sources;
}

namespace {

// Words joined by `separator` and wrapped under the option texts' column.
std::string Wrapped(const std::vector<std::string>& words, std::string_view separator) {
  constexpr std::size_t kColumn = 21, kWidth = 78;
  std::string text, line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = words[i] + (i + 1 < words.size() ? std::string(separator) : "");
    if (!line.empty() && kColumn + line.size() + word.size() > kWidth + (separator.back() == ' ' ? 1 : 0)) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n" + std::string(kColumn, ' ');
      line.clear();
    }
    line += word;
  }
  return text + line + "\n";
}

// The lines of -f, -q and -d, from the format table.
std::string FormatHelp() {
  std::vector<std::string> names, quality, depths;
  for (const OutputFormatInfo& info : OutputFormats()) {
    names.push_back(std::string(info.shortName) + (info.format == OutputFormat::Jpeg ? " (or jpg)" : ""));
    if (info.takesQuality) quality.emplace_back(info.shortName);
    std::string d = std::string(info.shortName) + " " + (info.allowedDepths ? AllowedDepths(info.format) : "none");
    if (info.allowedDepths && info.defaultDepth && AllowedDepths(info.format).find(',') != std::string::npos)
      d += " (default " + std::to_string(info.defaultDepth) + ")";
    depths.push_back(d);
  }
  std::string qualityNames;
  for (const std::string& q : quality) qualityNames += (qualityNames.empty() ? "" : ", ") + q;
  return "  -f, --format FMT   " + Wrapped(names, " | ") + "                     (default png)\n" +
         "  -q, --quality N    0..10 (default 10), for " + qualityNames + "\n" +
         "  -d, --depth N      1 | 4 | 8 | 24 | 32, as the format allows:\n                     " +
         Wrapped(depths, "; ");
}

}  // namespace

std::string UsageText() {
  return R"(Usage: rastello-convert [OPTIONS] PATH...
Converts picture files. PATH is a file (taken whatever its extension) or a
folder (its picture files; sub-folders only with -r).

)" + FormatHelp() +
         R"(      --dither       error diffusion (bmp and png at depth 1, 4 or 8)
      --lossless     the exact source pixels in place of -q ()" +
         FormatNamesWhere(TakesLossless) + R"()
      --palette M    learned | quality: how bmp and png at depth 4 or 8 choose
                     their colours (default learned; quality is slower and
                     closer to the source)
  -o, --dest DIR     destination folder (must exist); without it, outputs go
                     next to their sources
      --tag-quality  add "_Q<n>" to output names (formats that take -q; not
                     with --lossless, which has no quality)
      --tag-depth    add "_<n>Bit" to output names (picture formats)
      --tag-dither   add "_Fs" to output names (with --dither)
  -r, --recursive    take sub-folders of folder arguments too
      --optimize     smaller png and jpeg files of the same pixels (adaptive PNG
                     filters, JPEG Huffman tables made for each picture); slower
  -j, --jobs N       files converted at once (default: the number of cores)
      --memory SIZE  memory the files in progress may take together, e.g.
                     512M or 6G (default: 60 % of the memory available);
                     a file that needs more is converted alone
      --max-pixels N pictures of more than N pixels fail to load (a guard
                     for untrusted files; N may end in K, M or G, e.g. 100M;
                     default: no limit beyond 32767 pixels a side)
      --progress, --no-progress
                     progress bar on stderr (default: when stderr is a terminal)
      --no-auto-orient
                     keep the stored pixel order (default: photos are turned
                     upright as their orientation tag says)
      --keep-profile keep the source's colour profile in png, jpeg, webp, avif
                     and jxl outputs
                     (default: colours are converted to sRGB)
      --keep-metadata
                     copy EXIF, XMP and the modification time of the source
                     into png, jpeg, webp, avif and jxl outputs
      --resize SPEC  WxH fits inside W x H keeping the proportions (1920x1920
                     is "longest side 1920"); W (or Wx) sets the width, xH the
                     height, N% scales both sides; pictures are never enlarged
      --upscale      with --resize, enlarge smaller pictures too
      --tag-size     add "_<width>x<height>" of the result to output names
      --background COLOUR
                     #rrggbb, white, black or grey: what pictures with alpha
                     are flattened onto where the output keeps no alpha
                     (default white)
      --skip-existing
                     leave out files whose plain output name exists already;
                     they count as skipped (resumes an interrupted run)
      --keep-tree    with -r and -o, write each file into the folder below
                     DIR that matches its folder below the folder argument
  -n, --dry-run      print "SOURCE -> OUTPUT" for every file and write nothing
                     (pictures are still read: the names depend on them)
      --target-size SIZE
                     )" + FormatNamesWhere(TakesTargetSize) + R"(: the highest quality of the
                     library's own scale whose file fits SIZE bytes (200K,
                     1.5M; K = 1024), in place of -q; a file that does not
                     fit even at the lowest quality is written at it, with a
                     warning. Not with --lossless
      --report FILE  JSON Lines, one object per file in list order and one
                     with the counts; "-" writes it to standard output and
                     everything else to standard error
      --help         show this text
      --version      show the version

An existing file is never overwritten by the plain output name: the output is
then named with "_conv". A file that the run wrote itself or reads as a
source is never replaced either: the output then takes the first free name
of "_conv2", "_conv3", ...
Exit status: 0 every file converted or skipped, 1 a file failed, no picture was
found, the run was interrupted or the report could not be written, 2 a usage
error.
)";
}

std::string VersionText() { return std::string(kProgram) + " " + std::string(kVersion) + "\n"; }

namespace {

// A report or text that could not be written (a full disk, a closed pipe)
// is a failure of the run, not something to pass over in silence.
int CheckedStatus(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  err << kProgram << ": cannot write to standard output\n";
  return status == 0 ? 1 : status;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::atomic<bool>& stop, bool errIsTerminal) {
  const ParsedCommandLine parsed = ParseCommandLine(args);
  switch (parsed.action) {
    case ParsedCommandLine::Action::Help: out << UsageText(); return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::Version: out << VersionText(); return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::UsageError: err << kProgram << ": " << parsed.error << '\n'; return 2;
    case ParsedCommandLine::Action::Convert: break;
  }
  const CliOptions& o = parsed.options;
  const auto wallStart = std::chrono::steady_clock::now();
  std::vector<std::string> subFolders;
  const std::vector<std::string> sources =
      GatherSources(o.paths, o.recursive, o.keepTree && !o.job.saveToSource ? &subFolders : nullptr);
  int workers = o.workers > 0 ? o.workers : UsableCores();
  workers = std::min(workers, kMaxWorkers);
  const bool progress = o.progress == ProgressMode::On || (o.progress == ProgressMode::Auto && errIsTerminal);

  // With the report on standard output, every text goes to stderr.
  const bool reportToStdout = o.reportPath == "-";
  std::ostream& text = reportToStdout ? err : out;
  SafeOutputFile reportFile;
  if (!o.reportPath.empty() && !reportToStdout && !reportFile.Open(o.reportPath)) {
    err << kProgram << ": cannot write the report " << o.reportPath << ": " << DescribeLastFailure() << '\n';
    return 1;
  }
  std::ostringstream reportBuffer;  // the file's lines, written as the rows come in order
  std::ostream& reportStream = reportToStdout ? out : static_cast<std::ostream&>(reportBuffer);
  InListOrder reportLines(reportStream);
  InListOrder dryRunLines(text);

  Reporter reporter(err, progress, static_cast<std::int64_t>(sources.size()));
  BatchSettings settings;
  settings.workers = workers;
  settings.memoryBudget = o.memoryBudget;
  settings.waitingForMemory = [&](std::int64_t waiting) { reporter.Waiting(waiting); };
  settings.subFolders = std::move(subFolders);
  settings.dryRun = o.dryRun;
  const JobCounts counts = ConvertBatch(
      sources, o.job, settings, stop,
      [&](std::int64_t row, const std::string& source, const RowResult& result) {
        if (o.dryRun)
          dryRunLines.Add(row, source + " -> " +
                                   (result.outcome == JobOutcome::LoadFailed ? "(cannot read: " + result.reason + ")"
                                    : result.outcome == JobOutcome::Skipped  ? "(skipped: " + result.outputPath + " exists)"
                                                                             : result.outputPath) +
                                   "\n");
        else
          reporter.RowFinished(source, result);
        if (!o.reportPath.empty()) {
          reportLines.Add(row, ReportLine(source, result));
          if (!reportToStdout) {
            reportFile.Write(reportBuffer.str());
            reportBuffer.str({});
          }
        }
      });
  reporter.Done();
  const auto total = static_cast<std::int64_t>(sources.size());
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  // Nothing to convert is a failed run: a script must not take it for success.
  if (sources.empty()) err << kProgram << ": no picture files in the given folders\n";
  if (counts.processed < total)
    err << kProgram << ": interrupted; " << total - counts.processed << " files not begun\n";
  bool reportFailed = false;
  if (!o.reportPath.empty()) {
    reportStream << "{\"processed\":" << counts.processed << ",\"load_failures\":" << counts.loadFailures
                 << ",\"save_failures\":" << counts.saveFailures << ",\"skipped\":" << counts.skipped
                 << ",\"wall_milliseconds\":" << Milliseconds(wall) << "}\n";
    if (!reportToStdout && (!reportFile.Write(reportBuffer.str()) || !reportFile.Commit())) {
      err << kProgram << ": cannot write the report " << o.reportPath << ": " << DescribeLastFailure() << '\n';
      reportFailed = true;
    }
  }
  if (o.dryRun) return CheckedStatus(text, err, 0);
  text << "Processed: " << counts.processed << " / " << total << " files\n"
       << "Load failures: " << counts.loadFailures << '\n'
       << "Save failures: " << counts.saveFailures << '\n';
  if (o.job.skipExisting) text << "Skipped: " << counts.skipped << '\n';
  text << std::flush;
  const bool failed = counts.loadFailures > 0 || counts.saveFailures > 0 || stop.load() || reportFailed || sources.empty();
  return CheckedStatus(out, err, failed ? 1 : 0);
}

}  // namespace rastello::cli
