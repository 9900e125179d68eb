#include "convert/existing_outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/destination_folder.h"
#include "convert/name_case.h"
#include "convert/output_name.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

void Make(const TempDir& dir, const std::vector<const char*>& files) {
  for (const char* name : files) {
    fs::create_directories((dir.Path() / name).parent_path());
    WriteBytes(dir.File(name), {1});
  }
}

std::vector<std::string> InDir(const TempDir& dir, const std::vector<const char*>& names) {
  std::vector<std::string> paths;
  for (const char* name : names) paths.push_back(dir.File(name));
  return paths;
}

// Two rows whose plain name is out/a.png: the second always takes a "_conv" name.
TEST(RunNamesTest, EachPolicyNamesAndTellsWhatItReplaces) {
  struct Case {
    const char* name;
    ExistingPolicy policy;
    std::vector<const char*> before;  // files in out/ from before the run
    const char* first;
    bool firstReplaces;
    const char* second;
    bool secondReplaces;
  };
  const Case cases[] = {
      {"nothing there", ExistingPolicy::Replace, {}, "a.png", false, "a_conv.png", false},
      {"replace takes the earlier _conv", ExistingPolicy::Replace, {"a.png", "a_conv.png"}, "a_conv.png", true,
       "a_conv2.png", false},
      {"replace: _conv2 from before too", ExistingPolicy::Replace, {"a.png", "a_conv.png", "a_conv2.png"},
       "a_conv.png", true, "a_conv2.png", true},
      {"keep both passes over them", ExistingPolicy::KeepBoth, {"a.png", "a_conv.png", "a_conv3.png"},
       "a_conv2.png", false, "a_conv4.png", false},
      {"keep both with the plain name free", ExistingPolicy::KeepBoth, {"a_conv.png"}, "a.png", false, "a_conv2.png",
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.Path() / "out");
    for (const char* name : c.before) WriteBytes(dir.File(std::string("out/") + name), {});  // empty still counts
    RunNames names;
    const std::string base = dir.File("out/a");
    const ClaimedName first = names.Claim(base, ".png", c.policy);
    // The run writes its first output before the second names.
    WriteBytes(first.path, {2});
    const ClaimedName second = names.Claim(base, ".png", c.policy);
    EXPECT_EQ(first.path, dir.File(std::string("out/") + c.first)) << c.name;
    EXPECT_EQ(first.replaces, c.firstReplaces) << c.name;
    EXPECT_EQ(second.path, dir.File(std::string("out/") + c.second)) << c.name;
    EXPECT_EQ(second.replaces, c.secondReplaces) << c.name;
  }
}

TEST(RunNamesTest, SkipNameOfTheRowsOwnSourceIsItsConvName) {
  TempDir dir;
  struct Case {
    bool ignoresCase;
    const char* base;
    const char* source;
    const char* expected;
  };
  for (const Case& c : {
           Case{false, "a", "a.jpg", "a_conv.jpg"},  // a source is never its own output
           Case{false, "./a", "a.jpg", "./a_conv.jpg"},  // compared as paths
           Case{false, "a", "a.png", "a.jpg"},
           Case{false, "A", "A.JPG", "A.jpg"},
           Case{true, "A", "A.JPG", "A_conv.jpg"},  // one file where the folder ignores case
           Case{true, "a", "b.jpg", "a.jpg"},
       }) {
    const RunNames names({}, [&](const std::string&) { return c.ignoresCase; });
    EXPECT_EQ(names.SkipName(dir.File(c.base), ".jpg", dir.File(c.source)), dir.File(c.expected))
        << c.base << " from " << c.source << (c.ignoresCase ? ", case ignored" : "");
  }
}

// Outputs beside their sources, JPEG to JPEG: a second run over the folder
// finds every earlier result and converts nothing.
TEST(EarlierOutputsTest, BesideTheSourcesASecondRunLeavesEverythingAlone) {
  TempDir dir;
  JobOptions options;
  options.format = OutputFormat::Jpeg;
  options.saveToSource = true;
  options.existing = ExistingPolicy::Skip;

  Make(dir, {"a.jpg", "b.jpg", "c.png"});
  const std::vector<std::string> first = InDir(dir, {"a.jpg", "b.jpg", "c.png"});
  EXPECT_EQ(EarlierOutputs(first, options), std::vector<std::string>(3)) << "the sources are no earlier outputs";

  Make(dir, {"a_conv.jpg", "b_conv.jpg", "c.jpg"});  // what the first run wrote
  const std::vector<std::string> second = InDir(dir, {"a.jpg", "a_conv.jpg", "b.jpg", "b_conv.jpg", "c.jpg", "c.png"});
  EXPECT_EQ(EarlierOutputs(second, options),
            InDir(dir, {"a_conv.jpg", "a_conv.jpg", "b_conv.jpg", "b_conv.jpg", "c.jpg", "c.jpg"}))
      << "a_conv.jpg is a.jpg's result, c.jpg is c.png's: each is left alone as a source too";

  options.existing = ExistingPolicy::Replace;
  EXPECT_EQ(EarlierOutputs(second, options), std::vector<std::string>(6)) << "only Skip leaves rows alone";
  options.skipExisting = true;
  EXPECT_EQ(EarlierOutputs(second, options)[0], dir.File("a_conv.jpg")) << "skipExisting is Skip";
}

TEST(CountReplacementsTest, CountsWhatTheRunWouldReplace) {
  struct Case {
    const char* name;
    std::vector<const char*> before;
    std::function<void(JobOptions&)> set;
    std::int64_t expected;
  };
  // Rows a.ppm, a.pgm and b.ppm to PNG in out/.
  const std::int64_t caseBlind = FolderIgnoresCase(fs::temp_directory_path().string()) ? 1 : 0;
  const Case cases[] = {
      {"nothing there", {}, [](JobOptions&) {}, 0},
      {"plain names alone are never replaced", {"out/a.png", "out/b.png"}, [](JobOptions&) {}, 0},
      {"a's _conv and b's", {"out/a.png", "out/a_conv.png", "out/b.png", "out/b_conv.png"}, [](JobOptions&) {}, 2},
      {"a.pgm's name follows a.ppm's", {"out/a_conv.png"}, [](JobOptions&) {}, 1},
      {"a.pgm's _conv2", {"out/a_conv2.png"}, [](JobOptions&) {}, 0},
      {"a.pgm's _conv2 after a's _conv", {"out/a.png", "out/a_conv2.png"}, [](JobOptions&) {}, 1},
      {"keep both never replaces", {"out/a.png", "out/a_conv.png"},
       [](JobOptions& o) { o.existing = ExistingPolicy::KeepBoth; }, 0},
      {"skip leaves a alone, a.pgm too", {"out/a.png", "out/a_conv.png", "out/a_conv2.png"},
       [](JobOptions& o) { o.skipExisting = true; }, 0},
      {"skip: a.pgm still takes a's _conv", {"out/a_conv.png"}, [](JobOptions& o) { o.existing = ExistingPolicy::Skip; },
       1},
      {"tags are in the names", {"out/b_24Bit.png", "out/b_24Bit_conv.png", "out/b_conv.png"},
       [](JobOptions& o) { o.depthTag = true; }, 1},
      {"size tag: a _conv of any size", {"out/a_10x20.png", "out/a_10x20_conv.png", "out/b_3x3.png", "out/b_3x3_conv.jpg"},
       [](JobOptions& o) { o.sizeTag = true; }, 2},
      {"size tag: a _conv in another spelling", {"out/A_10X20_CONV.PNG"}, [](JobOptions& o) { o.sizeTag = true; },
       2 * caseBlind},  // a.ppm's and a.pgm's
      {"size tag: not without a size", {"out/a_conv.png", "out/a_10x_conv.png", "out/a_10x20_convX.png"},
       [](JobOptions& o) { o.sizeTag = true; }, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Make(dir, {"a.ppm", "a.pgm", "b.ppm"});
    fs::create_directories(dir.Path() / "out");
    Make(dir, c.before);
    JobOptions options;
    options.destination = dir.File("out/");
    c.set(options);
    EXPECT_EQ(CountReplacements(InDir(dir, {"a.ppm", "a.pgm", "b.ppm"}), options), c.expected) << c.name;
  }
}

TEST(CountReplacementsTest, BesideTheSourcesAndBelowTheDestination) {
  TempDir dir;
  Make(dir, {"a.png", "a_conv.png", "t/x.ppm", "out/sub/x.png", "out/sub/x_conv.png"});
  JobOptions options;
  options.saveToSource = true;
  EXPECT_EQ(CountReplacements(InDir(dir, {"a.png"}), options), 1) << "a_conv.png from before";
  EXPECT_EQ(CountReplacements(InDir(dir, {"a.png", "a_conv.png"}), options), 0) << "a source is never replaced";
  options.saveToSource = false;
  options.destination = dir.File("out/");
  EXPECT_EQ(CountReplacements(InDir(dir, {"t/x.ppm"}), options, {"sub/"}), 1);
  EXPECT_EQ(CountReplacements(InDir(dir, {"t/x.ppm"}), options, {""}), 0);
}

// The files counted are named, in list order (the window lists them before the run).
TEST(CountReplacementsTest, NamesTheFilesItCounts) {
  struct Case {
    std::vector<const char*> before;
    bool sizeTag;
    std::vector<const char*> replaced;
  };
  const Case cases[] = {
      {{"out/a.png", "out/a_conv.png", "out/b.png", "out/b_conv.png"}, false, {"out/a_conv.png", "out/b_conv.png"}},
      {{"out/a_conv.png"}, false, {"out/a_conv.png"}},  // a.ppm takes a.png, a.pgm the earlier a_conv.png
      {{"out/b_3x3.png", "out/b_3x3_conv.png"}, true, {"out/b_3x3_conv.png"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Make(dir, {"a.ppm", "a.pgm", "b.ppm"});
    fs::create_directories(dir.Path() / "out");
    Make(dir, c.before);
    JobOptions options;
    options.destination = dir.File("out/");
    options.sizeTag = c.sizeTag;
    const std::vector<std::string> sources = InDir(dir, {"a.ppm", "a.pgm", "b.ppm"});
    EXPECT_EQ(ReplacedOutputs(sources, options), InDir(dir, c.replaced)) << c.replaced.front();
    EXPECT_EQ(CountReplacements(sources, options), static_cast<std::int64_t>(c.replaced.size()));
  }
}

TEST(DestinationFolderTest, HoldsTheDestinationAndWhatLiesBelow) {
  TempDir dir;
  fs::create_directories(dir.Path() / "t/web/deep");
  fs::create_directories(dir.Path() / "t/webby");
  std::error_code linked;
  fs::create_directory_symlink(dir.Path() / "t/web", dir.Path() / "link", linked);
  const std::string t = dir.File("t");
  struct Case {
    std::string destination;
    std::string folder;
    bool holds;
  };
  std::vector<Case> cases = {
      {t + "/web", t + "/web", true},
      {t + "/web/", t + "/web", true},
      {t + "/web", t + "/web/", true},
      {t + "/./web/", t + "/web/deep", true},
      {t + "/web", t + "/../t/web/deep/", true},
      {t + "/web/", t + "/webby", false},
      {t + "/web", t, false},
      {t + "/web/new/", t + "/web", false},
      {"", t + "/web", false},
  };
  if (!linked) {
    cases.push_back({dir.File("link"), t + "/web/deep", true});
    cases.push_back({t + "/web", dir.File("link/deep"), true});
  }
  for (const Case& c : cases) EXPECT_EQ(DestinationFolder(c.destination).Holds(c.folder), c.holds) << c.destination << " holds " << c.folder;
  EXPECT_FALSE(DestinationFolder().Holds(t));
}

}  // namespace
}  // namespace rastello
