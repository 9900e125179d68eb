// Inputs that once crashed a fuzz target, kept in fuzz/crashers/<target>/,
// replayed through the target's own body (the sanitizer build shows faults).
#include <gtest/gtest.h>

#include <filesystem>

#include "../../fuzz/builtin_reader_fuzz.h"
#include "support/temp_dir.h"

namespace rastello::testing {
namespace {

TEST(FuzzCrashers, BuiltinReadersSurviveEveryStoredCrasher) {
  const struct {
    const char* target;
    BuiltinFormat format;
  } targets[] = {{"bmp", BuiltinFormat::Bmp}, {"tga", BuiltinFormat::Tga}, {"icon", BuiltinFormat::Icon}};
  int replayed = 0;
  for (const auto& t : targets) {
    const std::filesystem::path folder = std::filesystem::path(RASTELLO_SOURCE_DIR) / "fuzz" / "crashers" / t.target;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      const Bytes bytes = ReadBytes(entry.path().string());
      FuzzBuiltinReader(t.format, bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no stored crashers found under fuzz/crashers";
}

}  // namespace
}  // namespace rastello::testing
