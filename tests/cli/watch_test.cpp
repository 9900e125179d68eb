// rastello-convert --watch through the real program: files that appear,
// files still being written, a restart with the journal, moving the done
// sources, a folder that goes away, Ctrl-C, and many files at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "convert/pnm_fixture.h"
#include "convert/watch_folder.h"
#include "core/native_path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Pgm;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

std::string Text(const std::string& path) {
  if (!fs::exists(PathFromUtf8(path))) return {};
  const testing::Bytes bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The pictures in a folder (not the journal), sorted.
std::vector<std::string> Pictures(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = Utf8FromPath(e.path().filename());
    if (name != WatchJournal::kFileName) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for `done` with a generous deadline: the watch rounds are short, but
// a sanitizer build converts slowly.
template <typename Done>
bool Eventually(Done done, std::chrono::seconds deadline = 60s) {
  for (const auto end = std::chrono::steady_clock::now() + deadline; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A watch of dir/in into dir/out, its report in dir/report.
class WatchRun {
 public:
  explicit WatchRun(const TempDir& dir) : dir_(dir) {
    fs::create_directories(dir.Path() / "in");
    fs::create_directories(dir.Path() / "out");
  }
  std::string In(const std::string& name = {}) const { return dir_.File(name.empty() ? "in" : "in/" + name); }
  fs::path Out() const { return dir_.Path() / "out"; }
  std::string Report() const { return Text(dir_.File("report")); }
  std::string Err() const { return Text(dir_.File("err")); }

  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--watch", In(), "-o", Utf8FromPath(Out()), "-f", "png", "--report",
                                     dir_.File("report")};
    args.insert(args.end(), extra.begin(), extra.end());
    program_ = std::make_unique<testing::ChildProcess>();
    ASSERT_TRUE(program_->Start(RASTELLO_CLI_PATH, args, dir_.File("stdout"), dir_.File("err")));
    ASSERT_TRUE(Eventually([&] { return Text(dir_.File("stdout")).find("Watching") != std::string::npos; }));
  }
  // Ctrl-C; the exit status.
  int Stop() {
    program_->Interrupt();
    return program_->WaitAtMost(60);
  }
  int Wait() { return program_->WaitAtMost(60); }

 private:
  const TempDir& dir_;
  std::unique_ptr<testing::ChildProcess> program_;
};

TEST(WatchTest, ConvertsWhatAppearsAndARestartOnlyWhatIsNew) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  WatchRun watch(dir);
  WriteBytes(watch.In("a.pgm"), Pgm(4, 3, 1));  // there before the start
  watch.Start();
  fs::create_directories(PathFromUtf8(watch.In("sub")));
  WriteBytes(watch.In("b.pgm"), Pgm(5, 2, 2));
  WriteBytes(watch.In("sub/c.pgm"), Pgm(2, 2, 3));  // below, without -r: not taken
  ASSERT_TRUE(Eventually([&] { return Lines(watch.Report()) == 2; })) << watch.Err();
  EXPECT_EQ(watch.Stop(), 0) << watch.Err();
  EXPECT_EQ(Pictures(watch.Out()), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_NE(watch.Report().find("\"width\":5,\"height\":2"), std::string::npos) << watch.Report();

  // While it was stopped: one new file, one changed, and a journal line torn by a crash.
  WriteBytes(watch.In("d.pgm"), Pgm(3, 3, 4));
  WriteBytes(watch.In("b.pgm"), Pgm(6, 2, 5));
  {
    std::FILE* journal = OpenFile(Utf8FromPath(watch.Out() / std::string(WatchJournal::kFileName)), "ab");
    ASSERT_NE(journal, nullptr);
    std::fputs("converted\t1\t2\tx.p", journal);
    std::fclose(journal);
  }
  watch.Start();
  ASSERT_TRUE(Eventually([&] { return Lines(watch.Report()) == 4; })) << watch.Err();
  std::this_thread::sleep_for(3s);  // a.pgm would have settled by now
  EXPECT_EQ(watch.Stop(), 0) << watch.Err();
  EXPECT_EQ(Lines(watch.Report()), 4u) << watch.Report();
  // The changed source gets a name of its own: the first output stays.
  EXPECT_EQ(Pictures(watch.Out()), (std::vector<std::string>{"a.png", "b.png", "b_conv.png", "d.png"}));
}

TEST(WatchTest, AFileStillBeingWrittenWaitsUntilItIsComplete) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  WatchRun watch(dir);
  watch.Start();
  const testing::Bytes whole = Pgm(64, 64, 9);
  std::FILE* file = OpenFile(watch.In("slow.pgm"), "wb");
  ASSERT_NE(file, nullptr);
  // Written in pieces over four seconds, never still for two.
  const std::size_t pieces = 8, piece = whole.size() / pieces;
  for (std::size_t i = 0; i < pieces; ++i) {
    ASSERT_EQ(std::fwrite(whole.data() + i * piece, 1, piece, file), piece);
    std::fflush(file);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(Pictures(watch.Out()).empty()) << "converted after piece " << i;
  }
  const std::size_t rest = whole.size() - pieces * piece;
  ASSERT_EQ(std::fwrite(whole.data() + pieces * piece, 1, rest, file), rest);
  std::fclose(file);
  ASSERT_TRUE(Eventually([&] { return Lines(watch.Report()) == 1; })) << watch.Err();
  EXPECT_EQ(watch.Stop(), 0) << watch.Err();
  EXPECT_NE(watch.Report().find("\"outcome\":\"converted\""), std::string::npos) << watch.Report();
  EXPECT_NE(watch.Report().find("\"width\":64,\"height\":64"), std::string::npos) << watch.Report();
}

TEST(WatchTest, AfterMoveTakesDoneSourcesAwayAndLeavesFailuresWhereTheyAre) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  WatchRun watch(dir);
  fs::create_directories(dir.Path() / "done/sub");
  WriteBytes(dir.File("done/a.pgm"), Pgm(1, 1, 0));  // a name already taken there
  WriteBytes(watch.In("a.pgm"), Pgm(4, 4, 1));
  fs::create_directories(PathFromUtf8(watch.In("sub")));
  WriteBytes(watch.In("sub/b.pgm"), Pgm(2, 2, 1));
  WriteBytes(watch.In("broken.pgm"), testing::ToBytes("P5 9 9 255 short"));
  watch.Start({"-r", "--after", "move:" + dir.File("done")});
  ASSERT_TRUE(Eventually([&] { return Lines(watch.Report()) == 3; })) << watch.Err();
  EXPECT_EQ(watch.Stop(), 1) << "a file failed";
  EXPECT_EQ(ReadBytes(dir.File("done/a.pgm")), Pgm(1, 1, 0)) << "never replaced";
  EXPECT_EQ(ReadBytes(dir.File("done/a_2.pgm")), Pgm(4, 4, 1));
  EXPECT_EQ(ReadBytes(dir.File("done/sub/b.pgm")), Pgm(2, 2, 1)) << "the tree is kept";
  EXPECT_FALSE(fs::exists(PathFromUtf8(watch.In("a.pgm"))));
  EXPECT_TRUE(fs::exists(PathFromUtf8(watch.In("broken.pgm")))) << "a failure stays";
  EXPECT_NE(watch.Err().find("broken.pgm: cannot read"), std::string::npos) << watch.Err();
}

TEST(WatchTest, AWatchedFolderThatGoesAwayEndsTheWatch) {
  TempDir dir;
  WatchRun watch(dir);
  watch.Start();
  fs::remove_all(PathFromUtf8(watch.In()));
  EXPECT_EQ(watch.Wait(), 1);
  EXPECT_NE(watch.Err().find("is gone"), std::string::npos) << watch.Err();
}

TEST(WatchTest, CtrlCEndsCleanlyWithTheJournalWhole) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  WatchRun watch(dir);
  for (int i = 0; i < 40; ++i) WriteBytes(watch.In("p" + std::to_string(i) + ".pgm"), Pgm(300, 300, i));
  watch.Start();
  ASSERT_TRUE(Eventually([&] { return Lines(watch.Report()) >= 1; })) << watch.Err();
  EXPECT_EQ(watch.Stop(), 0) << watch.Err();
  const std::string journal = Text(Utf8FromPath(watch.Out() / std::string(WatchJournal::kFileName)));
  ASSERT_TRUE(journal.ends_with('\n'));
  const std::size_t done = ReadJournalText(journal).size();
  EXPECT_EQ(done, Lines(watch.Report()));
  EXPECT_EQ(Pictures(watch.Out()).size(), done) << "every output in the journal, and nothing half-written";
}

TEST(WatchTest, AThousandFilesCopiedAndMovedInAtOnce) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  WatchRun watch(dir);
  fs::create_directories(dir.Path() / "staging");
  for (int i = 0; i < 500; ++i) WriteBytes(dir.File("staging/m" + std::to_string(i) + ".pgm"), Pgm(2, 2, i));
  watch.Start();
  for (int i = 0; i < 500; ++i) {
    WriteBytes(watch.In("c" + std::to_string(i) + ".pgm"), Pgm(2, 2, i));
    fs::rename(dir.Path() / ("staging/m" + std::to_string(i) + ".pgm"), PathFromUtf8(watch.In("m" + std::to_string(i) + ".pgm")));
  }
  ASSERT_TRUE(Eventually([&] { return Lines(watch.Report()) >= 1000; }, 300s)) << Lines(watch.Report());
  EXPECT_EQ(watch.Stop(), 0) << watch.Err();
  EXPECT_EQ(Pictures(watch.Out()).size(), 1000u);
  EXPECT_EQ(Lines(watch.Report()), 1000u) << "each file once";
}

TEST(WatchTest, CommandLinesThatCannotWatch) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in/out");
  fs::create_directories(dir.Path() / "out");
  const std::string in = dir.File("in"), out = dir.File("out");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--watch", dir.File("nowhere"), "-o", out}, "watch folder"},
      {{"--watch", in}, "needs -o"},
      {{"--watch", in, "-o", out, dir.File("x.png")}, "takes no PATH"},
      {{"--watch", in, "-o", in}, "must not be the watched folder"},
      {{"--watch", in, "-o", out, "-n"}, "--dry-run"},
      {{"--watch", in, "-o", out, "--after", "copy:" + out}, "move:DIR"},
      {{"--watch", in, "-o", out, "--after", "move:" + dir.File("nowhere")}, "does not exist"},
      {{"--watch", in, "-o", out, "--after", "move:" + in}, "watched folder itself"},
      {{"--after", "move:" + out, "-o", out, in}, "only with --watch"},
  };
  for (const Case& c : cases) {
    std::ostringstream o, e;
    const std::atomic<bool> stop{false};
    EXPECT_EQ(cli::RunCommandLine(c.args, o, e, stop, false), 2) << c.message;
    EXPECT_NE(e.str().find(c.message), std::string::npos) << e.str();
  }
  // The destination inside the watched folder is fine: it is left out.
  std::ostringstream o, e;
  const std::atomic<bool> stop{true};  // ends at once
  EXPECT_EQ(cli::RunCommandLine({"--watch", in, "-o", dir.File("in/out")}, o, e, stop, false), 0) << e.str();
}

}  // namespace
}  // namespace rastello
