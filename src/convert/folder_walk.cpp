#include "convert/folder_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "convert/folder_order.h"
#include "core/failure.h"
#include "core/native_path.h"
#include "formats/formats.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

bool IsSeparator(char c) { return c == '/' || (kNativeSeparator == '\\' && c == '\\'); }

std::string WithSeparator(std::string folder) {
  if (folder.empty() || !IsSeparator(folder.back())) folder += kNativeSeparator;
  return folder;
}

// Sorted by name, as the rows are listed.
void SortEntries(std::vector<FolderEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return NaturalNameLess(a.name, b.name); });
}

void Walk(const std::string& folder, const std::string& subFolder, const WalkOptions& options,
          std::vector<WalkEntry>& out) {
  std::vector<FolderEntry> entries;
  std::string reason;
  const bool listed = ListFolder(folder, entries, reason);
  SortEntries(entries);
  for (const FolderEntry& entry : entries) {
    if (entry.kind == FolderEntry::Kind::Folder) {
      if (!options.subFolders) continue;
      const std::string path = JoinPath(folder, entry.name);
      if (options.leaveOut && options.leaveOut->Holds(path)) continue;
      Walk(path, subFolder + entry.name + "/", options, out);
    } else if (entry.kind == FolderEntry::Kind::File &&
               IsAcceptedExtension(PictureExtension(entry.name), options.extensions)) {
      WalkEntry file;
      file.kind = options.deviceNames && IsWindowsDeviceName(entry.name) ? WalkEntry::Kind::DeviceName
                                                                           : WalkEntry::Kind::File;
      file.path = JoinPath(folder, entry.name);
      file.name = entry.name;
      file.subFolder = subFolder;
      out.push_back(std::move(file));
    }
  }
  if (!listed) {
    WalkEntry unlisted;
    unlisted.kind = WalkEntry::Kind::Unlisted;
    unlisted.path = WithSeparator(folder);
    unlisted.subFolder = subFolder;
    unlisted.reason = reason;
    out.push_back(std::move(unlisted));
  }
}

// The length of the "\\?\" or "\\.\" form that begins a path, or 0.
std::size_t SystemPrefix(std::string_view path) {
  if (kNativeSeparator != '\\') return 0;
  return path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') && path[3] == '\\'
             ? 4
             : 0;
}

unsigned char Folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// The bytes of the UTF-8 character at `i` (a stray byte counts alone).
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  std::size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// "*" any run of characters, "?" one character.
bool Matches(std::string_view pattern, std::string_view name, bool foldCase) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharacterLength(name, n);
    } else if (p < pattern.size() &&
               (foldCase ? Folded(static_cast<unsigned char>(pattern[p])) == Folded(static_cast<unsigned char>(name[n]))
                         : pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starN += CharacterLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string JoinPath(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  // A drive alone ("C:") names its current folder: nothing between.
  const bool driveOnly = kNativeSeparator == '\\' && folder.size() == 2 && folder[1] == ':';
  std::string path = folder;
  if (!IsSeparator(path.back()) && !driveOnly) path += kNativeSeparator;
  path += name;
  return path;
}

std::vector<WalkEntry> WalkFolder(const std::string& folder, const WalkOptions& options) {
  std::vector<WalkEntry> out;
  Walk(folder, std::string(), options, out);
  return out;
}

bool HasWildcards(std::string_view path) {
  return path.find_first_of("*?", SystemPrefix(path)) != std::string_view::npos;
}

std::vector<std::string> ExpandWildcards(const std::string& pattern, bool foldCase) {
  // The root ("/", "C:\", "\\server\share\", "\\?\C:\") stays as it is.
  std::size_t start = SystemPrefix(pattern);
  if (start == 0 && kNativeSeparator == '\\' && pattern.size() >= 2 && pattern[1] == ':') start = 2;
  if (start == 0 && pattern.size() >= 2 && IsSeparator(pattern[0]) && IsSeparator(pattern[1])) {
    // A share's server and name come with the root.
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < pattern.size(); ++part) {
      while (at < pattern.size() && !IsSeparator(pattern[at])) ++at;
      if (part == 0 && at < pattern.size()) ++at;
    }
    start = at;
  }
  while (start < pattern.size() && IsSeparator(pattern[start])) ++start;
  std::vector<std::string> found = {pattern.substr(0, start)};
  std::size_t at = start;
  bool expanded = false;  // paths made from listings: each literal part must then be there
  while (at < pattern.size() && !found.empty()) {
    std::size_t end = at;
    while (end < pattern.size() && !IsSeparator(pattern[end])) ++end;
    std::size_t next = end;
    while (next < pattern.size() && IsSeparator(pattern[next])) ++next;
    const std::string_view component(pattern.data() + at, end - at);
    const std::string_view separators(pattern.data() + end, next - end);
    const bool last = next == pattern.size();
    std::vector<std::string> grown;
    for (const std::string& base : found) {
      if (!HasWildcards(component)) {
        std::string path = base + std::string(component);
        if (!expanded || KindOfPath(path) != PathKind::Missing) grown.push_back(path + std::string(separators));
        continue;
      }
      std::vector<FolderEntry> entries;
      std::string reason;
      ListFolder(base.empty() ? std::string(".") : base, entries, reason);
      SortEntries(entries);
      for (const FolderEntry& entry : entries) {
        const bool folder = entry.kind == FolderEntry::Kind::Folder || entry.kind == FolderEntry::Kind::LinkedFolder;
        // A folder part matches folders; a trailing separator asks for one too.
        if ((!last || !separators.empty()) && !folder) continue;
        if (Matches(component, entry.name, foldCase)) grown.push_back(base + entry.name + std::string(separators));
      }
    }
    expanded = expanded || HasWildcards(component);
    found = std::move(grown);
    at = next;
  }
  return found;
}

std::string UnlistedReason(const std::string& systemReason) {
  return std::string(FailureKindName(FailureKind::Io)) + ": cannot list the folder: " + systemReason;
}

std::optional<WalkVerdict> VerdictBeforeLoad(const std::string& source) {
  if (source.empty()) return std::nullopt;
  if (IsSeparator(source.back())) {
    const PathKind kind = KindOfPath(source);
    if (kind != PathKind::Folder && kind != PathKind::Missing) return std::nullopt;
    std::vector<FolderEntry> entries;
    std::string reason;
    if (!ListFolder(source, entries, reason)) {
      // A path that is simply not there fails as any missing file does.
      if (kind == PathKind::Missing && (reason == std::strerror(ENOENT) || reason == std::strerror(ENOTDIR)))
        return std::nullopt;
      return WalkVerdict{JobOutcome::LoadFailed, UnlistedReason(reason)};
    }
    if (kind == PathKind::Folder)
      return WalkVerdict{JobOutcome::LoadFailed, std::string(FailureKindName(FailureKind::Io)) + ": is a folder"};
    return std::nullopt;
  }
  if (!kDeviceNamesReserved) return std::nullopt;
  std::size_t name = source.size();
  while (name > 0 && !IsSeparator(source[name - 1])) --name;
  if (IsWindowsDeviceName(std::string_view(source).substr(name)))
    return WalkVerdict{JobOutcome::Skipped, std::string(kDeviceNameReason)};
  if (HasWildcards(source))
    return WalkVerdict{JobOutcome::LoadFailed, std::string(FailureKindName(FailureKind::Io)) + ": no file matches"};
  return std::nullopt;
}

}  // namespace rastello
