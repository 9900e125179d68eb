#include "core/native_path.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>

#ifdef _WIN32
// windows.h first: shellapi.h builds on it.
#include <windows.h>

#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace rastello {

#ifdef _WIN32
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

// The form the system takes at any length (see PathFromUtf8).
std::wstring LongForm(std::wstring wide) {
  if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  const bool absolute = (wide.size() >= 3 && wide[1] == L':' && IsSlash(wide[2])) ||
                        (wide.size() >= 2 && IsSlash(wide[0]) && IsSlash(wide[1]));
  if (absolute && wide.size() < kLongPathFrom) return wide;
  // Relative paths grow by the current folder; "." and ".." and "/" have no
  // meaning in the long form, so the full path is the system's own.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (full.size() < kLongPathFrom) return wide;
  // A listing appends its own separator: a doubled one would not be folded.
  while (full.size() > 3 && IsSlash(full.back())) full.pop_back();
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The plain form of what LongForm made; a short "\\?\" path, which the
// user may have given for its own sake, stays.
std::wstring PlainForm(std::wstring_view wide) {
  if (wide.starts_with(L"\\\\?\\UNC\\")) {
    std::wstring plain = L"\\\\" + std::wstring(wide.substr(8));
    if (plain.size() >= kLongPathFrom) return plain;
  } else if (wide.starts_with(L"\\\\?\\") && wide.size() >= 7 && wide[5] == L':' && wide[6] == L'\\') {
    if (wide.size() - 4 >= kLongPathFrom) return std::wstring(wide.substr(4));
  }
  return std::wstring(wide);
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace

// A relative path stays relative here, as the operand of a join; the calls
// below that take a path straight to the system make it absolute.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
  std::wstring wide = Wide(utf8);
  const bool absolute = (wide.size() >= 3 && wide[1] == L':' && IsSlash(wide[2])) ||
                        (wide.size() >= 2 && IsSlash(wide[0]) && IsSlash(wide[1]));
  return std::filesystem::path(absolute ? LongForm(std::move(wide)) : std::move(wide));
}
std::string Utf8FromPath(const std::filesystem::path& path) { return Narrow(PlainForm(path.native())); }
std::filesystem::path PlainPathFromUtf8(std::string_view utf8) { return std::filesystem::path(Wide(utf8)); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(LongForm(Wide(path)).c_str(), Wide(mode).c_str());
}

std::FILE* CreateNewFile(const std::string& path) {
  // The C runtime ignores fopen's "x": CREATE_NEW is the exclusive create.
  // Shared for deletion, so a stop request can remove a file still open.
  HANDLE handle = CreateFileW(LongForm(Wide(path)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
            : error == ERROR_ACCESS_DENIED                              ? EACCES
            : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
            : error == ERROR_FILENAME_EXCED_RANGE                       ? ENAMETOOLONG
                                                                        : EIO;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EIO;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
  return file;
}

bool RemoveFile(const std::string& path) { return _wremove(LongForm(Wide(path)).c_str()) == 0; }

namespace {

// The full path when no folder on the way is a link (a reparse point), else
// nothing: what the system's final path would be where it cannot say (Wine
// answers "more data" for any path beyond MAX_PATH).
std::string PathWithoutLinks(const std::string& path, std::error_code& ec) {
  std::wstring full = LongForm(Wide(path));
  if (full.starts_with(L"\\\\?\\UNC\\")) full = L"\\\\" + full.substr(8);
  else if (full.starts_with(L"\\\\?\\")) full.erase(0, 4);
  // From the first folder below the drive, or below a share (\\server\share).
  std::size_t start = 3;
  if (full.starts_with(L"\\\\")) {
    const std::size_t share = full.find(L'\\', 2);
    start = share == std::wstring::npos ? full.size() : share + 1;
  }
  for (std::size_t at = full.find(L'\\', start);; at = full.find(L'\\', at + 1)) {
    const std::wstring part = at == std::wstring::npos ? full : full.substr(0, at);
    const DWORD attributes = GetFileAttributesW(LongForm(part).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      ec.assign(static_cast<int>(GetLastError()), std::system_category());
      return {};
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      ec.assign(ERROR_CANT_RESOLVE_FILENAME, std::system_category());
      return {};
    }
    if (at == std::wstring::npos) break;
  }
  return Narrow(full);
}

}  // namespace

std::string CanonicalPath(const std::string& path, std::error_code& ec) {
  ec.clear();
  struct Closer {
    void operator()(HANDLE h) const {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  // No access asked: enough to name what the path leads to, folders included.
  const std::unique_ptr<void, Closer> handle(CreateFileW(LongForm(Wide(path)).c_str(), 0,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return {};
  }
  // Asked again with the size it names; Wine instead fails with "more data".
  std::wstring full(512, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle.get(), full.data(), static_cast<DWORD>(full.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const DWORD error = n == 0 ? GetLastError() : 0;
    if (n != 0 && n < full.size()) {
      full.resize(n);
      break;
    }
    if (n == 0 && error == ERROR_MORE_DATA && full.size() >= 65536) return PathWithoutLinks(path, ec);
    if ((n == 0 && error != ERROR_MORE_DATA && error != ERROR_INSUFFICIENT_BUFFER) || full.size() >= 65536) {
      ec.assign(static_cast<int>(n == 0 ? error : ERROR_FILENAME_EXCED_RANGE), std::system_category());
      return {};
    }
    full.resize(n > full.size() ? n + 1 : full.size() * 2);
  }
  // The system answers in the long form whatever the length: the plain one here.
  if (full.starts_with(L"\\\\?\\UNC\\")) return Narrow(L"\\\\" + full.substr(8));
  if (full.starts_with(L"\\\\?\\")) return Narrow(std::wstring_view(full).substr(4));
  return Narrow(full);
}

PathKind KindOfPath(const std::string& path, std::int64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(LongForm(Wide(path)).c_str(), GetFileExInfoStandard, &data))
    return PathKind::Missing;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: what it leads to (links are short-path matters here).
    std::error_code ec;
    const auto status = std::filesystem::status(PathFromUtf8(path), ec);
    if (ec || !std::filesystem::exists(status)) return PathKind::Missing;
    if (std::filesystem::is_directory(status)) return PathKind::Folder;
    if (!std::filesystem::is_regular_file(status)) return PathKind::Other;
    if (size) *size = static_cast<std::int64_t>(std::filesystem::file_size(PathFromUtf8(path), ec));
    return ec ? PathKind::Missing : PathKind::File;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  if (size) *size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  return PathKind::File;
}

namespace {

// The system's reason in the words the POSIX build uses where there are such.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return std::strerror(EACCES);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_FILENAME_EXCED_RANGE: return std::strerror(ENAMETOOLONG);
    case ERROR_DIRECTORY: return std::strerror(ENOTDIR);
    default: break;
  }
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Narrow(std::wstring_view(text, n)) : "system error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                              message.back() == ' '))
    message.pop_back();
  return message;
}

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};

}  // namespace

// FindFirstFileExW, not std::filesystem: MinGW's listing goes through a
// MAX_PATH buffer and finds nothing in a long path.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason) {
  std::wstring pattern = LongForm(Wide(folder.empty() ? std::string(".") : folder));
  if (!IsSlash(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE raw = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A drive's root without a single entry.
    if (error == ERROR_FILE_NOT_FOUND && KindOfPath(folder) == PathKind::Folder) return true;
    reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? (KindOfPath(folder) == PathKind::File ? ErrorText(ERROR_DIRECTORY) : ErrorText(error))
                 : ErrorText(error);
    return false;
  }
  const std::unique_ptr<void, FindCloser> find(raw);
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      FolderEntry entry;
      entry.name = Narrow(name);
      const DWORD attributes = data.dwFileAttributes;
      const bool linked = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
      entry.kind = !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderEntry::Kind::File
                   : linked                                 ? FolderEntry::Kind::LinkedFolder
                                                            : FolderEntry::Kind::Folder;
      entries.push_back(std::move(entry));
    }
    if (!FindNextFileW(raw, &data)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return true;
      reason = ErrorText(error);
      return false;
    }
  }
}

std::string EnvironmentValue(const char* name) {
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  return value ? Narrow(value) : std::string();
}

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

#else

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }
std::filesystem::path PlainPathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.native(); }

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string CanonicalPath(const std::string& path, std::error_code& ec) {
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? std::string() : canonical.native();
}

std::FILE* CreateNewFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
  return file;
}

bool RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

PathKind KindOfPath(const std::string& path, std::int64_t* size) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return PathKind::Missing;
  if (std::filesystem::is_directory(status)) return PathKind::Folder;
  if (!std::filesystem::is_regular_file(status)) return PathKind::Other;
  if (size) {
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) return PathKind::Missing;
    *size = static_cast<std::int64_t>(bytes);
  }
  return PathKind::File;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    FolderEntry entry;
    entry.name = it->path().filename().native();
    // The listing's own type where it gives one: no look-up per entry, and
    // an entry too deep for a path of its own is still told apart.
    std::error_code kindError;
    if (it->is_symlink(kindError)) {
      const auto status = std::filesystem::status(it->path(), kindError);
      entry.kind = std::filesystem::is_directory(status)      ? FolderEntry::Kind::LinkedFolder
                   : std::filesystem::is_regular_file(status) ? FolderEntry::Kind::File
                                                              : FolderEntry::Kind::Other;
    } else {
      entry.kind = it->is_directory(kindError)      ? FolderEntry::Kind::Folder
                   : it->is_regular_file(kindError) ? FolderEntry::Kind::File
                                                    : FolderEntry::Kind::Other;
    }
    entries.push_back(std::move(entry));
  }
  if (!ec) return true;
  reason = ec.message();
  return false;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string ExecutablePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.native();
}

#endif

bool IsWindowsDeviceName(std::string_view fileName) {
  // What lies after the first dot does not matter, nor blanks before it.
  std::string_view stem = fileName.substr(0, fileName.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lower(stem);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' && lower[3] <= '9';
}

}  // namespace rastello
