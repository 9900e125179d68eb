#pragma once
// Modification times as the system keeps them: nanoseconds on Linux,
// 100 ns units on Windows (where the C runtime's calls keep whole seconds).
#include <filesystem>
#include <optional>
#include <string>

namespace rastello {

// The file's modification time, or nothing when it cannot be asked.
std::optional<std::filesystem::file_time_type> FileModifiedTime(const std::string& path);

// Sets it (the access time stays); false when the file cannot be changed
// or the system cannot hold the time.
bool SetFileModifiedTime(const std::string& path, std::filesystem::file_time_type time);

}  // namespace rastello
