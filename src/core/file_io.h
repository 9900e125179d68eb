#pragma once
// Reading whole source files.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rastello {

// A stdio file closed when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// The whole file, or nothing (with a recorded failure). Files of 2 GiB and
// more are refused: readers take a signed 32-bit length.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);

// Size of a regular file (an empty file is 0), or -1 for a missing path or
// a folder.
std::int64_t FileSize(const std::string& path);

}  // namespace rastello
