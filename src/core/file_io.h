#pragma once
// Reading whole source files.
#include <cstddef>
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

// A whole source file in memory of its own. A reader that reads it front
// to back can give back the pages it has passed while it decodes, so a
// large file and its decoded picture are not both held in full.
class SourceFile {
 public:
  // The file, or nothing (with a recorded failure), as ReadWholeFile.
  static std::optional<SourceFile> Read(const std::string& path);
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Gives back the whole pages below offset; reading there afterwards
  // yields zeros. Does nothing where the memory is a plain allocation.
  void DiscardBefore(std::size_t offset);
  static void Discard(void* file, std::size_t offset) { static_cast<SourceFile*>(file)->DiscardBefore(offset); }

 private:
  SourceFile() = default;
  void Release();
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // anonymous pages of its own, else new[]
  std::size_t discarded_ = 0;
};

// Size of a regular file (an empty file is 0), or -1 for a missing path or
// a folder.
std::int64_t FileSize(const std::string& path);

}  // namespace rastello
