#include "convert/name_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>

#include "convert/batch.h"
#include "convert/conversion_job.h"
#include "convert/existing_outputs.h"
#include "convert/photo_fixtures.h"
#include "core/exif.h"
#include "core/file_time.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using namespace testing;

NameFields SampleFields() {
  NameFields f;
  f.stem = "IMG_0042";
  f.ext = "HEIC";
  f.format = "jpg";
  f.width = 1920;
  f.height = 1080;
  f.quality = 8;
  f.depth = 24;
  f.number = 7;
  f.date = NameDate{2021, 6, 15, 8, 9, 10, 166};
  f.parent = "Holiday";
  f.preset = "Web JPEG 1920";
  return f;
}

std::string Expanded(std::string_view pattern, const NameFields& fields = SampleFields()) {
  std::string error;
  const std::optional<NameTemplate> parsed = NameTemplate::Parse(pattern, &error);
  EXPECT_TRUE(parsed) << pattern << ": " << error;
  return parsed ? parsed->Expand(fields) : std::string();
}

TEST(NameTemplateTest, ExpandsEachField) {
  const std::pair<const char*, const char*> cases[] = {
      {"{stem}", "IMG_0042"},
      {"{stem}.{ext}", "IMG_0042.HEIC"},
      {"{format}", "jpg"},
      {"{w}x{h}", "1920x1080"},
      {"q{q}_{depth}bit", "q8_24bit"},
      {"{n}", "7"},
      {"{n:04}", "0007"},
      {"{n:01}", "7"},
      {"{date}", "2021-06-15"},
      {"{date:%Y%m%d_%H%M%S}", "20210615_080910"},
      {"{date:%y-%j %%}", "21-166 %"},
      {"{parent}", "Holiday"},
      {"{preset}", "Web JPEG 1920"},
      {"{{{stem}}}", "{IMG_0042}"},
      {"{parent}/{date:%Y}/{stem}", "Holiday/2021/IMG_0042"},
      {"a//b/./{stem}", "a/b/IMG_0042"},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(Expanded(pattern), expected) << pattern;
}

TEST(NameTemplateTest, FieldsThatGiveNothing) {
  NameFields f = SampleFields();
  f.preset.clear();
  f.width.reset();
  f.date.reset();
  f.stem = "photo";
  // A folder of nothing is left out; a file name of nothing is the stem.
  EXPECT_EQ(Expanded("{preset}/{stem}", f), "photo");
  EXPECT_EQ(Expanded("{preset}", f), "photo");
  EXPECT_EQ(Expanded("{date}/{preset}", f), "photo");
  EXPECT_EQ(Expanded("w{w}_{date}", f), "w_");
  f.stem.clear();
  EXPECT_EQ(Expanded("{preset}", f), "_");
}

TEST(NameTemplateTest, WhatFieldsGiveIsSafeOnWindows) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"up/../down", "up_.._down"},  // a field makes no folder
      {"back\\slash", "back_slash"},
      {std::string("tab\there\x01"), "tab_here_"},
  };
  for (const auto& [stem, expected] : cases) {
    NameFields f = SampleFields();
    f.stem = stem;
    EXPECT_EQ(Expanded("{stem}", f), expected) << stem;
  }
  NameFields f = SampleFields();
  // Trailing dots and spaces of folders; device names in any case and with an extension.
  f.parent = "Trip. ";
  EXPECT_EQ(Expanded("{parent}/{stem}", f), "Trip__/IMG_0042");
  for (const char* device : {"CON", "prn", "Aux", "NUL", "COM1", "lpt9", "con.tar"}) {
    f.stem = device;
    f.parent = device;
    const std::string name(device);
    const std::size_t dot = name.find('.');
    const std::string safe = dot == std::string::npos ? name + "_" : name.substr(0, dot) + "_" + name.substr(dot);
    EXPECT_EQ(Expanded("{parent}/{stem}", f), safe + "/" + safe) << device;
  }
  for (const char* fine : {"CONSOLE", "COM0", "LPT10", "COM"}) {
    f.stem = fine;
    EXPECT_EQ(Expanded("{stem}", f), fine);
  }
  // Dots alone never name a folder or a file.
  f.stem = "..";
  f.parent = "..";
  EXPECT_EQ(Expanded("{parent}/{stem}", f), "__/__");
}

TEST(NameTemplateTest, RefusesWhatCannotBeAName) {
  const std::pair<const char*, const char*> cases[] = {
      {"{size}", "unknown field {size}"},
      {"{Stem}", "unknown field {Stem}"},
      {"{}", "unknown field {}"},
      {"{stem", "unbalanced '{'"},
      {"{st{em}", "unbalanced '{'"},
      {"stem}", "unbalanced '}'"},
      {"../{stem}", "'..'"},
      {"a/../{stem}", "'..'"},
      {"/tmp/{stem}", "starts with '/'"},
      {"C:{stem}", "drive letter"},
      {"c:/{stem}", "drive letter"},
      {"a\\{stem}", "backslash"},
      {"{stem}?", "'?'"},
      {"{stem}:x", "':'"},
      {"a\tb", "control character"},
      {"out/", "ends with '/'"},
      {"{n:4}", "{n:0W}"},
      {"{n:0x}", "{n:0W}"},
      {"{stem:x}", "takes nothing"},
      {"{date:%H:%M}", "':'"},
      {"{date:%x}", "'%x'"},
      {"{date:%}", "'%'"},
      {"{date:%Y/%m}", "'/'"},
  };
  for (const auto& [pattern, problem] : cases) {
    std::string error;
    EXPECT_FALSE(NameTemplate::Parse(pattern, &error)) << pattern;
    EXPECT_NE(error.find(problem), std::string::npos) << pattern << ": " << error;
  }
  // Dots that are not "..", and fields beside dots, are names.
  EXPECT_EQ(Expanded(".../{stem}..{ext}"), "___/IMG_0042..HEIC");
}

TEST(NameTemplateTest, ReadsExifDates) {
  EXPECT_EQ(ParseExifDate(std::string("2021:06:15 08:09:10\0", 20))->dayOfYear, 166);
  EXPECT_EQ(ParseExifDate("2024:12:31 23:59:59")->dayOfYear, 366);
  for (const char* broken : {"", "    :  :     :  :  ", "2021-06-15 08:09:10", "2021:13:01 00:00:00", "2021:06:15"})
    EXPECT_FALSE(ParseExifDate(broken)) << broken;
}

// ---- through the run ----

struct RunRow {
  std::string output;
  JobOutcome outcome = JobOutcome::Converted;
  std::string reason;
};

std::vector<RunRow> RunAll(const std::vector<std::string>& sources, const JobOptions& options,
                        const BatchSettings& settings = {}) {
  std::vector<RunRow> rows(sources.size());
  const std::atomic<bool> stop{false};
  ConvertBatch(sources, options, settings, stop, [&](std::int64_t row, const std::string&, const RowResult& r) {
    rows[static_cast<std::size_t>(row)] = {r.outputPath, r.outcome, r.reason};
  });
  return rows;
}

std::string Relative(const TempDir& dir, const std::string& path) {
  std::string relative = Utf8FromPath(std::filesystem::relative(PathFromUtf8(path), dir.Path()));
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

TEST(NameTemplateRunTest, SameNamesAfterExpansionNeverReplaceEachOther) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "a");
  std::filesystem::create_directories(dir.Path() / "b");
  std::filesystem::create_directories(dir.Path() / "out");
  const std::vector<std::string> sources = {dir.File("a/x.png"), dir.File("b/y.png"), dir.File("b/x.png")};
  for (const std::string& source : sources) WriteBytes(source, BlockPng());
  WriteBytes(dir.File("out/photo.png"), ToBytes("earlier"));  // from before the run
  for (const ExistingPolicy policy : {ExistingPolicy::Replace, ExistingPolicy::KeepBoth}) {
    for (const char* made : {"out/photo_conv.png", "out/photo_conv2.png", "out/photo_conv3.png"})
      std::filesystem::remove(dir.File(made));
    JobOptions options{.format = OutputFormat::Png, .destination = dir.File("out/"), .existing = policy};
    options.nameTemplate = "photo";
    for (const int workers : {1, 3}) {
      BatchSettings settings;
      settings.workers = workers;
      const std::vector<RunRow> rows = RunAll(sources, options, settings);
      EXPECT_EQ(Relative(dir, rows[0].output), "out/photo_conv.png");
      EXPECT_EQ(Relative(dir, rows[1].output), "out/photo_conv2.png");
      EXPECT_EQ(Relative(dir, rows[2].output), "out/photo_conv3.png");
      EXPECT_EQ(ReadBytes(dir.File("out/photo.png")), ToBytes("earlier"));
      if (policy == ExistingPolicy::KeepBoth) break;  // a second run would take _conv4...
    }
  }
}

TEST(NameTemplateRunTest, SubFoldersBelowTheDestinationAndBesideTheSources) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "in/2019");
  std::filesystem::create_directories(dir.Path() / "out");
  const std::string source = dir.File("in/2019/cat.png");
  WriteBytes(source, BlockPng());
  JobOptions options{.format = OutputFormat::Jpeg, .quality = 7, .destination = dir.File("out/"), .qualityTag = true};
  options.resize = *ParseResizeSpec("12x12");
  options.nameTemplate = "{parent}/{format}/{stem}_{w}x{h}_{n:03}";
  BatchSettings settings;
  settings.subFolders = {"2019/"};  // the kept tree goes first, the template's folders below it
  std::vector<RunRow> rows = RunAll({source}, options, settings);
  ASSERT_EQ(rows[0].outcome, JobOutcome::Converted) << rows[0].reason;
  EXPECT_EQ(Relative(dir, rows[0].output), "out/2019/2019/jpg/cat_12x8_001_Q7.jpg");
  EXPECT_TRUE(std::filesystem::is_regular_file(PathFromUtf8(rows[0].output)));
  // Beside the sources: below the source's own folder.
  options.saveToSource = true;
  rows = RunAll({source}, options);
  ASSERT_EQ(rows[0].outcome, JobOutcome::Converted) << rows[0].reason;
  EXPECT_EQ(Relative(dir, rows[0].output), "in/2019/2019/jpg/cat_12x8_001_Q7.jpg");
  // A dry run names the same and makes no folder.
  std::filesystem::remove_all(dir.Path() / "out/2019");
  options.saveToSource = false;
  BatchSettings dry = settings;
  dry.dryRun = true;
  rows = RunAll({source}, options, dry);
  EXPECT_EQ(Relative(dir, rows[0].output), "out/2019/2019/jpg/cat_12x8_001_Q7.jpg");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out/2019"));
}

TEST(NameTemplateRunTest, DateTakenElseModificationTime) {
  TempDir dir;
  const ExifField taken{.tag = 0x9003, .type = 2, .count = 20, .value = ToBytes(std::string("2021:06:15 08:09:10\0", 20))};
  const Bytes exif = BuildExif({{.tag = 0x0112, .type = 3, .count = 1, .value = {1, 0}}}, {taken});
  ASSERT_FALSE(exif.empty());
  WriteBytes(dir.File("photo.jpg"), WithSegments(BlockJpeg(), {ExifSegment(exif)}));
  WriteBytes(dir.File("plain.png"), BlockPng());
  // 2020-02-03 12:00:00 UTC; local time decides the day, as it does for the user.
  const std::int64_t noon = 1580731200;
  const auto fileTime = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(noon)));
  ASSERT_TRUE(SetFileModifiedTime(dir.File("plain.png"), fileTime));
  const std::optional<NameDate> local = LocalNameDate(noon);
  ASSERT_TRUE(local);
  char day[16];
  std::snprintf(day, sizeof day, "%04d%02d%02d", local->year, local->month, local->day);
  JobOptions options{.format = OutputFormat::Png, .destination = dir.File("")};
  options.nameTemplate = "{date:%Y%m%d}_{stem}";
  const std::vector<RunRow> rows = RunAll({dir.File("photo.jpg"), dir.File("plain.png")}, options);
  EXPECT_EQ(Relative(dir, rows[0].output), "20210615_photo.png");
  EXPECT_EQ(Relative(dir, rows[1].output), std::string(day) + "_plain.png");
}

TEST(NameTemplateRunTest, NamesThatWaitForThePictureAreNotGuessedBeforeIt) {
  TempDir dir;
  const std::string source = dir.File("cat.png");
  WriteBytes(source, BlockPng());
  WriteBytes(dir.File("cat-24x16.png"), ToBytes("earlier"));
  JobOptions options{.format = OutputFormat::Png, .destination = dir.File(""), .existing = ExistingPolicy::Skip};
  options.nameTemplate = "{stem}-{w}x{h}";
  EXPECT_EQ(EarlierOutputs({source}, options), std::vector<std::string>{""});
  // Before a replacing run: any "_conv" file the template could give counts.
  {
    JobOptions replacing = options;
    replacing.existing = ExistingPolicy::Replace;
    EXPECT_EQ(ReplacedOutputs({source}, replacing), std::vector<std::string>{});
    for (const char* other : {"cat-x_conv.png", "cat-1x2_conv.jpg", "dog-1x2_conv.png", "cat-1x2_conv2x.png"})
      WriteBytes(dir.File(other), ToBytes("other"));
    EXPECT_EQ(ReplacedOutputs({source}, replacing), std::vector<std::string>{});
    for (const auto& [pattern, earlier] : {std::pair<const char*, const char*>{"{stem}-{w}x{h}", "cat-640x480_conv.png"},
                                           {"{stem}-{w}x{h}", "cat-1x2_conv3.png"},
                                           {"{date:%Y}_{stem}", "1999_cat_conv2.png"}}) {
      replacing.nameTemplate = pattern;
      WriteBytes(dir.File(earlier), ToBytes("earlier"));
      EXPECT_EQ(ReplacedOutputs({source}, replacing), std::vector<std::string>{dir.File(earlier)}) << earlier;
      std::filesystem::remove(dir.File(earlier));
    }
    replacing.nameTemplate = "{date:%Y}/{stem}";  // a folder named by the picture is not listed
    EXPECT_EQ(ReplacedOutputs({source}, replacing), std::vector<std::string>{});
  }
  std::vector<RunRow> rows = RunAll({source}, options);
  EXPECT_EQ(rows[0].outcome, JobOutcome::Skipped);  // once read, its name is known
  EXPECT_EQ(Relative(dir, rows[0].output), "cat-24x16.png");
  // Without the picture's fields the name is known, and the row is left unread.
  options.nameTemplate = "{stem}-24x16";
  EXPECT_EQ(EarlierOutputs({source}, options), std::vector<std::string>{dir.File("cat-24x16.png")});
  options.existing = ExistingPolicy::Replace;
  EXPECT_EQ(ReplacedOutputs({source}, options), std::vector<std::string>{});  // the plain name takes "_conv"
  WriteBytes(dir.File("cat-24x16_conv.png"), ToBytes("earlier"));
  EXPECT_EQ(ReplacedOutputs({source}, options), std::vector<std::string>{dir.File("cat-24x16_conv.png")});
}

TEST(NameTemplateRunTest, ABrokenTemplateFailsTheRowsAndWritesNothing) {
  TempDir dir;
  WriteBytes(dir.File("cat.png"), BlockPng());
  JobOptions options{.format = OutputFormat::Png, .destination = dir.File("")};
  options.nameTemplate = "{nope}";
  const std::vector<RunRow> rows = RunAll({dir.File("cat.png")}, options);
  EXPECT_EQ(rows[0].outcome, JobOutcome::SaveFailed);
  EXPECT_NE(rows[0].reason.find("{nope}"), std::string::npos);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"cat.png"});
}

}  // namespace
}  // namespace rastello
