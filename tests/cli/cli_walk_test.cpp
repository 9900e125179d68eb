// The command line's folder walk: folders it cannot list, device names,
// long paths and patterns (the last three as Windows has them).
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "convert/folder_walk.h"
#include "convert/pnm_fixture.h"
#include "core/native_path.h"
#include "support/device_named_file.h"
#include "support/temp_dir.h"
#include "support/too_deep_folders.h"

namespace rastello {
namespace {

namespace fs = std::filesystem;
using testing::Ppm;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome Convert(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  Outcome r;
  r.status = cli::RunCommandLine(args, out, err, stop, false);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::vector<nlohmann::json> ReportRows(const std::string& path) {
  const testing::Bytes bytes = ReadBytes(path);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::vector<nlohmann::json> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
  return rows;
}

// Names of the files directly in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(Utf8FromPath(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
TEST(CliWalkTest, AFolderThatCannotBeListedIsAFailedRow) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in");
  WriteBytes(dir.File("in/a.ppm"), Ppm(2, 2, 1));
  const testing::TooDeepFolders deep(dir.File("in"), "m");
  ASSERT_TRUE(deep.Made());
  WriteBytes(dir.File("in/z.ppm"), Ppm(2, 2, 2));
  fs::create_directories(dir.Path() / "out");
  const std::string row = deep.firstUnlisted + "/";
  for (const bool dryRun : {false, true}) {
    std::vector<std::string> args = {"-r", "-f", "pgm", "--report", dir.File("report.jsonl"), "-o", dir.File("out"),
                                     dir.File("in")};
    if (dryRun) args.insert(args.begin(), "-n");
    const Outcome r = Convert(args);
    const std::string reason = "i/o error: cannot list the folder: File name too long";
    if (dryRun) {
      EXPECT_NE(r.out.find(row + " -> (cannot read: " + reason + ")\n"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processed: 3 / 3 files\nLoad failures: 1\nSave failures: 0\n");
    EXPECT_NE(r.err.find(row + ": cannot read: " + reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(Names(dir.Path() / "out"), (std::vector<std::string>{"a.pgm", "z.pgm"}));
    const std::vector<nlohmann::json> rows = ReportRows(dir.File("report.jsonl"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].at("source"), row) << "in its place in the list";
    EXPECT_EQ(rows[1].at("outcome"), "load_failed");
    EXPECT_EQ(rows[1].at("reason"), reason);
    EXPECT_EQ(rows[3].at("load_failures"), 1);
  }
}

// The shell expands patterns here: one left as it is names no file.
TEST(CliWalkTest, NoPatternsOnPosix) {
  TempDir dir;
  WriteBytes(dir.File("a.ppm"), Ppm(2, 2, 1));
  const Outcome r = Convert({"-f", "pgm", "-o", dir.File(""), dir.File("*.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir.File("*.ppm") + ": cannot read: i/o error: No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.Path() / "a.pgm"));
}
#endif

#ifdef _WIN32
TEST(CliWalkTest, PatternsExpandOnWindows) {
  TempDir dir;
  for (const char* name : {"in sub/IMG_10.ppm", "in sub/img_2.PPM", "in sub/c.txt", "in sea/a.ppm"}) {
    fs::create_directories(fs::path(dir.File(name)).parent_path());
    WriteBytes(dir.File(name), Ppm(2, 2, 1));
  }
  fs::create_directories(dir.Path() / "out");
  const std::string sub = dir.File("in sub") + "\\";
  const Outcome r = Convert({"-n", "-f", "pgm", "-o", dir.File("out"), sub + "*.ppm", dir.File("in s?a") + "\\*",
                         sub + "*.gif"});
  EXPECT_EQ(r.out, sub + "img_2.PPM -> " + dir.File("out") + "\\img_2.pgm\n" +  //
                       sub + "IMG_10.ppm -> " + dir.File("out") + "\\IMG_10.pgm\n" +
                       dir.File("in sea") + "\\a.ppm -> " + dir.File("out") + "\\a.pgm\n" +  //
                       sub + "*.gif -> (cannot read: i/o error: no file matches)\n")
      << r.err;
  const Outcome real = Convert({"-f", "pgm", "-o", dir.File("out"), sub + "*.ppm", sub + "*.gif"});
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(real.out, "Processed: 3 / 3 files\nLoad failures: 1\nSave failures: 0\n");
  EXPECT_NE(real.err.find(sub + "*.gif: cannot read: i/o error: no file matches"), std::string::npos) << real.err;
  EXPECT_EQ(Names(dir.Path() / "out"), (std::vector<std::string>{"IMG_10.pgm", "img_2.pgm"}));
}

TEST(CliWalkTest, DeviceNamesAreSkippedOnWindows) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in");
  WriteBytes(dir.File("in/a.ppm"), Ppm(2, 2, 1));
  // Made through the long form, which takes the name as a file's.
  const testing::DeviceNamedFile device(dir.File("in/nul.ppm"), true);
  std::vector<FolderEntry> entries;
  std::string reason;
  ListFolder(dir.File("in"), entries, reason);
  if (entries.size() != 2) GTEST_SKIP() << "no file named nul.ppm here";
  fs::create_directories(dir.Path() / "out");
  const Outcome r = Convert({"-f", "pgm", "--report", dir.File("report.jsonl"), "-o", dir.File("out"), dir.File("in")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Processed: 2 / 2 files\nLoad failures: 0\nSave failures: 0\nSkipped: 1\n");
  EXPECT_NE(r.err.find("nul.ppm: skipped: a device name on Windows"), std::string::npos) << r.err;
  EXPECT_EQ(Names(dir.Path() / "out"), std::vector<std::string>{"a.pgm"});
  const std::vector<nlohmann::json> rows = ReportRows(dir.File("report.jsonl"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].at("outcome"), "skipped");
  EXPECT_EQ(rows[1].at("reason"), "a device name on Windows");
}

// A tree deeper than MAX_PATH under -r, named plainly and in the "\\?\" form.
TEST(CliWalkTest, LongPathsOnWindows) {
  TempDir dir;
  std::string folder = dir.File("in");
  while (folder.size() < 300) folder = JoinPath(folder, std::string(40, 'L') + std::to_string(folder.size()));
  fs::create_directories(PathFromUtf8(folder));
  WriteBytes(JoinPath(folder, "a.ppm"), Ppm(3, 2, 1));
  WriteBytes(dir.File("in/b.ppm"), Ppm(2, 2, 1));
  for (const std::string& given : {dir.File("in"), "\\\\?\\" + dir.File("in")}) {
    const fs::path out = dir.Path() / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    const Outcome r = Convert({"-r", "-f", "pgm", "-o", Utf8FromPath(out), given});
    EXPECT_EQ(r.status, 0) << given << r.err;
    EXPECT_EQ(r.out, "Processed: 2 / 2 files\nLoad failures: 0\nSave failures: 0\n") << given << r.err;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a.pgm", "b.pgm"})) << given;
  }
  {
    // The tree kept below the destination: its folders made as deep.
    const fs::path out = dir.Path() / "tree";
    fs::create_directories(out);
    const Outcome r = Convert({"-r", "--keep-tree", "-f", "pgm", "-o", Utf8FromPath(out), dir.File("in")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string kept = Utf8FromPath(out) + folder.substr(dir.File("in").size());
    EXPECT_EQ(KindOfPath(JoinPath(kept, "a.pgm")), PathKind::File) << r.err;
    RemoveFile(JoinPath(kept, "a.pgm"));
    for (std::string level = kept; level.size() > Utf8FromPath(out).size();
         level = Utf8FromPath(PathFromUtf8(level).parent_path())) {
      std::error_code removed;
      fs::remove(PathFromUtf8(level), removed);
    }
  }
  // Written there too.
  const Outcome r = Convert({"-f", "ppm", "-o", folder, JoinPath(folder, "a.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(KindOfPath(JoinPath(folder, "a_conv.ppm")), PathKind::File);
  for (const char* name : {"a.ppm", "a_conv.ppm"}) RemoveFile(JoinPath(folder, name));
  // The test folder's own removal does not reach so deep.
  for (std::string level = folder; level.size() > dir.File("").size(); level = Utf8FromPath(PathFromUtf8(level).parent_path())) {
    std::error_code removed;
    fs::remove(PathFromUtf8(level), removed);
  }
}
#endif

}  // namespace
}  // namespace rastello
