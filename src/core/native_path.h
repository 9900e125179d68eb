#pragma once
// Paths travel through the program as UTF-8 strings. These helpers are the
// only places that turn them into what the system takes, so a name in any
// script opens the same file on Linux and on Windows (whose narrow calls
// would go through the ANSI code page).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace rastello {

#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

// On Windows an absolute path that reaches MAX_PATH comes back in the
// "\\?\" form ("\\?\UNC\" for a share), so the system takes it whatever
// its length; Utf8FromPath turns such a form back into the plain one.
// Relative paths stay relative (they may be joined to a folder); the calls
// below that hand a path to the system (OpenFile, KindOfPath, ListFolder, …)
// make a long relative one absolute first. Shorter paths, and POSIX ones,
// pass as they are.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);
// The same path never in the long form: for working on paths (absolute,
// lexically_normal, parent_path, comparing), which the standard library
// gets wrong on "\\?\" forms; never for handing to the system.
std::filesystem::path PlainPathFromUtf8(std::string_view utf8);

// The path's full length from which PathFromUtf8 takes the long form: a
// little below MAX_PATH, since a folder's path must leave room for a file name.
inline constexpr std::size_t kLongPathFrom = 248;

// What lies at a path, links followed; `size` (when given) gets a file's
// size. Missing also when the path cannot be looked at.
enum class PathKind { Missing, File, Folder, Other };
PathKind KindOfPath(const std::string& path, std::int64_t* size = nullptr);

// One entry of a folder as the listing gives it.
struct FolderEntry {
  enum class Kind { File, Folder, LinkedFolder, Other };
  std::string name;  // UTF-8 (on POSIX the file system's bytes)
  Kind kind = Kind::Other;  // links to files count as files
};
// The folder's entries without "." and "..", in the system's order; false
// with the system's reason ("Permission denied", "File name too long", ...)
// when it cannot be listed, keeping the entries read before a late failure.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason);

// Whether the file name (the last component) is one Windows keeps for a
// device whatever follows it: CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any
// case, alone or before an extension ("nul.png"). Asked on every platform.
bool IsWindowsDeviceName(std::string_view fileName);

// fopen with a UTF-8 name.
std::FILE* OpenFile(const std::string& path, const char* mode);
// A new file for writing, binary; nullptr (errno EEXIST) when the name is
// already taken, whatever lies there: the open never touches an existing file.
std::FILE* CreateNewFile(const std::string& path);
// Removes a file; false when it could not.
bool RemoveFile(const std::string& path);
// The path with every link resolved, absolute, in the plain form; empty with
// the reason in `ec` when it does not lead anywhere (at any length).
std::string CanonicalPath(const std::string& path, std::error_code& ec);

// The value of an environment variable in UTF-8, empty when unset.
std::string EnvironmentValue(const char* name);

// The program's arguments after its name, in UTF-8 (on Windows taken from
// the wide command line, not from the code-page argv).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The full path of the running executable, empty when it cannot be told.
std::string ExecutablePath();

}  // namespace rastello
