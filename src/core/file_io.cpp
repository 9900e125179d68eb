#include "core/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "core/failure.h"
#include "core/native_path.h"

namespace rastello {

std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathFromUtf8(path), ec);
  if (ec || !std::filesystem::is_regular_file(status)) return -1;
  const auto size = std::filesystem::file_size(PathFromUtf8(path), ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  InputFile file(OpenFile(path, "rb"));
  const std::int64_t size = file ? FileSize(path) : -1;
  if (size < 0) {
    // Only a failed open or size asks why, so a good load costs no extra look-up.
    std::error_code ec;
    const char* why = !file ? std::strerror(errno)
                      : std::filesystem::is_directory(PathFromUtf8(path), ec) ? "is a folder"
                                                                 : "not a regular file";
    SetFailure(FailureKind::Io, why);
    return std::nullopt;
  }
  if (size > std::numeric_limits<std::int32_t>::max()) {
    SetFailure(FailureKind::TooLarge, "files of 2 GiB and more are not read");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "reading the file");
    return std::nullopt;
  }
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    SetFailure(FailureKind::Io, "the file could not be read completely");
    return std::nullopt;
  }
  return bytes;
}

}  // namespace rastello
