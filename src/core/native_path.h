#pragma once
// Paths travel through the program as UTF-8 strings. These helpers are the
// only places that turn them into what the system takes, so a name in any
// script opens the same file on Linux and on Windows (whose narrow calls
// would go through the ANSI code page).
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rastello {

#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// fopen with a UTF-8 name.
std::FILE* OpenFile(const std::string& path, const char* mode);
// A new file for writing, binary; nullptr (errno EEXIST) when the name is
// already taken, whatever lies there: the open never touches an existing file.
std::FILE* CreateNewFile(const std::string& path);
// Removes a file; false when it could not.
bool RemoveFile(const std::string& path);

// The value of an environment variable in UTF-8, empty when unset.
std::string EnvironmentValue(const char* name);

// The program's arguments after its name, in UTF-8 (on Windows taken from
// the wide command line, not from the code-page argv).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The full path of the running executable, empty when it cannot be told.
std::string ExecutablePath();

}  // namespace rastello
