#include "convert/preset.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/preset_fields.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::PresetDifferences;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteBytes;

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
  return text;
}

Preset Read(const std::string& text, std::vector<std::string>* warnings = nullptr) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return ReadPresetText(bytes, "x.preset", warnings);
}

TEST(Preset, EveryFieldSurvivesTheFile) {
  for (const auto& [name, preset] : testing::VariedPresets("/pictures/out/")) {
    SCOPED_TRACE(name);
    std::vector<std::string> warnings;
    const std::string text = PresetText(preset);
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    const Preset back = Read(text, &warnings);
    EXPECT_EQ(Joined(PresetDifferences(Normalised(preset), back)), "");
    EXPECT_TRUE(warnings.empty()) << Joined(warnings);
  }
  // The name template is carried as written, braces and all.
  Preset named = DefaultPreset();
  named.job.nameTemplate = "{parent}/{stem}_{w}x{h}";
  EXPECT_EQ(Read(PresetText(named)).job.nameTemplate, named.job.nameTemplate);
}

TEST(Preset, BadValuesTakeTheirDefaultsWithAWarningNamingFileKeyAndValue) {
  struct Case {
    const char* line;
    const char* key;
  };
  const Case cases[] = {
      {"FileType = xcf", "FileType"},       {"Quality = 11", "Quality"},       {"Quality = 5x", "Quality"},
      {"Bit = 7", "Bit"},                   {"Dither = yes", "Dither"},        {"ResizeMode = 9", "ResizeMode"},
      {"ResizeWidth = -3", "ResizeWidth"},  {"Background = #fff", "Background"}, {"Existing = never", "Existing"},
      {"TargetSize = 2T", "TargetSize"},    {"TargetQuality = 30", "TargetQuality"}, {"TargetQuality = -1", "TargetQuality"},
      {"SourceTypes = heic exe", "SourceTypes"},
      {"BitsPerChannel = 12", "BitsPerChannel"}, {"TiffCompression = zip", "TiffCompression"}, {"ResizePercent = 0", "ResizePercent"},
      {"EditCrop = 0x5", "EditCrop"},       {"EditRotate = 45", "EditRotate"}, {"EditGravity = up", "EditGravity"},
      {"EditTrim = yes", "EditTrim"},       {"EditPadRatio = 0:1", "EditPadRatio"},
      {"EditWatermarkOpacity = 101", "EditWatermarkOpacity"}, {"EditSharpenRadius = 0.1", "EditSharpenRadius"},
      {"Pages = 0-3", "Pages"},             {"Dpi = 0", "Dpi"},                {"Dpi = 2401", "Dpi"},
      {"KeepAnimation = no", "KeepAnimation"}, {"RawPreview = 2", "RawPreview"}, {"LosslessOnly = on", "LosslessOnly"},
  };
  const Preset defaults = Normalised(DefaultPreset());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> warnings;
    const Preset read = Read(std::string("[Preset]\r\n") + c.line + "\r\n", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string value = std::string(c.line).substr(std::string(c.line).find('=') + 2);
    EXPECT_NE(warnings[0].find("x.preset"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.key), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("'" + value + "'"), std::string::npos) << warnings[0];
    EXPECT_EQ(Joined(PresetDifferences(defaults, read)), "");
  }
  // A bad value leaves the good ones around it, and a depth is read
  // against the format named (not one of the file's order).
  std::vector<std::string> warnings;
  const Preset mixed = Read("[Preset]\nBit = 8\nQuality = high\nFileType = bmp\n", &warnings);
  EXPECT_EQ(mixed.job.format, OutputFormat::Bmp);
  EXPECT_EQ(mixed.job.depth, 8);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(Preset, BrokenLinesAreSkippedAndUnknownKeysKeptButIgnored) {
  const std::string text =
      "\xEF\xBB\xBF; shared by a friend\r\n"
      "orphan = before any group\r\n"
      "[Preset]\r\n"
      "FileType = JPEG\r\n"
      "no equals sign here\r\n"
      "Quality = 6\r\n"
      "Sharpen = 3\r\n"
      "[Edits]\r\n"
      "Crop = 10,10,20,20\r\n";
  std::vector<std::string> warnings;
  const Preset read = Read(text, &warnings);
  EXPECT_TRUE(warnings.empty()) << Joined(warnings);
  EXPECT_EQ(read.job.format, OutputFormat::Jpeg);
  EXPECT_EQ(read.job.quality, 6);
  // Written back: the unknown key in its group, the unknown group whole.
  const std::string again = PresetText(read);
  EXPECT_NE(again.find("Sharpen = 3\r\n"), std::string::npos) << again;
  EXPECT_NE(again.find("[Edits]\r\nCrop = 10,10,20,20\r\n"), std::string::npos) << again;
  EXPECT_EQ(again.find("orphan"), std::string::npos);
  EXPECT_EQ(Joined(PresetDifferences(read, Read(again))), "");
  // A file of nothing is the defaults.
  EXPECT_EQ(Joined(PresetDifferences(Read(""), Normalised(DefaultPreset()))), "");
}

TEST(Preset, UnusedChoicesAreClearedSoEveryFaceGivesOneJob) {
  Preset p = DefaultPreset();
  p.job.format = OutputFormat::Png;
  p.job.lossless = true;     // PNG has no lossy mode
  p.job.dither = true;       // at 24 bits
  p.job.quality = 3;         // PNG takes none
  p.job.targetSize = 5000;   // nor a size
  p.job.targetDistance = 1;  // nor a distance
  p.keepTree = true;         // without -r
  p.job.workers = 12;        // the run's, not the preset's
  const Preset n = Normalised(p);
  EXPECT_FALSE(n.job.lossless);
  EXPECT_FALSE(n.job.dither);
  EXPECT_EQ(n.job.quality, 8);
  EXPECT_EQ(n.job.targetSize, 0);
  EXPECT_EQ(n.job.targetDistance, 0);
  EXPECT_FALSE(n.keepTree);
  EXPECT_EQ(n.job.workers, 1);
  p.job.format = OutputFormat::Webp;
  p.job.lossless = true;
  p.job.targetSize = 5000;  // needs lossy writing
  EXPECT_EQ(Normalised(p).job.targetSize, 0);
  EXPECT_EQ(Normalised(p).job.targetDistance, 0);
  // The watermark's and the sharpening's values without them; a lossless
  // turn with an edit that needs the pixels; pages of a raw export.
  p = DefaultPreset();
  p.job.format = OutputFormat::Jpeg;
  p.job.edits.watermarkOpacity = 20;
  p.job.edits.sharpenAmount = 3;
  p.job.edits.trim = true;
  p.job.losslessOnly = true;
  EXPECT_EQ(Normalised(p).job.edits.watermarkOpacity, 100);
  EXPECT_EQ(Normalised(p).job.edits.sharpenAmount, EditSpec::kDefaultSharpenAmount);
  EXPECT_FALSE(Normalised(p).job.losslessOnly);
  p.job.format = *OutputFormatByName("b64");
  p.job.pages.all = true;
  p.job.dpi = 300;
  EXPECT_FALSE(Normalised(p).job.pages.Given());
  EXPECT_EQ(Normalised(p).job.dpi, 150);
}

TEST(Preset, BuiltInsAreWhatTheirNamesSay) {
  ASSERT_EQ(BuiltInPresetNames().size(), 5u);
  const Preset web = *BuiltInPreset("Web JPEG 1920");
  EXPECT_EQ(web.job.format, OutputFormat::Jpeg);
  EXPECT_EQ(web.job.quality, 8);
  EXPECT_EQ(ResizeSpecText(web.job.resize), "1920x1920");
  EXPECT_FALSE(web.job.keepProfile);  // sRGB
  EXPECT_FALSE(web.job.keepMetadata);
  EXPECT_EQ(BuiltInPreset("Web WebP 1920")->job.format, OutputFormat::Webp);
  const Preset archive = *BuiltInPreset("Archive lossless (JPEG XL)");
  EXPECT_EQ(archive.job.format, OutputFormat::Jxl);
  EXPECT_TRUE(archive.job.lossless);
  const Preset phone = *BuiltInPreset("Phone photos to JPEG");
  EXPECT_EQ(phone.job.quality, 9);
  EXPECT_TRUE(phone.job.keepMetadata);
  EXPECT_EQ(phone.sourceTypes, (std::vector<std::string>{"heic", "heif", "avif"}));
  const Preset icons = *BuiltInPreset("Icons PNG 8-bit");
  EXPECT_EQ(icons.job.format, OutputFormat::Png);
  EXPECT_EQ(icons.job.depth, 8);
  for (std::string_view name : BuiltInPresetNames()) EXPECT_TRUE(BuiltInPreset(name)->job.saveToSource) << name;
  EXPECT_FALSE(BuiltInPreset("web jpeg 1920"));
}

TEST(Preset, ABuiltInChangedByTheUserIsRestoredByDeletingTheFile) {
  TempDir dir;
  const std::string folder = PresetFolderIn(dir.Path().string());
  Preset mine = *BuiltInPreset("Web JPEG 1920");
  mine.job.quality = 4;
  ASSERT_TRUE(SavePreset(folder, "Web JPEG 1920", mine));
  EXPECT_EQ(LoadPreset(folder, "Web JPEG 1920", nullptr)->job.quality, 4);
  // Listed once, in its place.
  EXPECT_EQ(PresetNames(folder), std::vector<std::string>(BuiltInPresetNames().begin(), BuiltInPresetNames().end()));
  ASSERT_TRUE(DeletePresetFile(folder, "Web JPEG 1920"));
  EXPECT_EQ(LoadPreset(folder, "Web JPEG 1920", nullptr)->job.quality, 8);
  // Renaming a built-in one makes a user's preset and keeps the built-in.
  ASSERT_TRUE(RenamePreset(folder, "Icons PNG 8-bit", "My icons"));
  EXPECT_EQ(LoadPreset(folder, "My icons", nullptr)->job.depth, 8);
  EXPECT_TRUE(LoadPreset(folder, "Icons PNG 8-bit", nullptr));
  // A user's preset moves; a name taken is refused.
  ASSERT_TRUE(SavePreset(folder, "Other", DefaultPreset()));
  EXPECT_FALSE(RenamePreset(folder, "My icons", "Other"));
  EXPECT_FALSE(RenamePreset(folder, "My icons", "Web WebP 1920"));
  ASSERT_TRUE(RenamePreset(folder, "My icons", "Icons (mine)"));
  EXPECT_FALSE(HasPresetFile(folder, "My icons"));
  EXPECT_TRUE(HasPresetFile(folder, "Icons (mine)"));
}

TEST(Preset, NamesAreFileNamesOfTheirOwnFolder) {
  for (const char* bad : {"", "a/b", "a\\b", "..", "x..y", "tab\there", "bell\x07", "what?", "a:b", " lead",
                          "trail ", "dot."})
    EXPECT_FALSE(PresetNameProblem(bad).empty()) << bad;
  for (const char* good : {"Web JPEG 1920", "Archive lossless (JPEG XL)", "Fotos für Oma", "a.b", "x-y_z"})
    EXPECT_EQ(PresetNameProblem(good), "") << good;
  TempDir dir;
  const std::string folder = PresetFolderIn(dir.Path().string());
  EXPECT_FALSE(SavePreset(folder, "../escape", DefaultPreset()));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "escape.preset"));
  EXPECT_FALSE(LoadPreset(folder, "../escape", nullptr));
  // Listed after the built-ins, by name, their case as written; other files left out.
  ASSERT_TRUE(SavePreset(folder, "zebra", DefaultPreset()));
  ASSERT_TRUE(SavePreset(folder, "Alpha", DefaultPreset()));
  WriteBytes(folder + "notes.txt", ToBytes("x"));
  std::filesystem::create_directories(dir.Path() / "presets" / "folder.preset");
  std::vector<std::string> names = PresetNames(folder);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[5], "Alpha");
  EXPECT_EQ(names[6], "zebra");
  EXPECT_EQ(FindPresetName(folder, "ALPHA"), "Alpha");
  EXPECT_EQ(FindPresetName(folder, "web jpeg 1920"), "Web JPEG 1920");
  // Two that differ in case alone need the exact name.
  ASSERT_TRUE(SavePreset(folder, "alpha", DefaultPreset()));
  if (PresetNames(folder).size() == 8) {  // a file system that tells them apart
    EXPECT_EQ(FindPresetName(folder, "alpha"), "alpha");
    EXPECT_EQ(FindPresetName(folder, "ALPHA"), std::nullopt);
  }
  // No folder at all: the built-ins.
  EXPECT_EQ(PresetNames((dir.Path() / "none").string()).size(), 5u);
}

TEST(Preset, WhatIsNoFileLeavesTheBuiltInStanding) {
  TempDir dir;
  const std::string folder = PresetFolderIn(dir.Path().string());
  std::filesystem::create_directories(folder);
  // A folder where the file would be cannot be read as one, by anyone.
  std::filesystem::create_directories(folder + "Web WebP 1920.preset");
  std::vector<std::string> warnings;
  EXPECT_TRUE(LoadPreset(folder, "Web WebP 1920", &warnings));
}

TEST(Preset, OptionLineQuotesWhatTheShellWouldSplit) {
#ifndef _WIN32
  EXPECT_EQ(QuotedArguments({"-f", "jpeg", "-o", "/my pictures/", "--background", "#123456", "--name", "it's"}),
            "-f jpeg -o '/my pictures/' --background '#123456' --name 'it'\\''s'");
#else
  EXPECT_EQ(QuotedArguments({"-o", "C:\\my pictures\\", "--name", "a\"b"}), "-o \"C:\\my pictures\\\\\" --name \"a\\\"b\"");
#endif
  EXPECT_EQ(QuotedArguments({"--resize", "1920x1920", "--only", "heic,heif"}), "--resize 1920x1920 --only heic,heif");
}

}  // namespace
}  // namespace rastello
