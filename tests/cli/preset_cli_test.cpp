// rastello-convert and presets: the option line a preset stands for gives
// the preset's job back, options after --preset win, and a preset saved
// from a command line converts as that command line does.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "cli/cli.h"
#include "convert/pnm_fixture.h"
#include "convert/preset.h"
#include "core/file_io.h"
#include "core/native_path.h"
#include "core/user_folders.h"
#include "support/preset_fields.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::PresetDifferences;
using testing::TempDir;

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
  return text;
}

// The shell's reading of a line QuotedArguments() wrote (POSIX quoting;
// Windows quotes otherwise, so only POSIX builds read it back).
[[maybe_unused]] std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\'') quoted = false;
      else word += c;
    } else if (c == '\'') {
      quoted = inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

Preset ParsedPreset(const cli::ParsedCommandLine& parsed) {
  Preset p;
  p.job = parsed.options.job;
  p.recursive = parsed.options.recursive;
  p.keepTree = parsed.options.keepTree;
  p.sourceTypes = parsed.options.sourceTypes;
  return Normalised(p);
}

struct CliRun {
  int status;
  std::string out, err;
};
CliRun RunCli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  const int status = cli::RunCommandLine(args, out, err, stop, false);
  return {status, out.str(), err.str()};
}

class PresetCli : public ::testing::Test {
 protected:
  PresetCli()
#ifdef _WIN32
      : env_("APPDATA", dir_.Path().string().c_str()),
#else
      : env_("XDG_CONFIG_HOME", dir_.Path().string().c_str()),
#endif
        folder_(PresetFolder()) {
    std::filesystem::create_directories(dir_.Path() / "out");
    testing::WriteBytes(dir_.File("a.ppm"), testing::Ppm(6, 4, 3));
  }
  std::string Out() const { return dir_.File("out") + kNativeSeparator; }

  TempDir dir_;
  testing::ScopedEnv env_;
  std::string folder_;
};

TEST_F(PresetCli, ThePresetsFolderIsBesideTheUsersSettings) {
  EXPECT_EQ(folder_, UserFolder() + "presets" + kNativeSeparator);
  EXPECT_EQ(folder_.rfind(dir_.Path().string(), 0), 0u) << folder_;
}

TEST_F(PresetCli, EveryPresetComesBackFromItsOptionLineAndFromItsName) {
  for (const auto& [name, preset] : testing::VariedPresets(Out())) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SavePreset(folder_, name, preset));
    std::vector<std::string> args = PresetArguments(preset);
    args.push_back(dir_.File("a.ppm"));
    const cli::ParsedCommandLine byLine = cli::ParseCommandLine(args, folder_);
    ASSERT_EQ(byLine.action, cli::ParsedCommandLine::Action::Convert) << byLine.error;
    EXPECT_TRUE(byLine.warnings.empty()) << Joined(byLine.warnings);
    EXPECT_EQ(Joined(PresetDifferences(Normalised(preset), ParsedPreset(byLine))), "");
    const cli::ParsedCommandLine byName = cli::ParseCommandLine({"--preset", name, dir_.File("a.ppm")}, folder_);
    ASSERT_EQ(byName.action, cli::ParsedCommandLine::Action::Convert) << byName.error;
    EXPECT_EQ(Joined(PresetDifferences(Normalised(preset), ParsedPreset(byName))), "");
    // --show-preset prints that line, as the shell will split it again.
    const CliRun shown = RunCli({"--show-preset", name});
    EXPECT_EQ(shown.status, 0) << shown.err;
#ifndef _WIN32
    args.pop_back();
    EXPECT_EQ(ShellWords(shown.out.substr(0, shown.out.size() - 1)), args) << shown.out;
#endif
  }
}

TEST_F(PresetCli, OptionsAfterThePresetOverrideItAndOptionsBeforeItDoNot) {
  const std::string src = dir_.File("a.ppm");
  struct Case {
    std::vector<std::string> args;
    int quality;
    const char* resize;
    bool keepMetadata;
  };
  const Case cases[] = {
      {{"--preset", "Web JPEG 1920", src}, 8, "1920x1920", false},
      {{"--preset", "Web JPEG 1920", "-q", "5", "--resize", "50%", src}, 5, "50%", false},
      {{"-q", "5", "--preset", "Web JPEG 1920", src}, 8, "1920x1920", false},
      // A flag on either side stays set.
      {{"--keep-metadata", "--preset=web jpeg 1920", src}, 8, "1920x1920", true},
      {{"--preset", "Phone photos to JPEG", "-q", "3", src}, 3, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(c.args, folder_);
    ASSERT_EQ(parsed.action, cli::ParsedCommandLine::Action::Convert) << parsed.error;
    EXPECT_EQ(parsed.options.job.format, OutputFormat::Jpeg);
    EXPECT_EQ(parsed.options.job.quality, c.quality);
    EXPECT_EQ(ResizeSpecText(parsed.options.job.resize), c.resize);
    EXPECT_EQ(parsed.options.job.keepMetadata, c.keepMetadata);
  }
  // A preset's value a later option contradicts is that option's usage error.
  EXPECT_EQ(cli::ParseCommandLine({"--preset", "Web JPEG 1920", "-f", "png", "-q", "1", src}, folder_).options.job.format,
            OutputFormat::Png);
  EXPECT_EQ(cli::ParseCommandLine({"--preset", "Archive lossless (JPEG XL)", "-f", "png", src}, folder_).action,
            cli::ParsedCommandLine::Action::UsageError);  // --lossless does not apply to png
}

TEST_F(PresetCli, ALaterOptionReplacesThePresetsEditItExcludes) {
  const std::string src = dir_.File("a.ppm");
  Preset covers = DefaultPreset();
  covers.job.resize = {ResizeMode::Fit, 400, 300, 100, false};
  covers.job.edits.pad = std::pair{500, 500};
  covers.job.edits.fill = true;
  covers.job.edits.gravity = Gravity::North;
  covers.job.edits.watermark = "mark.png";
  covers.job.edits.sharpen = true;
  ASSERT_TRUE(SavePreset(folder_, "covers", covers));
  Preset turns = DefaultPreset();
  turns.job.format = OutputFormat::Jpeg;
  turns.job.edits.rotate = 90;
  turns.job.losslessOnly = true;
  ASSERT_TRUE(SavePreset(folder_, "turns", turns));
  struct Case {
    std::vector<std::string> args;
    std::string pad, padRatio, cropRatio;  // PresetArguments' texts, empty for none
    bool fill, losslessOnly, watermark;
  };
  const Case cases[] = {
      {{"--preset", "covers", "--pad-ratio", "1:1"}, "", "1:1", "", true, false, true},
      {{"--preset", "covers", "--crop-ratio", "3:2"}, "500x500", "", "3:2", false, false, true},
      {{"--preset", "covers", "--resize", "50%"}, "500x500", "", "", false, false, true},
      // Before the preset, the preset's own edit wins.
      {{"--pad-ratio", "1:1", "--preset", "covers"}, "500x500", "", "", true, false, true},
      {{"--preset", "turns", "--trim"}, "", "", "", false, false, false},
      {{"--preset", "turns", "-f", "png"}, "", "", "", false, false, false},
      // --lossless-only replaces the preset's edits that need the pixels, and keeps the rest.
      {{"--preset", "covers", "-f", "jpeg", "--lossless-only"}, "", "", "", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::vector<std::string> args = c.args;
    args.push_back(src);
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(args, folder_);
    ASSERT_EQ(parsed.action, cli::ParsedCommandLine::Action::Convert) << parsed.error;
    const EditSpec& e = parsed.options.job.edits;
    EXPECT_EQ(e.pad ? std::to_string(e.pad->first) + "x" + std::to_string(e.pad->second) : "", c.pad);
    EXPECT_EQ(AspectRatioText(e.padRatio), c.padRatio);
    EXPECT_EQ(AspectRatioText(e.cropRatio), c.cropRatio);
    EXPECT_EQ(e.fill, c.fill);
    EXPECT_EQ(parsed.options.job.losslessOnly, c.losslessOnly);
    EXPECT_EQ(!e.watermark.empty(), c.watermark);
  }
  // A raw export takes none of the preset's work on the pixels, and keeps the rest.
  const cli::ParsedCommandLine raw = cli::ParseCommandLine({"--preset", "covers", "-f", "b64", "-o", Out(), src}, folder_);
  ASSERT_EQ(raw.action, cli::ParsedCommandLine::Action::Convert) << raw.error;
  EXPECT_TRUE(raw.warnings.empty()) << Joined(raw.warnings);
  EXPECT_FALSE(raw.options.job.edits.Any());
  EXPECT_EQ(raw.options.job.resize.mode, ResizeMode::Off);
  EXPECT_FALSE(raw.options.job.saveToSource);
  // One command line that contradicts itself is still its own mistake.
  EXPECT_EQ(cli::ParseCommandLine({"--pad", "9x9", "--pad-ratio", "1:1", src}, folder_).action,
            cli::ParsedCommandLine::Action::UsageError);
  EXPECT_EQ(cli::ParseCommandLine({"--preset", "covers", "--pad", "9x9", "--pad-ratio", "1:1", src}, folder_).action,
            cli::ParsedCommandLine::Action::UsageError);
}

TEST_F(PresetCli, UnknownNamesAreUsageErrorsThatListThePresets) {
  ASSERT_TRUE(SavePreset(folder_, "Mine", DefaultPreset()));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--preset", "Nope", dir_.File("a.ppm")},
                                               std::vector<std::string>{"--show-preset", "Nope"},
                                               std::vector<std::string>{"--preset", "../Mine", "x"}}) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unknown preset '"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Web JPEG 1920, Web WebP 1920, Archive lossless (JPEG XL), Phone photos to JPEG, "
                           "Icons PNG 8-bit, Mine)"),
              std::string::npos)
        << run.err;
  }
  for (const char* bad : {"a/b", "..", ""}) {
    const CliRun run = RunCli({"--save-preset", bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.err.find("cannot save preset"), std::string::npos) << run.err;
  }
  const CliRun listed = RunCli({"--list-presets"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            "Web JPEG 1920\nWeb WebP 1920\nArchive lossless (JPEG XL)\nPhone photos to JPEG\nIcons PNG 8-bit\nMine\n");
}

TEST_F(PresetCli, APresetSavedFromACommandLineConvertsAsThatLineDoes) {
  // Saved without paths: nothing is converted.
  const CliRun saved = RunCli({"-f", "jpeg", "-q", "6", "--resize", "3x", "--tag-size", "-o", Out(), "--save-preset",
                            "Small JPEG"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("Saved preset 'Small JPEG'"), std::string::npos) << saved.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() / "out"));
  ASSERT_TRUE(HasPresetFile(folder_, "Small JPEG"));

  const CliRun direct = RunCli({"-f", "jpeg", "-q", "6", "--resize", "3x", "--tag-size", "-o", Out(), dir_.File("a.ppm")});
  ASSERT_EQ(direct.status, 0) << direct.err;
  const auto first = ReadWholeFile(Out() + "a_3x2.jpg");
  ASSERT_TRUE(first);
  std::filesystem::remove(PathFromUtf8(Out() + "a_3x2.jpg"));
  const CliRun byPreset = RunCli({"--preset", "Small JPEG", dir_.File("a.ppm")});
  ASSERT_EQ(byPreset.status, 0) << byPreset.err;
  EXPECT_EQ(ReadWholeFile(Out() + "a_3x2.jpg"), first);

  // Saved with paths: saved, then converted.
  const CliRun both = RunCli({"--preset", "Small JPEG", "-q", "2", "--save-preset", "Smaller", dir_.File("a.ppm")});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(LoadPreset(folder_, "Smaller", nullptr)->job.quality, 2);
  EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(Out() + "a_3x2_conv.jpg")));
}

TEST_F(PresetCli, ARelativeDestinationIsSavedAsAnAbsoluteOne) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  const CliRun saved = RunCli({"-o", "out", "--save-preset", "Here"});
  std::filesystem::current_path(before);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(LoadPreset(folder_, "Here", nullptr)->job.destination, Out());
}

TEST_F(PresetCli, SourceTypesLeaveOutOtherPictures) {
  std::filesystem::create_directories(dir_.Path() / "in");
  testing::WriteBytes(dir_.File("in/b.ppm"), testing::Ppm(2, 2, 1));
  testing::WriteBytes(dir_.File("in/c.pgm"), testing::Ppm(2, 2, 1));
  testing::WriteBytes(dir_.File("in/d.PPM"), testing::Ppm(2, 2, 1));
  const CliRun run = RunCli({"--only", ".PPM", "-n", "-o", Out(), dir_.File("in")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("b.ppm ->"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("d.PPM ->"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("c.pgm"), std::string::npos) << run.out;
  // The phone preset takes nothing here: no picture, as any run that finds none.
  const CliRun phone = RunCli({"--preset", "Phone photos to JPEG", "-o", Out(), dir_.File("in")});
  EXPECT_EQ(phone.status, 1);
  EXPECT_NE(phone.err.find("no picture files"), std::string::npos) << phone.err;
  EXPECT_EQ(RunCli({"--only", "exe", dir_.File("in")}).status, 2);
}

TEST_F(PresetCli, ABadValueInAFileIsAWarningOfTheRun) {
  std::filesystem::create_directories(PathFromUtf8(folder_));
  testing::WriteBytes(PresetPath(folder_, "Shared"),
                      testing::ToBytes("\xEF\xBB\xBF[Preset]\r\nFileType = jpeg\r\nQuality = 99\r\nFuture = 1\r\n"));
  const CliRun run = RunCli({"--preset", "Shared", "-n", "-o", Out(), dir_.File("a.ppm")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + PresetPath(folder_, "Shared") + ": Quality: '99' is not valid; the default (8)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Future"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("a.jpg"), std::string::npos) << run.out;
  // Saved again, with a change, the key it does not know stays.
  ASSERT_EQ(RunCli({"--preset", "Shared", "-q", "4", "--save-preset", "Shared"}).status, 0);
  const auto text = ReadWholeFile(PresetPath(folder_, "Shared"));
  ASSERT_TRUE(text);
  const std::string saved(text->begin(), text->end());
  EXPECT_NE(saved.find("Future = 1\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Quality = 4\r\n"), std::string::npos) << saved;
}

}  // namespace
}  // namespace rastello
