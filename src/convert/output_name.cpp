#include "convert/output_name.h"

#include <filesystem>
#include <system_error>

#include "core/file_io.h"
#include "core/native_path.h"

namespace rastello {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

std::string_view FileNameOf(std::string_view path) {
  const std::size_t separator = path.find_last_of(kSeparators);
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string OutputBase(const std::string& source, bool saveToSource, const std::string& destination) {
  std::string folder;
  if (saveToSource) {
    const std::size_t separator = source.find_last_of(kSeparators);
    if (separator != std::string::npos) folder = source.substr(0, separator + 1);
  } else {
    folder = destination;
  }
  std::string_view name = FileNameOf(source);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size() && name.find(' ', dot) == std::string_view::npos)
    name = name.substr(0, dot);
  return folder + std::string(name);
}

std::string NameTags(const JobOptions& options) {
  std::string tags;
  if (options.qualityTag) {
    tags += "_Q";
    tags += std::to_string(options.quality);
  }
  if (options.depthTag) {
    tags += '_';
    tags += std::to_string(options.depth);
    tags += "Bit";
  }
  if (options.ditherTag) tags += "_Fs";
  return tags;
}

bool OutputExists(const std::string& path) { return FileSize(path) >= 0; }

std::string ResolveOutputName(const std::string& base, std::string_view extension) {
  return ResolveOutputName(base, extension, OutputExists);
}

std::string ResolveOutputName(const std::string& base, std::string_view extension,
                              const std::function<bool(const std::string&)>& exists) {
  std::string plain = base + std::string(extension);
  if (!exists(plain)) return plain;
  return base + "_conv" + std::string(extension);
}

std::string SizeTag(int width, int height) { return "_" + std::to_string(width) + "x" + std::to_string(height); }

std::string PathKey(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path given = PlainPathFromUtf8(path);
  std::filesystem::path p = std::filesystem::absolute(given, ec);
  if (ec) p = given;
  return Utf8FromPath(p.lexically_normal());
}

RunNames::RunNames(const std::vector<std::string>& sources, FolderCase::Probe probe) : folderCase_(std::move(probe)) {
  for (const std::string& source : sources) AddSource(source);
}

void RunNames::AddSource(const std::string& source) { sources_.Insert(PathKey(source)); }

void RunNames::Keys::Insert(std::string key) {
  if (hasFolded_) folded_.insert(FoldCase(key));
  spelt_.insert(std::move(key));
}

bool RunNames::Keys::Contains(const std::string& key, const FolderCase& folderCase) const {
  if (!folderCase.IgnoresCase(key)) return spelt_.contains(key);
  if (!hasFolded_) {
    for (const std::string& spelt : spelt_) folded_.insert(FoldCase(spelt));
    hasFolded_ = true;
  }
  return folded_.contains(FoldCase(key));
}

bool RunNames::Same(const std::string& a, const std::string& b) const {
  const std::string first = PathKey(a), second = PathKey(b);
  return first == second || (folderCase_.IgnoresCase(first) && FoldCase(first) == FoldCase(second));
}

// The "_conv" names in the order a run tries them.
std::string ConvName(const std::string& base, int n, std::string_view extension) {
  return base + "_conv" + (n == 1 ? std::string() : std::to_string(n)) + std::string(extension);
}

ClaimedName RunNames::Claim(const std::string& base, std::string_view extension, ExistingPolicy policy) {
  std::string name = base + std::string(extension);
  std::string key = PathKey(name);
  bool replaces = false;  // the plain name is taken only where nothing is
  if (OutputExists(name) || Taken(key)) {
    for (int n = 1;; ++n) {
      name = ConvName(base, n, extension);
      key = PathKey(name);
      if (Taken(key)) continue;
      // Not the run's own, so a file there now was there before the run.
      replaces = OutputExists(name);
      if (!replaces || policy != ExistingPolicy::KeepBoth) break;
    }
  }
  claimed_.Insert(std::move(key));
  return {std::move(name), replaces};
}

std::string RunNames::SkipName(const std::string& base, std::string_view extension,
                               const std::string& source) const {
  std::string plain = base + std::string(extension);
  return Same(plain, source) ? ConvName(base, 1, extension) : plain;
}

}  // namespace rastello
