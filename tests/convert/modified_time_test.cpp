// --keep-metadata's modification time, to the resolution the system keeps:
// set and read back here through the system's own calls, not the program's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "convert/conversion_job.h"
#include "convert/pnm_fixture.h"
#include "convert/prepare_picture.h"
#include "core/native_path.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::TempDir;

// Seconds from 1970 and the part of a second below, in nanoseconds.
struct StoredTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const StoredTime&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StoredTime& t) { return out << t.seconds << " s + " << t.nanoseconds << " ns"; }

#ifdef _WIN32
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

bool Store(const std::string& path, StoredTime t) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(t.seconds * 10000000 + t.nanoseconds / 100 + kTicksFrom1601To1970);
  FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  HANDLE file = CreateFileW(PathFromUtf8(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool stored = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return stored;
}

StoredTime Stored(const std::string& path) {
  HANDLE file = CreateFileW(PathFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  FILETIME written{};
  if (file == INVALID_HANDLE_VALUE) return {};
  GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime) -
      kTicksFrom1601To1970;
  const std::int64_t below = ((ticks % 10000000) + 10000000) % 10000000;
  return {(ticks - below) / 10000000, below * 100};
}
#else
bool Store(const std::string& path, StoredTime t) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t.seconds), static_cast<long>(t.nanoseconds)}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

StoredTime Stored(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return {};
  return {s.st_mtim.tv_sec, s.st_mtim.tv_nsec};
}
#endif

TEST(ModifiedTime, KeptToTheSystemsResolution) {
#ifdef _WIN32
  constexpr std::int64_t kFinest = 100;  // what NTFS keeps
#else
  constexpr std::int64_t kFinest = 1;
#endif
  TempDir dir;
  testing::WriteBytes(dir.File("source.ppm"), testing::Ppm(4, 3, 9));
  const StoredTime times[] = {
      {1614834367, 123456789 / kFinest * kFinest},  // 2021-03-04 05:06:07.123456789
      {946684799, 999999999 / kFinest * kFinest},   // the last step before 2000
      {-144028800, kFinest},                        // 1965, just after a whole second
  };
  for (const OutputFormat format : {OutputFormat::Png, OutputFormat::Jpeg}) {
    for (const StoredTime& time : times) {
      ASSERT_TRUE(Store(dir.File("source.ppm"), time));
      ASSERT_EQ(Stored(dir.File("source.ppm")), time) << "the file system keeps less than the test asks";
      JobOptions options;
      options.format = format;
      options.keepMetadata = true;
      const std::string output = dir.File(std::string("out") + std::string(FormatInfo(format).extension));
      ImageTable table;
      ASSERT_TRUE(LoadSource(table, dir.File("source.ppm"), nullptr));
      ASSERT_TRUE(PrepareWorkingImage(table, options, dir.File("source.ppm"), nullptr));
      ASSERT_EQ(WriteOutput(table, options, dir.File("source.ppm"), output, nullptr), JobOutcome::Converted);
      EXPECT_EQ(Stored(output), time) << FormatInfo(format).shortName;
    }
  }
}

}  // namespace
}  // namespace rastello
