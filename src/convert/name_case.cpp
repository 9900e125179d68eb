#include "convert/name_case.h"

#include <climits>
#include <optional>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/native_path.h"
#endif

namespace rastello {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
#else
constexpr std::string_view kSeparators = "/";
#endif

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

#ifndef _WIN32

namespace fs = std::filesystem;

// Entries looked at for a letter before a probe file is made instead.
constexpr int kEntriesAsked = 64;

std::string SwappedAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat first {}, second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The nearest folder at or above `folder` that exists.
std::optional<fs::path> ExistingFolder(const std::string& folder) {
  std::error_code ec;
  fs::path dir = fs::absolute(PathFromUtf8(folder.empty() ? "." : folder), ec);
  if (ec) return std::nullopt;
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
  for (;;) {
    if (fs::is_directory(dir, ec)) return dir;
    const fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = parent;
  }
}

// An entry with a letter, asked for under its case-swapped name: nothing is
// written. Empty when no entry has a letter.
std::optional<bool> AskAnEntry(const fs::path& dir) {
  std::error_code ec;
  int asked = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end && asked < kEntriesAsked; it.increment(ec), ++asked) {
    const std::string name = it->path().filename().native();
    const std::string swapped = SwappedAscii(name);
    if (swapped == name) continue;
    struct stat entry {};
    if (::lstat((dir / name).c_str(), &entry) != 0) continue;  // gone meanwhile
    return SameFile(dir / name, dir / swapped);
  }
  return std::nullopt;
}

// A probe file of small letters, looked up in capitals, then removed.
bool AskAProbe(const fs::path& dir) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string name =
        ".rastello-case-probe-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const fs::path probe = dir / name;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;  // not writable: nothing to tell by
    }
    ::close(fd);
    struct Remove {
      const fs::path& path;
      ~Remove() { ::unlink(path.c_str()); }
    } remove{probe};
    return SameFile(probe, dir / UpperAscii(name));
  }
  return false;
}

#endif

}  // namespace

#ifdef _WIN32

bool FolderIgnoresCase(const std::string& /*folder*/) { return true; }

std::string FoldCase(const std::string& text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || text.size() > static_cast<std::size_t>(INT_MAX / 2)) return UpperAscii(text);
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) return UpperAscii(text);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
  // Upper-casing keeps the length in UTF-16 units, so it may work in place.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), units, wide.data(), units, nullptr, nullptr,
                    0) != units)
    return UpperAscii(text);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return UpperAscii(text);
  std::string folded(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, folded.data(), bytes, nullptr, nullptr);
  return folded;
}

#else

bool FolderIgnoresCase(const std::string& folder) {
  const std::optional<fs::path> dir = ExistingFolder(folder);
  if (!dir) return false;
  if (const std::optional<bool> answer = AskAnEntry(*dir)) return *answer;
  return AskAProbe(*dir);
}

std::string FoldCase(const std::string& text) { return UpperAscii(text); }

#endif

bool FolderCase::IgnoresCase(const std::string& path) const {
  const std::size_t separator = path.find_last_of(kSeparators);
  std::string folder = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
  std::lock_guard guard(lock_);
  if (const auto known = answers_.find(folder); known != answers_.end()) return known->second;
  const bool answer = probe_(folder);
  answers_.emplace(std::move(folder), answer);
  return answer;
}

}  // namespace rastello
