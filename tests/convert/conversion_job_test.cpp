#include "convert/conversion_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "convert/pnm_fixture.h"
#include "readers/load_picture.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Pgm;
using testing::Ppm;
using testing::ReadBytes;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteBytes;

// Records what the job tells the window.
class Recorder : public JobObserver {
 public:
  std::vector<std::string> rows;
  std::vector<std::string> events;
  std::vector<RowResult> results;
  int finished = 0;
  std::function<void(std::int64_t)> onStarted;
  std::function<void(std::int64_t)> onFinished;
  std::function<std::optional<std::string>()> destination;

  std::int64_t RowCount() override { return static_cast<std::int64_t>(rows.size()); }
  std::string RowPath(std::int64_t row) override { return rows[static_cast<std::size_t>(row)]; }
  std::optional<std::string> DestinationText() override { return destination ? destination() : std::nullopt; }
  void Progress(std::int64_t value) override { events.push_back("progress " + std::to_string(value)); }
  void RowStarted(std::int64_t row) override {
    events.push_back("start " + std::to_string(row));
    if (onStarted) onStarted(row);
  }
  void RowFinished(std::int64_t row, const RowResult& result) override {
    events.push_back("end " + std::to_string(row) + " " + std::string(JobOutcomeName(result.outcome)));
    inProgress.erase(row);
    results.push_back(result);
    if (onFinished) onFinished(row);
  }
  void JobFinished() override { ++finished; }
  // Several workers: the runner calls these one at a time.
  void RowBegun(std::int64_t row) override {
    events.push_back("begun " + std::to_string(row));
    inProgress.insert(row);
    if (onStarted) onStarted(row);
  }
  void KeepInView(std::int64_t row) override {
    if (inProgress.empty() || row != *inProgress.begin()) events.push_back("view not on the lowest row");
  }
  std::set<std::int64_t> inProgress;  // begun, not yet ended
};

class ConversionJobTest : public ::testing::Test {
 protected:
  ConversionJobTest() { std::filesystem::create_directories(dir.Path() / "out"); }
  JobOptions ToPpm() const {
    JobOptions o;
    o.format = OutputFormat::Ppm;
    o.depth = 24;
    o.destination = dir.File("out/");
    return o;
  }
  TempDir dir;
  ImageTable table;
  Recorder recorder;
};

TEST_F(ConversionJobTest, EmptyListStillFinishes) {
  ConversionJob job(table, recorder, ToPpm());
  EXPECT_EQ(job.Run(), 0);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(recorder.finished, 1);
  EXPECT_EQ(job.processed, 0);
  EXPECT_EQ(job.loadFailures, 0);
  EXPECT_EQ(job.saveFailures, 0);
}

TEST_F(ConversionJobTest, EveryRowEndsWithItsOutcome) {
  WriteBytes(dir.File("good.ppm"), Ppm(3, 2, 1));
  WriteBytes(dir.File("text.ppm"), ToBytes("P9 1 1 255 0 0 0"));  // not passed on to another reader
  WriteBytes(dir.File("short.pgm"), ToBytes("P5 4 4 255 abc"));
  WriteBytes(dir.File("grey.pgm"), Pgm(2, 2, 9));
  WriteBytes(dir.File("blocked.pgm"), Pgm(1, 1, 9));
  std::filesystem::create_directories(dir.Path() / "out/blocked.ppm");  // a folder holds the output name
  recorder.rows = {dir.File("good.ppm"),  dir.File("missing.ppm"), dir.File("text.ppm"),
                   dir.File("short.pgm"), dir.File("grey.pgm"),    dir.File("blocked.pgm")};
  ConversionJob job(table, recorder, ToPpm());
  job.Run();

  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"progress 0", "start 0", "end 0 converted", "progress 1", "start 1",
                                      "end 1 load failed", "progress 2", "start 2", "end 2 load failed", "progress 3",
                                      "start 3", "end 3 load failed", "progress 4", "start 4", "end 4 converted",
                                      "progress 5", "start 5", "end 5 save failed"}));
  EXPECT_EQ(job.processed, 6);
  EXPECT_EQ(job.loadFailures, 3);
  EXPECT_EQ(job.saveFailures, 1);
  EXPECT_EQ(recorder.finished, 1);
  EXPECT_EQ(recorder.results[0].outputPath, dir.File("out/good.ppm"));
  EXPECT_TRUE(recorder.results[1].outputPath.empty()) << "no name is built for a failed load";
  EXPECT_NE(recorder.results[3].reason.find("truncated"), std::string::npos) << recorder.results[3].reason;
  EXPECT_EQ(recorder.results[5].outputPath, dir.File("out/blocked.ppm"));
  EXPECT_FALSE(recorder.results[5].reason.empty());
  EXPECT_EQ(ReadBytes(dir.File("out/grey.ppm")),
            Concat(ToBytes("P6\n2\n2\n255\n"), Bytes{9, 9, 9, 14, 14, 14, 19, 19, 19, 24, 24, 24}));
}

TEST_F(ConversionJobTest, NoDepthSelectedFailsToSave) {
  WriteBytes(dir.File("a.ppm"), Ppm(2, 2, 3));
  recorder.rows = {dir.File("a.ppm")};
  JobOptions noDepth = ToPpm();
  noDepth.format = OutputFormat::Qoi;
  noDepth.depth = 0;  // no depth button selected
  ConversionJob job(table, recorder, noDepth);
  job.Run();
  EXPECT_EQ(job.saveFailures, 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "out"));
}

TEST_F(ConversionJobTest, AWatermarkThatCannotBeReadFailsEveryRowUnconverted) {
  WriteBytes(dir.File("a.ppm"), Ppm(2, 2, 3));
  WriteBytes(dir.File("b.ppm"), Ppm(2, 2, 4));
  recorder.rows = {dir.File("a.ppm"), dir.File("b.ppm")};
  for (int workers : {1, 2}) {
    JobOptions options = ToPpm();
    options.workers = workers;
    options.edits.watermark = dir.File("missing.png");
    ConversionJob job(table, recorder, options);
    job.Run();
    EXPECT_EQ(job.processed, 2);
    EXPECT_EQ(job.saveFailures, 2);
    ASSERT_EQ(recorder.results.size(), 2u * workers);
    EXPECT_EQ(recorder.results.back().reason.rfind("cannot read the watermark '" + dir.File("missing.png"), 0), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "out"));
  }
}

TEST_F(ConversionJobTest, CancelDuringRowKLetsItFinish) {
  for (int i = 0; i < 6; ++i) {
    WriteBytes(dir.File("p" + std::to_string(i) + ".ppm"), Ppm(2, 2, static_cast<std::uint8_t>(i)));
    recorder.rows.push_back(dir.File("p" + std::to_string(i) + ".ppm"));
  }
  ConversionJob job(table, recorder, ToPpm());
  constexpr int k = 2;
  recorder.onStarted = [&](std::int64_t row) {
    if (row == k) job.Cancel();
  };
  job.Run();
  EXPECT_EQ(job.processed, k + 1);
  EXPECT_EQ(recorder.events.back(), "end 2 converted");
  EXPECT_EQ(recorder.finished, 1);
  EXPECT_EQ(dir.List().size(), 7u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "out"), {}), k + 1);
}

TEST_F(ConversionJobTest, HeldJobWaitsBeforeItsNextRow) {
  WriteBytes(dir.File("a.ppm"), Ppm(2, 2, 3));
  recorder.rows = {dir.File("a.ppm"), dir.File("a.ppm"), dir.File("a.ppm")};
  ConversionJob job(table, recorder, ToPpm());
  std::atomic<int> rowsEnded{0};
  // The window holds the job while it asks; here the first row's end does.
  recorder.onFinished = [&](std::int64_t row) {
    if (row == 0) job.Hold();
    ++rowsEnded;
  };
  std::thread worker([&] { job.Run(); });
  while (rowsEnded.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rowsEnded.load(), 1) << "the held job began another row";
  job.Cancel();  // the question was answered "cancel"
  job.LetRun();
  worker.join();
  EXPECT_EQ(job.processed, 1);
  EXPECT_EQ(recorder.finished, 1);
}

TEST_F(ConversionJobTest, RowsAndDestinationAreReadAgain) {
  WriteBytes(dir.File("a.ppm"), Ppm(2, 2, 3));
  std::filesystem::create_directories(dir.Path() / "second");
  recorder.rows = {dir.File("a.ppm")};
  int names = 0;
  recorder.destination = [&]() -> std::optional<std::string> {
    return ++names == 1 ? dir.File("out/") : dir.File("second/");
  };
  // A row added while the job runs is still converted.
  recorder.onFinished = [&](std::int64_t row) {
    if (row == 0) recorder.rows.push_back(dir.File("a.ppm"));
  };
  ConversionJob job(table, recorder, ToPpm());
  job.Run();
  EXPECT_EQ(job.processed, 2);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "out/a.ppm"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "second/a.ppm"));
}

TEST_F(ConversionJobTest, SameBaseWithSaveToSourceTakesTheNextConvName) {
  WriteBytes(dir.File("a.ppm"), Ppm(2, 1, 50));
  WriteBytes(dir.File("a.pgm"), Pgm(2, 1, 7));
  recorder.rows = {dir.File("a.ppm"), dir.File("a.pgm")};
  JobOptions options = ToPpm();
  options.saveToSource = true;
  ConversionJob job(table, recorder, options);
  job.Run();
  ASSERT_EQ(recorder.results.size(), 2u);
  EXPECT_EQ(recorder.results[0].outputPath, dir.File("a_conv.ppm"));
  EXPECT_EQ(recorder.results[1].outputPath, dir.File("a_conv2.ppm")) << "the first row's file is kept";
  EXPECT_EQ(ReadBytes(dir.File("a_conv2.ppm")), Concat(ToBytes("P6\n2\n1\n255\n"), Bytes{7, 7, 7, 12, 12, 12}));
  EXPECT_EQ(ReadBytes(dir.File("a.ppm")), Ppm(2, 1, 50)) << "the source is never overwritten";
}

TEST_F(ConversionJobTest, RawExportsReadTheSourceBytes) {
  WriteBytes(dir.File("notes.txt"), ToBytes("hello"));
  recorder.rows = {dir.File("notes.txt"), dir.File("gone.txt")};
  JobOptions options = ToPpm();
  options.format = OutputFormat::Base64;
  options.depthTag = true;
  ConversionJob job(table, recorder, options);
  job.Run();
  EXPECT_EQ(ReadBytes(dir.File("out/notes.b64")), ToBytes("aGVsbG8="));
  EXPECT_EQ(job.loadFailures, 1);
  EXPECT_EQ(recorder.results[1].outputPath, dir.File("out/gone.b64")) << "named before the source is opened";
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out/gone.b64"));
}

}  // namespace
}  // namespace rastello

namespace rastello {
namespace {

// Each image format reaches its writer with the right id, options and depth:
// the output reads back at the source's size.
TEST_F(ConversionJobTest, EveryImageFormatWritesAReadableFile) {
  WriteBytes(dir.File("pic.ppm"), Ppm(7, 5, 40));
  struct Case {
    OutputFormat format;
    int depth;
    bool dither;
  };
  for (const Case& c :
       {Case{OutputFormat::Bmp, 8, true}, Case{OutputFormat::Png, 4, true}, Case{OutputFormat::Png, 32, false},
        Case{OutputFormat::Jpeg, 24, false}, Case{OutputFormat::Jpeg2000, 24, false}, Case{OutputFormat::Pgm, 8, false},
        Case{OutputFormat::Ppm, 24, false}, Case{OutputFormat::Qoi, 32, false}}) {
    Recorder rows;
    rows.rows = {dir.File("pic.ppm")};
    JobOptions options = ToPpm();
    options.format = c.format;
    options.depth = c.depth;
    options.dither = c.dither;
    options.quality = 6;
    options.depthTag = true;
    ConversionJob job(table, rows, options);
    job.Run();
    const std::string name(FormatInfo(c.format).listText);
    ASSERT_EQ(rows.results.size(), 1u);
    EXPECT_EQ(rows.results[0].outcome, JobOutcome::Converted) << name << ": " << rows.results[0].reason;
    ImageTable check;
    EXPECT_NE(LoadPicture(check, rows.results[0].outputPath), 0) << name;
    EXPECT_EQ(check.ImageWidth(1), 7) << name;
    EXPECT_EQ(check.ImageHeight(1), 5) << name;
  }
}

std::map<std::string, Bytes> Files(const std::filesystem::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    files[e.path().filename().string()] = ReadBytes(e.path().string());
  return files;
}

// On several workers: rows begin in list order and each before it ends, the
// view stays on the lowest row in progress, progress counts finished rows,
// and the counts and files are those of one row after another.
TEST_F(ConversionJobTest, WorkersGiveTheFilesOfOneRowAfterAnother) {
  WriteBytes(dir.File("a.ppm"), Ppm(5, 4, 1));
  WriteBytes(dir.File("a.pgm"), Pgm(6, 3, 2));
  WriteBytes(dir.File("b.ppm"), Ppm(7, 2, 3));
  WriteBytes(dir.File("cut.ppm"), ToBytes("P6 9 9 255 abc"));
  const std::vector<std::string> rows = {dir.File("a.ppm"), dir.File("a.pgm"),   dir.File("b.ppm"),
                                         dir.File("cut.ppm"), dir.File("a.ppm"), dir.File("b.ppm")};
  std::map<int, std::map<std::string, Bytes>> outputs;
  for (const int workers : {1, 4}) {
    const std::string out = dir.File("out" + std::to_string(workers) + "/");
    std::filesystem::create_directories(out);
    Recorder seen;
    seen.rows = rows;
    JobOptions options = ToPpm();
    options.destination = out;
    options.workers = workers;
    ImageTable own;
    ConversionJob job(own, seen, options);
    job.Run();
    EXPECT_EQ(job.processed, 6);
    EXPECT_EQ(job.loadFailures, 1);
    EXPECT_EQ(job.saveFailures, 0);
    EXPECT_EQ(seen.finished, 1);
    outputs[workers] = Files(out);
    if (workers == 1) continue;
    std::vector<std::string> begun, progress;
    std::set<std::string> ended;
    for (const std::string& e : seen.events) {
      if (e.starts_with("begun ")) begun.push_back(e.substr(6));
      if (e.starts_with("progress ")) progress.push_back(e.substr(9));
      if (e.starts_with("end ")) ended.insert(e.substr(4, e.find(' ', 4) - 4));
      if (e.starts_with("begun ")) {
        EXPECT_FALSE(ended.contains(e.substr(6))) << "row " << e << " began after it ended";
      }
      EXPECT_NE(e, "view not on the lowest row");
    }
    EXPECT_EQ(begun, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(progress, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(ended.size(), 6u);
  }
  EXPECT_EQ(outputs[1], outputs[4]);
  EXPECT_EQ(outputs[4].size(), 5u);  // a, a_conv, a_conv2, b, b_conv
}

// A cancel as row k begins begins no later row; a hold holds every worker.
TEST_F(ConversionJobTest, WorkersStopAndHoldLikeOne) {
  WriteBytes(dir.File("a.ppm"), Ppm(40, 40, 3));
  recorder.rows.assign(40, dir.File("a.ppm"));
  JobOptions options = ToPpm();
  options.workers = 4;
  {
    ConversionJob job(table, recorder, options);
    recorder.onStarted = [&](std::int64_t row) {
      if (row == 2) job.Cancel();
    };
    job.Run();
    EXPECT_EQ(job.processed, 3);
    EXPECT_EQ(std::count_if(recorder.events.begin(), recorder.events.end(),
                            [](const std::string& e) { return e.starts_with("end "); }),
              3);
  }
  Recorder held;
  held.rows = recorder.rows;
  ConversionJob job(table, held, options);
  std::atomic<int> rowsEnded{0};
  held.onFinished = [&](std::int64_t row) {
    if (row == 0) job.Hold();
    ++rowsEnded;
  };
  std::thread worker([&] { job.Run(); });
  while (rowsEnded.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // rows in progress end
  const int endedWhileHeld = rowsEnded.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rowsEnded.load(), endedWhileHeld) << "a held worker began a row";
  EXPECT_LT(endedWhileHeld, 40);
  job.Cancel();
  job.LetRun();
  worker.join();
  EXPECT_EQ(job.processed, rowsEnded.load());
}

}  // namespace
}  // namespace rastello

namespace rastello {
namespace {

// Names as the window's run does, and counts every turn a row takes.
class TurnCounter : public RowNaming {
 public:
  std::string EarlierOutput(std::int64_t, const std::string& source, const OutputStem& stem) override {
    const std::string plain = names.SkipName(stem.base, stem.extension, source);
    return names.ExistsFromBefore(plain) ? plain : std::string();
  }
  void InTurn(std::int64_t row, const std::function<void(RunNames&)>& naming) override {
    ++turns[row];
    naming(names);
  }
  RunNames names;
  std::map<std::int64_t, int> turns;
};

// The parallel runner's rows wait for every earlier row's turn, so a path
// through the row that skipped its turn would stop the run.
TEST_F(ConversionJobTest, EveryPathThroughARowTakesItsNamingTurnOnce) {
  WriteBytes(dir.File("a.ppm"), Ppm(3, 2, 1));
  WriteBytes(dir.File("out/done.ppm"), Ppm(1, 1, 1));  // converted by an earlier run
  WriteBytes(dir.File("out/a_3x2.ppm"), Ppm(1, 1, 1));
  struct Case {
    const char* name;
    std::string source;
    std::function<void(JobOptions&, RowRequest&)> set;
    JobOutcome outcome;
    std::string outputPath;  // relative to the folder; empty: none
    bool written;
  };
  const std::vector<Case> cases = {
      {"converted", "a.ppm", [](JobOptions&, RowRequest&) {}, JobOutcome::Converted, "out/a.ppm", true},
      {"skipped unread (the source is missing)", "done.ppm",
       [](JobOptions& o, RowRequest&) { o.skipExisting = true; }, JobOutcome::Skipped, "out/done.ppm", false},
      {"skipped once the size is known", "a.ppm",
       [](JobOptions& o, RowRequest&) {
         o.skipExisting = true;
         o.sizeTag = true;
       },
       JobOutcome::Skipped, "out/a_3x2.ppm", false},
      {"load failed", "missing.ppm", [](JobOptions&, RowRequest&) {}, JobOutcome::LoadFailed, "", false},
      {"raw export of a missing source", "missing.ppm", [](JobOptions& o, RowRequest&) { o.format = OutputFormat::Base64; },
       JobOutcome::LoadFailed, "out/missing.b64", false},
      {"dry run", "a.ppm", [](JobOptions&, RowRequest& r) { r.dryRun = true; }, JobOutcome::Converted, "out/a.ppm",
       false},
      {"sub-folder outside the destination", "a.ppm", [](JobOptions&, RowRequest& r) { r.subFolder = "../up/"; },
       JobOutcome::SaveFailed, "out/../up/a.ppm", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.Path() / "out/a.ppm");
    JobOptions options = ToPpm();
    RowRequest request;
    request.row = 7;
    request.source = dir.File(c.source);
    request.destination = options.destination;
    c.set(options, request);
    TurnCounter naming;
    const RowResult result = ConvertRow(table, ApplyTagConditions(options), request, naming);
    EXPECT_EQ(naming.turns, (std::map<std::int64_t, int>{{7, 1}})) << c.name;
    EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.reason;
    // Compared by path: the separators are the system's own.
    EXPECT_EQ(std::filesystem::path(result.outputPath),
              std::filesystem::path(c.outputPath.empty() ? std::string() : dir.File(c.outputPath)))
        << c.name;
    EXPECT_EQ(std::filesystem::exists(dir.Path() / "out/a.ppm"), c.written) << c.name;
    if (c.outcome == JobOutcome::Converted) {
      EXPECT_EQ(std::pair(result.width, result.height), std::pair(3, 2)) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "up"));
}

// One row after another and on workers the rows end alike, and each
// outcome is counted once, also where the runner counts for the window.
TEST_F(ConversionJobTest, WorkersCountEveryOutcomeOnce) {
  WriteBytes(dir.File("a.ppm"), Ppm(3, 2, 1));
  WriteBytes(dir.File("b.pgm"), Pgm(2, 2, 9));
  WriteBytes(dir.File("b.ppm"), Ppm(2, 1, 5));
  WriteBytes(dir.File("c.ppm"), Ppm(1, 1, 3));
  const std::vector<std::string> rows = {dir.File("a.ppm"), dir.File("missing.ppm"), dir.File("b.pgm"),
                                         dir.File("b.ppm"), dir.File("c.ppm")};
  std::map<int, std::vector<std::pair<JobOutcome, std::string>>> ends;
  for (const int workers : {1, 3}) {
    const std::string out = "out" + std::to_string(workers) + "/";
    std::filesystem::create_directories(dir.Path() / out / "c.ppm");  // a folder holds c's name
    WriteBytes(dir.File(out + "a.ppm"), Ppm(1, 1, 1));                // from an earlier run
    Recorder seen;
    seen.rows = rows;
    JobOptions options = ToPpm();
    options.destination = dir.File(out);
    options.skipExisting = true;
    options.workers = workers;
    ImageTable own;
    ConversionJob job(own, seen, options);
    job.Run();
    EXPECT_EQ(job.processed, 5) << workers;
    EXPECT_EQ(job.loadFailures, 1) << workers;
    EXPECT_EQ(job.saveFailures, 1) << workers;
    EXPECT_EQ(job.skipped, 1) << workers;
    for (const RowResult& r : seen.results) {
      const std::string relative = r.outputPath.empty() ? std::string() : r.outputPath.substr(dir.File(out).size());
      ends[workers].emplace_back(r.outcome, relative);
    }
    std::sort(ends[workers].begin(), ends[workers].end());
  }
  EXPECT_EQ(ends[1], ends[3]);
  EXPECT_EQ(ends[1], (std::vector<std::pair<JobOutcome, std::string>>{{JobOutcome::Converted, "b.ppm"},
                                                                     {JobOutcome::Converted, "b_conv.ppm"},
                                                                     {JobOutcome::LoadFailed, ""},
                                                                     {JobOutcome::SaveFailed, "c.ppm"},
                                                                     {JobOutcome::Skipped, "a.ppm"}}));
}

}  // namespace
}  // namespace rastello
