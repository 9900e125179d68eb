#include "core/file_time.h"

#include <system_error>

#include "core/native_path.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ratio>
#endif

namespace rastello {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// FILETIME counts 100 ns units from 1601.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

// The file clock's epoch in ticks from 1601.
std::int64_t FileEpochTicks() {
  const auto epoch = std::chrono::file_clock::to_sys(std::chrono::file_clock::time_point{});
  return std::chrono::floor<Ticks>(epoch.time_since_epoch()).count() + kTicksFrom1601To1970;
}

class AttributeHandle {
 public:
  AttributeHandle(const std::string& path, DWORD access)
      : handle_(CreateFileW(PathFromUtf8(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~AttributeHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  AttributeHandle(const AttributeHandle&) = delete;
  AttributeHandle& operator=(const AttributeHandle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<fs::file_time_type> FileModifiedTime(const std::string& path) {
  const AttributeHandle file(path, FILE_READ_ATTRIBUTES);
  FILETIME written{};
  if (!file || !GetFileTime(file.get(), nullptr, nullptr, &written)) return std::nullopt;
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) |
                                               written.dwLowDateTime);
  if (ticks < 0) return std::nullopt;
  // Times the file clock cannot hold are not copied.
  const std::int64_t fromEpoch = ticks - FileEpochTicks();
  const std::int64_t most = std::chrono::floor<Ticks>(fs::file_time_type::duration::max()).count();
  const std::int64_t least = std::chrono::ceil<Ticks>(fs::file_time_type::duration::min()).count();
  if (fromEpoch > most || fromEpoch < least) return std::nullopt;
  return fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(Ticks(fromEpoch)));
}

bool SetFileModifiedTime(const std::string& path, fs::file_time_type time) {
  const std::int64_t fromEpoch = std::chrono::floor<Ticks>(time.time_since_epoch()).count();
  const std::int64_t epoch = FileEpochTicks();
  if (fromEpoch < -epoch) return false;  // before 1601
  const auto ticks = static_cast<std::uint64_t>(fromEpoch + epoch);
  FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  const AttributeHandle file(path, FILE_WRITE_ATTRIBUTES);
  return file && SetFileTime(file.get(), nullptr, nullptr, &written) != 0;
}

#else

// The library keeps nanoseconds here (stat's st_mtim, utimensat).
std::optional<fs::file_time_type> FileModifiedTime(const std::string& path) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(PathFromUtf8(path), ec);
  if (ec) return std::nullopt;
  return time;
}

bool SetFileModifiedTime(const std::string& path, fs::file_time_type time) {
  std::error_code ec;
  fs::last_write_time(PathFromUtf8(path), time, ec);
  return !ec;
}

#endif

}  // namespace rastello
