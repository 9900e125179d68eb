// Inputs that once crashed a fuzz target, kept in fuzz/crashers/<target>/,
// replayed through the target's own body (the sanitizer build shows faults).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../fuzz/builtin_reader_fuzz.h"
#include "../../fuzz/colour_metadata_fuzz.h"
#include "../../fuzz/library_reader_fuzz.h"
#include "support/temp_dir.h"

namespace rastello::testing {
namespace {


// Replays every stored crasher of a target; answers how many there were.
template <typename Body>
int ReplayCrashers(const char* target, Body&& body) {
  const std::filesystem::path folder = std::filesystem::path(RASTELLO_SOURCE_DIR) / "fuzz" / "crashers" / target;
  int replayed = 0;
  if (!std::filesystem::is_directory(folder)) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const Bytes bytes = ReadBytes(entry.path().string());
    body(bytes);
    ++replayed;
  }
  return replayed;
}

TEST(FuzzCrashers, BuiltinReadersSurviveEveryStoredCrasher) {
  int replayed = 0;
  for (const char* target : {"bmp", "tga", "icon"})
    replayed += ReplayCrashers(target, [&](const Bytes& b) { FuzzBuiltinReader(target, b.data(), b.size()); });
  EXPECT_GT(replayed, 0) << "no stored crashers found under fuzz/crashers";
}

// The colour and metadata walk traps when an output it wrote does not read
// back; its seeds reach every carrier, the stored crashers what broke it.
TEST(FuzzCrashers, ColourAndMetadataWalkSurvivesItsSeedsAndCrashers) {
  ReplayCrashers("colour_metadata", [](const Bytes& b) { colour_fuzz::FuzzColourMetadata(b.data(), b.size()); });
  const std::filesystem::path seeds = std::filesystem::path(RASTELLO_SOURCE_DIR) / "fuzz" / "seeds" / "colour_metadata";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    SCOPED_TRACE(entry.path().string());
    const Bytes bytes = ReadBytes(entry.path().string());
    EXPECT_EQ(colour_fuzz::FuzzColourMetadata(bytes.data(), bytes.size()), 0);
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no seeds under fuzz/seeds/colour_metadata";
}

// The peak resident memory of this process since the call, in KiB
// (Linux: writing 5 to clear_refs resets the peak).
class PeakMemory {
 public:
  PeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
  long GrowthKiB() const {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) - start_;
    return 0;
  }

 private:
  long start_ = Current();
  static long Current() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }
};

// Decompression bombs: a few hundred bytes that once took gigabytes must
// now fail (or be refused by the pixel limit) within a few MiB.
TEST(FuzzCrashers, LibraryReadersStayWithinAFewMiBOnEveryStoredCrasher) {
  const struct {
    const char* target;
    bool (*tooLarge)(ByteView);
  } targets[] = {{"png", library_fuzz::PngTooLarge}, {"gif", library_fuzz::GifTooLarge}};
  for (const auto& t : targets) {
    const int replayed = ReplayCrashers(t.target, [&](const Bytes& b) {
      const PeakMemory peak;
      EXPECT_EQ(library_fuzz::DecodeWhenRecognised(b.data(), b.size(), t.target, t.tooLarge), 0) << "not decoded";
      EXPECT_LT(peak.GrowthKiB(), 16 * 1024);
    });
    EXPECT_GT(replayed, 0) << t.target;
  }
}

}  // namespace
}  // namespace rastello::testing
