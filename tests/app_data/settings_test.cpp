#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/option_items.h"
#include "app/settings.h"
#include "core/native_path.h"
#include "core/safe_output.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::ReadBytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteBytes;

std::string Folder(const TempDir& dir, const std::string& name = "") {
  return EnsureTrailingSeparator((dir.Path() / name).string());
}

constexpr char kDefaultsFile[] =
    "\xEF\xBB\xBF\r\n"
    "; Rastello Preferences\r\n"
    "[Language]\r\n"
    "Language = \r\n"
    "[General]\r\n"
    "FileType = 1\r\n"
    "Quality = 10\r\n"
    "Bit = 24\r\n"
    "Dither = 0\r\n"
    "SaveToSource = 1\r\n"
    "AddQuality = 0\r\n"
    "AddBit = 0\r\n"
    "AddDither = 0\r\n"
    "Destination = \r\n"
    "[Window]\r\n"
    "WindowWidth = 840\r\n"
    "WindowHeight = 600\r\n";

// The [Options] group follows the seventeen lines: one line per menu item.
std::string DefaultOptionsGroup() {
  if (OptionItems().empty()) return std::string();
  std::string group = "[Options]\r\n";
  for (const OptionItem& item : OptionItems())
    group += std::string(item.settingsKey) + " = " + std::to_string(DefaultOptionValue(item)) + "\r\n";
  // The Resize… requester's choice (off) and the background (white).
  return group + "ResizeMode = 0\r\nResizeWidth = 0\r\nResizeHeight = 0\r\nResizePercent = 100\r\n"
                 "ResizeNeverEnlarge = 1\r\nBackground = 16777215\r\nTargetSize = 0\r\n";
}

TEST(Settings, ResizeAndBackgroundRoundTripAndRefuseHandEdits) {
  TempDir dir;
  Settings out;
  out.resize = ResizeSpec{.mode = ResizeMode::Fit, .width = 1920, .height = 1080, .percent = 100, .upscale = true};
  out.background = 0x102030;
  ASSERT_TRUE(SaveSettings(out, Folder(dir)));
  Settings in;
  ASSERT_TRUE(LoadSettings(in, Folder(dir)));
  EXPECT_EQ(in.resize.mode, ResizeMode::Fit);
  EXPECT_EQ(in.resize.width, 1920);
  EXPECT_EQ(in.resize.height, 1080);
  EXPECT_TRUE(in.resize.upscale);
  EXPECT_EQ(in.background, 0x102030);

  for (const char* edit : {"ResizeMode = 9", "ResizeMode = 2\r\nResizeWidth = 99999", "Background = -5",
                           "ResizePercent = 0\r\nResizeMode = 4"}) {
    WriteBytes(dir.File(kSettingsFileName), ToBytes(std::string("\xEF\xBB\xBF[Options]\r\n") + edit + "\r\n"));
    Settings edited;
    ASSERT_TRUE(LoadSettings(edited, Folder(dir)));
    EXPECT_TRUE(edited.resize.mode == ResizeMode::Off || (edited.resize.mode == ResizeMode::Percent &&
                                                          edited.resize.percent == 100))
        << edit;
    EXPECT_EQ(edited.background, 0xFFFFFF) << edit;
  }
}

TEST(Settings, DefaultsAreWrittenAsTheSeventeenLinesThenTheOptions) {
  TempDir dir;
  ASSERT_TRUE(SaveSettings(Settings{}, Folder(dir)));
  EXPECT_EQ(ReadBytes(dir.File(kSettingsFileName)), ToBytes(std::string(kDefaultsFile) + DefaultOptionsGroup()));
}

TEST(Settings, OptionsRoundTripAndFallBackToTheirDefaults) {
  TempDir dir;
  Settings out;
  // Each item away from its default: the other tick, or the last choice.
  for (const OptionItem& item : OptionItems())
    out.options[item.settingsKey] = item.choices.empty() ? (item.defaultOn ? 0 : 1) : item.choices.back().value;
  ASSERT_TRUE(SaveSettings(out, Folder(dir)));
  Settings in;
  ASSERT_TRUE(LoadSettings(in, Folder(dir)));
  EXPECT_EQ(in.options, out.options);

  // Hand-edited values the item does not offer, and missing keys, give each item's default.
  std::string file = "[Options]\n";
  for (std::size_t i = 0; i < OptionItems().size(); i += 2) file += std::string(OptionItems()[i].settingsKey) + " = 7\n";
  WriteBytes(dir.File(kSettingsFileName), ToBytes(file));
  Settings edited;
  ASSERT_TRUE(LoadSettings(edited, Folder(dir)));
  EXPECT_EQ(edited.options, DefaultOptionValues());
}

TEST(Settings, EveryFieldSurvivesARoundTrip) {
  TempDir dir;
  Settings out;
  out.language = "de_DE";
  out.fileType = 8;
  out.quality = 0;
  out.bit = 4;
  out.dither = 1;
  out.saveToSource = 0;
  out.addQuality = 1;
  out.addBit = 1;
  out.addDither = 1;
  out.destination = "/home/k\xC3\xA4the/out/";
  out.windowWidth = 841;
  out.windowHeight = 4000000000;
  ASSERT_TRUE(SaveSettings(out, Folder(dir)));
  Settings in;
  in.fileType = 77;
  ASSERT_TRUE(LoadSettings(in, Folder(dir)));
  EXPECT_EQ(in.language, out.language);
  EXPECT_EQ(in.fileType, 8);
  EXPECT_EQ(in.quality, 0);
  EXPECT_EQ(in.bit, 4);
  EXPECT_EQ(in.dither, 1);
  EXPECT_EQ(in.saveToSource, 0);
  EXPECT_EQ(in.addQuality, 1);
  EXPECT_EQ(in.addBit, 1);
  EXPECT_EQ(in.addDither, 1);
  EXPECT_EQ(in.destination, out.destination);
  EXPECT_EQ(in.windowWidth, 841);
  EXPECT_EQ(in.windowHeight, 4000000000);
}

struct LoadCase {
  const char* name;
  const char* file;
  std::function<std::int64_t(const Settings&)> field;
  std::int64_t expected;
};

class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoad, ReadsAsWritten) {
  TempDir dir;
  WriteBytes(dir.File(kSettingsFileName), ToBytes(GetParam().file));
  Settings s;
  ASSERT_TRUE(LoadSettings(s, Folder(dir)));
  EXPECT_EQ(GetParam().field(s), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    HandEdited, SettingsLoad,
    ::testing::Values(
        LoadCase{"OtherCaseNoSpaces", "[General]\nfiletype=3\n", [](const Settings& s) { return s.fileType; }, 3},
        LoadCase{"SpacesAroundValue", "[General]\nQuality   =    7    \n", [](const Settings& s) { return s.quality; },
                 7},
        LoadCase{"WordIsZero", "[General]\nQuality = high\n", [](const Settings& s) { return s.quality; }, 0},
        LoadCase{"MissingIsDefault", "[General]\nBit = 8\n", [](const Settings& s) { return s.quality; }, 10},
        LoadCase{"LowerCaseGroup", "[window]\nWindowWidth = 1000\n", [](const Settings& s) { return s.windowWidth; },
                 1000},
        LoadCase{"FormatOutOfRange", "[General]\nFileType = 99\n", [](const Settings& s) { return s.fileType; }, 1},
        LoadCase{"FormatNegative", "[General]\nFileType = -1\n", [](const Settings& s) { return s.fileType; }, 1},
        LoadCase{"LastFormat", "[General]\nFileType = 8\n", [](const Settings& s) { return s.fileType; }, 8},
        LoadCase{"QualityNegative", "[General]\nQuality = -5\n", [](const Settings& s) { return s.quality; }, 10},
        LoadCase{"QualityAbove", "[General]\nQuality = 11\n", [](const Settings& s) { return s.quality; }, 10},
        LoadCase{"DepthNotAChoice", "[General]\nBit = 16\n", [](const Settings& s) { return s.bit; }, 24},
        LoadCase{"DepthHuge", "[General]\nBit = 4294967304\n", [](const Settings& s) { return s.bit; }, 24},
        LoadCase{"FlagTwo", "[General]\nSaveToSource = 2\n", [](const Settings& s) { return s.saveToSource; }, 1},
        LoadCase{"FlagNegative", "[General]\nAddDither = -1\n", [](const Settings& s) { return s.addDither; }, 0},
        LoadCase{"WidthBelowLeast", "[Window]\nWindowWidth = -3\n", [](const Settings& s) { return s.windowWidth; },
                 840},
        LoadCase{"HeightBelowLeast", "[Window]\nWindowHeight = 599\n",
                 [](const Settings& s) { return s.windowHeight; }, 600},
        LoadCase{"KeyOutsideItsGroup", "[Window]\nFileType = 5\n", [](const Settings& s) { return s.fileType; }, 1},
        LoadCase{"NoGroupsAtAll", "FileType = 5\ngarbage without equals\n",
                 [](const Settings& s) { return s.fileType; }, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Settings, MissingKeysKeepWhatTheRecordHolds) {
  TempDir dir;
  WriteBytes(dir.File(kSettingsFileName), ToBytes("[General]\nBit = 8\n"));
  Settings s;
  s.language = "fr_FR";
  s.quality = 3;
  s.destination = "/out/";
  s.windowHeight = 700;
  ASSERT_TRUE(LoadSettings(s, Folder(dir)));
  EXPECT_EQ(s.bit, 8);
  EXPECT_EQ(s.language, "fr_FR");
  EXPECT_EQ(s.quality, 3);
  EXPECT_EQ(s.destination, "/out/");
  EXPECT_EQ(s.windowHeight, 700);
}

TEST(Settings, LatinOneFileIsWrittenBackAsUtf8) {
  TempDir dir;
  WriteBytes(dir.File(kSettingsFileName), ToBytes("[General]\r\nDestination = D:\\Bilder\\\xC4pfel\\\r\n"));
  Settings s;
  ASSERT_TRUE(LoadSettings(s, Folder(dir)));
  EXPECT_EQ(s.destination, "D:\\Bilder\\\xC3\x84pfel\\");
  ASSERT_TRUE(SaveSettings(s, Folder(dir)));
  const std::string written(reinterpret_cast<const char*>(ReadBytes(dir.File(kSettingsFileName)).data()),
                            ReadBytes(dir.File(kSettingsFileName)).size());
  EXPECT_EQ(written.rfind("\xEF\xBB\xBF\r\n", 0), 0u);
  EXPECT_NE(written.find("Destination = D:\\Bilder\\\xC3\x84pfel\\\r\n"), std::string::npos);
}

TEST(Settings, MissingFileLeavesValuesAndFailedSaveKeepsOldFile) {
  TempDir dir;
  Settings s;
  s.quality = 3;
  EXPECT_FALSE(LoadSettings(s, Folder(dir)));
  EXPECT_EQ(s.quality, 3);
  EXPECT_FALSE(SaveSettings(s, Folder(dir, "missing")));
  EXPECT_TRUE(dir.List().empty());
}

TEST(Settings, FailedWriteKeepsThePreviousFile) {
  TempDir dir;
  ASSERT_TRUE(SaveSettings(Settings{}, Folder(dir)));
  Settings changed;
  changed.quality = 3;
  SetWriteBudgetForTesting(20);
  EXPECT_FALSE(SaveSettings(changed, Folder(dir)));
  SetWriteBudgetForTesting(-1);
  EXPECT_EQ(ReadBytes(dir.File(kSettingsFileName)), ToBytes(std::string(kDefaultsFile) + DefaultOptionsGroup()));
  EXPECT_EQ(dir.List(), std::vector<std::string>{kSettingsFileName});
}

TEST(Settings, ProgramFolderFileWinsAndUserFolderIsLeftAlone) {
  TempDir dir;
  const std::string program = Folder(dir, "program");
  const std::string user = Folder(dir, "config/Vellmark/Rastello");
  std::filesystem::create_directories(program);
  WriteBytes(program + kSettingsFileName, ToBytes("[Language]\nLanguage =\n[General]\nBit = 8\n"));
  Settings s;
  EXPECT_EQ(ChooseSettingsFolder(s, program, user, "de_DE"), program);
  EXPECT_EQ(s.bit, 8);
  EXPECT_EQ(s.language, "");  // not completed from the locale
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "config"));
}

TEST(Settings, UserFolderIsCreatedAndLanguageTakenFromLocale) {
  struct Case {
    const char* stored;  // nullptr: no user file
    const char* locale;
    const char* expected;
  };
  for (const Case& c : {Case{nullptr, "de_DE", "de_DE"}, Case{nullptr, "", "en_GB"},
                        Case{"[Language]\nLanguage = fr_FR\n", "de_DE", "fr_FR"},
                        Case{"[Language]\nLanguage =\n", "", "en_GB"}}) {
    TempDir dir;
    const std::string user = Folder(dir, "config/Vellmark/Rastello");
    if (c.stored) {
      std::filesystem::create_directories(user);
      WriteBytes(user + kSettingsFileName, ToBytes(c.stored));
    }
    Settings s;
    EXPECT_EQ(ChooseSettingsFolder(s, Folder(dir, "program"), user, c.locale), user);
    EXPECT_TRUE(std::filesystem::is_directory(user));
    EXPECT_EQ(s.language, c.expected) << c.locale;
  }
}

TEST(Settings, CreatePathMakesEveryMissingFolderAndPassesOverFailures) {
  TempDir dir;
  CreatePath((dir.Path() / "a/b/c").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "a/b/c"));
  // A file in the way: that folder and those below it cannot be made.
  WriteBytes(dir.File("file"), ToBytes("x"));
  CreatePath((dir.Path() / "file/sub").string());
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "file/sub"));
  CreatePath("");  // the working folder exists
}

#ifdef _WIN32
TEST(Settings, UserFolderIsInApplicationData) {
  struct Case {
    const char* appData;
    const char* expected;
  };
  for (const Case& c : {Case{"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\Vellmark\\Rastello\\"},
                        Case{"D:\\cfg\\", "D:\\cfg\\Vellmark\\Rastello\\"},
                        Case{"D:/cfg/", "D:/cfg/Vellmark\\Rastello\\"}, Case{nullptr, ""}}) {
    ScopedEnv appData("APPDATA", c.appData);
    EXPECT_EQ(UserFolder(), c.expected);
  }
}

TEST(Settings, LocaleNameFromTheSystem) {
  // The user's locale as Windows names it, "-" turned into "_"; the
  // environment plays no part.
  ScopedEnv lang("LANG", "fr_FR.UTF-8");
  const std::string name = UserLocaleName();
  ASSERT_GE(name.size(), 2u);
  EXPECT_EQ(name.find('-'), std::string::npos) << name;
  EXPECT_EQ(name.find('.'), std::string::npos) << name;
}
#else
TEST(Settings, UserFolderFollowsXdgRules) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  for (const Case& c : {Case{"/cfg", "/home/u", "/cfg/Vellmark/Rastello/"},
                        Case{"/cfg/", "/home/u", "/cfg/Vellmark/Rastello/"},
                        Case{"relative", "/home/u", "/home/u/.config/Vellmark/Rastello/"},
                        Case{nullptr, "/home/u", "/home/u/.config/Vellmark/Rastello/"},
                        Case{"", nullptr, ""}}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserFolder(), c.expected);
  }
}

TEST(Settings, LocaleNameFromEnvironment) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* expected;
  };
  for (const Case& c : {Case{nullptr, nullptr, "de_DE.UTF-8", "de_DE"}, Case{nullptr, nullptr, "fr-FR", "fr_FR"},
                        Case{"en_US.UTF-8", "de_DE", "fr_FR", "en_US"}, Case{"", "de_AT@euro", "fr_FR", "de_AT"},
                        Case{nullptr, nullptr, "C.UTF-8", ""}, Case{nullptr, nullptr, "POSIX", ""},
                        Case{nullptr, nullptr, nullptr, ""}}) {
    ScopedEnv all("LC_ALL", c.all);
    ScopedEnv messages("LC_MESSAGES", c.messages);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(UserLocaleName(), c.expected);
  }
}

#endif

TEST(Settings, ProgramFolderHoldsTheTestProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), kNativeSeparator);
#ifdef _WIN32
  EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(folder + "app_data_tests.exe")));
#else
  EXPECT_TRUE(std::filesystem::exists(folder + "app_data_tests"));
#endif
}

}  // namespace
}  // namespace rastello
