#include "convert/memory_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "convert/batch.h"
#include "convert/memory_need.h"
#include "convert/pnm_fixture.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Ppm;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteBytes;

TEST(MemoryBudget, AdmissionRule) {
  struct Case {
    const char* name;
    std::uint64_t budget, inUse;
    std::int64_t running;
    std::uint64_t need;
    bool admits;
  } cases[] = {
      {"FitsBeside", 100, 60, 1, 40, true},
      {"OneByteOver", 100, 60, 1, 41, false},
      {"AloneWhenTooBig", 100, 0, 0, 500, true},
      {"TooBigWaitsForTheOthers", 100, 10, 1, 500, false},
      {"NothingLeft", 100, 100, 2, 1, false},
      {"ZeroNeedFitsAFullBudget", 100, 100, 2, 0, true},
      {"OverBudgetAlreadyAdmitsNothingMore", 100, 150, 1, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(AdmitsRow(c.budget, c.inUse, c.running, c.need), c.admits) << c.name;
}

TEST(MemoryBudget, SizesFromTheCommandLine) {
  const std::map<std::string, std::optional<std::uint64_t>> cases = {
      {"6G", std::uint64_t{6} << 30},  {"512M", std::uint64_t{512} << 20}, {"512m", std::uint64_t{512} << 20},
      {"2GiB", std::uint64_t{2} << 30}, {"300KB", 300 * 1024},             {"4096", 4096},
      {"1T", std::uint64_t{1} << 40},   {"0", std::nullopt},                {"", std::nullopt},
      {"G", std::nullopt},              {"1.5G", std::nullopt},             {"-1G", std::nullopt},
      {"6X", std::nullopt},             {"6 G", std::nullopt},              {"99999999999T", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(ParseMemorySize(text), bytes) << '"' << text << '"';
}

// Rows with made-up needs through the real runner: whenever a row starts,
// the rows in progress and it fit the budget, or it runs alone; rows start
// in list order; every row converts.
TEST(MemoryBudget, RunnerAdmitsRowsByNeedInListOrder) {
  TempDir dir;
  const std::vector<std::uint64_t> needs = {60, 30, 50, 200, 10, 10, 90, 10, 40, 100};
  constexpr std::uint64_t kBudget = 100;
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < needs.size(); ++i) {
    sources.push_back(dir.File("s" + std::to_string(i) + ".ppm"));
    WriteBytes(sources.back(), Ppm(4, 3, static_cast<std::uint8_t>(i)));
  }
  std::filesystem::create_directories(dir.Path() / "out");
  JobOptions options;
  options.format = OutputFormat::Ppm;
  options.destination = dir.File("out/");

  std::mutex lock;
  std::map<std::int64_t, std::uint64_t> running;
  std::vector<std::int64_t> startOrder;
  std::vector<std::string> faults;
  BatchSettings settings;
  settings.workers = 4;
  settings.memoryBudget = kBudget;
  settings.memoryNeed = [&](std::int64_t row, const std::string&) { return needs[static_cast<std::size_t>(row)]; };
  settings.rowStarted = [&](std::int64_t row) {
    {
      std::lock_guard guard(lock);
      std::uint64_t inUse = 0;
      for (const auto& [r, need] : running) inUse += need;
      const std::uint64_t need = needs[static_cast<std::size_t>(row)];
      if (!running.empty() && inUse + need > kBudget)
        faults.push_back("row " + std::to_string(row) + " began beside " + std::to_string(inUse) + " bytes");
      running[row] = need;
      startOrder.push_back(row);
    }
    // Rows stay in progress long enough for their neighbours to see them.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  };
  const std::atomic<bool> stop{false};
  std::int64_t converted = 0;
  const JobCounts counts =
      ConvertBatch(sources, options, settings, stop, [&](std::int64_t row, const std::string&, const RowResult& r) {
        std::lock_guard guard(lock);
        running.erase(row);
        converted += r.outcome == JobOutcome::Converted;
      });
  EXPECT_TRUE(faults.empty()) << faults.front();
  std::vector<std::int64_t> inOrder(needs.size());
  for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = static_cast<std::int64_t>(i);
  EXPECT_EQ(startOrder, inOrder);
  EXPECT_EQ(counts.processed, static_cast<std::int64_t>(needs.size()));
  EXPECT_EQ(converted, static_cast<std::int64_t>(needs.size()));
}

// Rows that fit enter at once; one that does not waits until enough has
// left; a row waiting for memory while the run is stopped never begins.
TEST(MemoryBudget, GateLetsInWhatFitsAndWaitsForTheRest) {
  MemoryGate gate(100);
  std::atomic<bool> stop{false};
  ASSERT_TRUE(gate.Enter(0, 60, stop));
  ASSERT_TRUE(gate.Enter(1, 30, stop));  // beside row 0, without waiting
  std::atomic<bool> entered{false};
  std::thread third([&] { entered = gate.Enter(2, 50, stop); });
  while (gate.Waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(entered.load());
  gate.Leave(60);
  third.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(gate.Waiting(), 0);

  std::thread fourth([&] { EXPECT_FALSE(gate.Enter(3, 80, stop)); });
  while (gate.Waiting() == 0) std::this_thread::yield();
  stop = true;
  fourth.join();
  EXPECT_EQ(gate.Waiting(), 0);
}

Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MemoryNeed, ShapesFromHeaders) {
  struct Case {
    const char* name;
    Bytes head;
    std::int64_t width, height;
    int bytesPerPixel;
  } cases[] = {
      {"PngRgb", ToBytes("\x89PNG\r\n\x1a\n") + Be32(13) + ToBytes("IHDR") + Be32(20000) + Be32(300) + Bytes{8, 2},
       20000, 300, 3},
      {"PngRgba", ToBytes("\x89PNG\r\n\x1a\n") + Be32(13) + ToBytes("IHDR") + Be32(7) + Be32(5) + Bytes{8, 6}, 7, 5,
       4},
      // A metadata segment before the frame header.
      {"JpegAfterApp1", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 6, 'E', 'x', 'i', 'f', 0xFF, 0xC2, 0, 11, 8, 0x0B, 0xB8,
                              0x0F, 0xA0, 3},
       4000, 3000, 3},
      {"Qoi", ToBytes("qoif") + Be32(640) + Be32(480) + Bytes{4, 0}, 640, 480, 4},
      {"BmpTopDown", ToBytes("BM") + Bytes(16, 0) + Bytes{0x10, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0}, 16, 8,
       3},
      {"Gif", ToBytes("GIF89a") + Bytes{0x40, 0x01, 0xC8, 0x00}, 320, 200, 4},
      {"PpmWithComment", ToBytes("P6\n# made by hand\n 1024\t768\n255\n"), 1024, 768, 3},
      {"TiffLittleEndian",
       ToBytes("II*") + Bytes{0, 8, 0, 0, 0, 2, 0, 0, 1, 3, 0, 1, 0, 0, 0, 0x20, 0x03, 0, 0, 1, 1, 4, 0, 1, 0, 0, 0,
                              0x58, 0x02, 0, 0},
       800, 600, 4},
      // An animation: the canvas counts, not its small frames.
      {"WebpAnimatedCanvas", ToBytes("RIFF") + Bytes{0, 0, 0, 0} + ToBytes("WEBPVP8X") + Bytes{10, 0, 0, 0, 0x12, 0, 0, 0,
                                                                                            0xFE, 0x3F, 0, 0xFE, 0x3F, 0},
       16383, 16383, 4},
      {"WebpLossless", ToBytes("RIFF") + Bytes{0, 0, 0, 0} + ToBytes("WEBPVP8L") + Bytes{5, 0, 0, 0, 0x2F, 0x7F, 0xC2, 0x77, 0},
       640, 480, 4},
      {"WebpLossy", ToBytes("RIFF") + Bytes{0, 0, 0, 0} + ToBytes("WEBPVP8 ") + Bytes{10, 0, 0, 0, 0, 0, 0, 0x9D, 0x01, 0x2A,
                                                                                       0x80, 0x07, 0x38, 0x04},
       1920, 1080, 3},
      {"J2kCodestream", Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0} + Be32(1200) + Be32(900) + Be32(200) + Be32(0), 1000,
       900, 4},
  };
  for (const Case& c : cases) {
    const std::optional<PictureShape> shape = ProbePictureShape(c.head);
    ASSERT_TRUE(shape) << c.name;
    EXPECT_EQ(shape->width, c.width) << c.name;
    EXPECT_EQ(shape->height, c.height) << c.name;
    EXPECT_EQ(shape->bytesPerPixel, c.bytesPerPixel) << c.name;
  }
  // Cut headers and strangers tell nothing.
  for (const Bytes& head : {ToBytes("\x89PNG\r\n\x1a\n") + Be32(13), ToBytes("FORM....ILBM"), Bytes{0xFF, 0xD8},
                            ToBytes("P6\n12"), ToBytes("BM")})
    EXPECT_FALSE(ProbePictureShape(head)) << head.size();
}

TEST(MemoryNeed, GrowsWithThePictureNotTheFile) {
  TempDir dir;
  const std::string big = dir.File("big.qoi"), small = dir.File("small.qoi");
  const Bytes end = {0, 0, 0, 0, 0, 0, 0, 1};
  WriteBytes(big, ToBytes("qoif") + Be32(10000) + Be32(10000) + Bytes{3, 0} + end);
  WriteBytes(small, ToBytes("qoif") + Be32(10) + Be32(10) + Bytes{3, 0} + end);
  JobOptions options;
  options.format = OutputFormat::Ppm;
  EXPECT_GE(EstimateMemoryNeed(big, options), std::uint64_t{300'000'000});
  EXPECT_LT(EstimateMemoryNeed(small, options), std::uint64_t{64} << 20);
  // A few bytes of animated WebP claiming a 16383 x 16383 canvas: the
  // canvas (and libwebp's picture of the frame) before anything is decoded.
  const std::string webp = dir.File("huge.webp");
  WriteBytes(webp, ToBytes("RIFF") + Bytes{22, 0, 0, 0} + ToBytes("WEBPVP8X") +
                       Bytes{10, 0, 0, 0, 0x12, 0, 0, 0, 0xFE, 0x3F, 0, 0xFE, 0x3F, 0});
  EXPECT_GE(EstimateMemoryNeed(webp, options), std::uint64_t{2} << 30);
  // The colour reducer's copy comes on top for palette outputs.
  options.format = OutputFormat::Png;
  options.depth = 8;
  EXPECT_GE(EstimateMemoryNeed(big, options), std::uint64_t{700'000'000});
  // A distance target's float copies and butteraugli's planes, per pixel of 100 MP.
  options.format = OutputFormat::Jpeg;
  options.depth = 24;
  const std::uint64_t plain = EstimateMemoryNeed(big, options);
  options.targetDistance = 1;
  EXPECT_GE(EstimateMemoryNeed(big, options), plain + std::uint64_t{200} * 100'000'000);
}

}  // namespace
}  // namespace rastello
