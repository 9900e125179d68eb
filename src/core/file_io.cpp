#include "core/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/failure.h"
#include "core/native_path.h"

namespace rastello {

std::int64_t FileSize(const std::string& path) {
  std::int64_t size = -1;
  return KindOfPath(path, &size) == PathKind::File ? size : -1;
}

namespace {

// Opens a source and measures it; answers -1 with the failure recorded.
std::int64_t OpenSource(const std::string& path, InputFile& file) {
  file.reset(OpenFile(path, "rb"));
  const std::int64_t size = file ? FileSize(path) : -1;
  if (size < 0) {
    // Only a failed open or size asks why, so a good load costs no extra look-up.
    const char* why = !file ? std::strerror(errno) : KindOfPath(path) == PathKind::Folder ? "is a folder"
                                                                                      : "not a regular file";
    SetFailure(FailureKind::Io, why);
    return -1;
  }
  if (size > std::numeric_limits<std::int32_t>::max()) {
    SetFailure(FailureKind::TooLarge, "files of 2 GiB and more are not read");
    return -1;
  }
  return size;
}

// Smaller files are not worth pages of their own.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

}  // namespace

std::optional<SourceFile> SourceFile::Read(const std::string& path) {
  InputFile file;
  const std::int64_t size = OpenSource(path, file);
  if (size < 0) return std::nullopt;
  SourceFile source;
  source.size_ = static_cast<std::size_t>(size);
#ifndef _WIN32
  if (source.size_ >= kMappedFrom) {
    void* pages = mmap(nullptr, source.size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages != MAP_FAILED) {
      source.data_ = static_cast<std::uint8_t*>(pages);
      source.mapped_ = true;
    }
  }
#endif
  if (!source.data_) source.data_ = new (std::nothrow) std::uint8_t[source.size_ ? source.size_ : 1];
  if (!source.data_) {
    SetFailure(FailureKind::OutOfMemory, "reading the file");
    return std::nullopt;
  }
  if (source.size_ > 0 && std::fread(source.data_, 1, source.size_, file.get()) != source.size_) {
    SetFailure(FailureKind::Io, "the file could not be read completely");
    return std::nullopt;
  }
  return source;
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_), discarded_(other.discarded_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    discarded_ = other.discarded_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

SourceFile::~SourceFile() { Release(); }

void SourceFile::Release() {
  if (!data_) return;
#ifndef _WIN32
  if (mapped_) {
    munmap(data_, size_);
    data_ = nullptr;
    return;
  }
#endif
  delete[] data_;
  data_ = nullptr;
}

void SourceFile::DiscardBefore(std::size_t offset) {
#ifndef _WIN32
  if (!mapped_) return;
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t end = std::min(offset, size_) / page * page;
  if (end <= discarded_) return;
  // Private anonymous pages: the system takes them back at once.
  if (madvise(data_ + discarded_, end - discarded_, MADV_DONTNEED) == 0) discarded_ = end;
#else
  (void)offset;
#endif
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  InputFile file;
  const std::int64_t size = OpenSource(path, file);
  if (size < 0) return std::nullopt;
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
