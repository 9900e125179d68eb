#include <gtest/gtest.h>

#include "app/language.h"
#include "app/settings.h"
#include "pack_fixture.h"

namespace rastello {
namespace {

using testing::PackFile;
using testing::TempDir;

std::string LanguageFile(const std::string& name, const std::string& body) {
  return "\xEF\xBB\xBF[LANGUAGE FILE]\r\ntLangFileNAME = " + name + "\r\ntLangFileLANGID = x\r\n[Texts]\r\n" + body;
}

const std::vector<PackFile> kTwoLanguages = {
    {"en_GB.language", LanguageFile("English", "tMainCONVERT = Convert\r\ntMainCANCEL = Cancel\r\n")},
    {"de_DE.language", LanguageFile("Deutsch", "tMainCONVERT = Konvertieren\r\n[More]\r\ntGenOK = OK\r\n")},
    {"notes.txt", "not a language"},
};

enum class Form { Folder, Zip };

std::string MakePack(const TempDir& dir, Form form, const std::vector<PackFile>& files) {
  const std::string pack = dir.File(kLanguagePackName);
  if (form == Form::Folder) {
    testing::WriteFolder(pack, files);
  } else {
    testing::WriteZip(pack, files);
  }
  return pack;
}

class LanguagePack : public ::testing::TestWithParam<Form> {};

TEST_P(LanguagePack, ScansHeadersAndLoadsEveryGroup) {
  TempDir dir;
  const std::string pack = MakePack(dir, GetParam(), kTwoLanguages);
  const LanguageTable table = ScanLanguages(pack);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("English").file, "en_GB");
  EXPECT_EQ(table.at("Deutsch").file, "de_DE");

  Catalog catalog;
  ASSERT_TRUE(LoadLanguage(catalog, pack, "de_DE"));
  EXPECT_EQ(catalog.Text("tMainCONVERT"), "Konvertieren");
  EXPECT_EQ(catalog.Text("tGenOK"), "OK");
  EXPECT_EQ(catalog.Text("tLangFileNAME"), "Deutsch");  // header keys too
  EXPECT_FALSE(LoadLanguage(catalog, pack, "fr_FR"));
  EXPECT_EQ(catalog.Text("tMainCONVERT"), "Konvertieren");
}

TEST_P(LanguagePack, SwitchingKeepsKeysTheNewLanguageLacks) {
  TempDir dir;
  const std::string pack = MakePack(dir, GetParam(), kTwoLanguages);
  Settings settings;
  settings.language = "en_GB";
  LanguageMenu menu = BuildLanguageMenu(ScanLanguages(pack), settings.language);
  ASSERT_EQ(menu.ItemCount(), 2);
  // Table order is by display name: Deutsch (5), English (6).
  EXPECT_EQ(menu.items[0].name, "Deutsch");
  EXPECT_EQ(menu.activeItem, kFirstLanguageItem + 1);
  Catalog catalog;
  ASSERT_TRUE(LoadLanguage(catalog, pack, settings.language));

  EXPECT_FALSE(SwitchLanguage(menu, kFirstLanguageItem + 1, catalog, settings, pack));  // already active
  EXPECT_FALSE(SwitchLanguage(menu, kFirstLanguageItem + 2, catalog, settings, pack));  // no such item
  EXPECT_FALSE(SwitchLanguage(menu, 4, catalog, settings, pack));
  EXPECT_TRUE(SwitchLanguage(menu, kFirstLanguageItem, catalog, settings, pack));
  EXPECT_EQ(settings.language, "de_DE");
  EXPECT_TRUE(menu.IsChecked(kFirstLanguageItem));
  EXPECT_FALSE(menu.IsChecked(kFirstLanguageItem + 1));
  EXPECT_EQ(catalog.Text("tMainCONVERT"), "Konvertieren");
  EXPECT_EQ(catalog.Text("tMainCANCEL"), "Cancel");
}

TEST_P(LanguagePack, HeaderWithoutNameGivesAnEmptyCaption) {
  TempDir dir;
  const std::string pack =
      MakePack(dir, GetParam(), {{"xx.language", "[LANGUAGE FILE]\ntLangFileLANGID = xx\n"}, {"yy.language", ""}});
  const LanguageTable table = ScanLanguages(pack);
  ASSERT_EQ(table.size(), 1u);  // both have the empty name; the later one stays
  EXPECT_EQ(table.at("").file, "yy");
}

TEST_P(LanguagePack, SameDisplayNameKeepsTheLaterFile) {
  TempDir dir;
  const std::string pack = MakePack(dir, GetParam(),
                                    {{"a_first.language", LanguageFile("Same", "")},
                                     {"b_second.language", LanguageFile("Same", "")}});
  const LanguageTable table = ScanLanguages(pack);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("Same").file, "b_second");
}

INSTANTIATE_TEST_SUITE_P(Forms, LanguagePack, ::testing::Values(Form::Folder, Form::Zip),
                         [](const auto& row) { return row.param == Form::Folder ? "Folder" : "Zip"; });

TEST(LanguageZip, OnlyTopLevelFilesWithTheExactExtension) {
  TempDir dir;
  const std::string pack = MakePack(dir, Form::Zip,
                                    {{"sub/", ""},
                                     {"sub/in_folder.language", LanguageFile("Nested", "")},
                                     {"sub\\back.language", LanguageFile("Backslash", "")},
                                     {"CAPS.LANGUAGE", LanguageFile("Caps", "")},
                                     {"Mixed.Language", LanguageFile("Mixed", "")},
                                     {"fr_FR.language.bak", LanguageFile("Backup", "")},
                                     {"dir.language/", ""},
                                     {"fr_FR.language", LanguageFile("Fran\xC3\xA7" "ais", "")}});
  const LanguageTable table = ScanLanguages(pack);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second.file, "fr_FR");
  // What the scan cannot list cannot be loaded either.
  Catalog catalog;
  EXPECT_FALSE(LoadLanguage(catalog, pack, "sub/in_folder"));
  EXPECT_FALSE(LoadLanguage(catalog, pack, "CAPS"));
  EXPECT_EQ(catalog.Size(), 0u);
}

TEST(LanguageFolder, NamesWithSeparatorsStayInsideThePack) {
  TempDir dir;
  const std::string pack = MakePack(dir, Form::Folder, {{"sub/in_folder.language", LanguageFile("Nested", "")}});
  testing::WriteBytes(dir.File("outside.language"), testing::ToBytes(LanguageFile("Outside", "")));
  EXPECT_TRUE(ScanLanguages(pack).empty());
  Catalog catalog;
  EXPECT_FALSE(LoadLanguage(catalog, pack, "sub/in_folder"));
  EXPECT_FALSE(LoadLanguage(catalog, pack, "../outside"));
  EXPECT_EQ(catalog.Size(), 0u);
}

TEST(LanguageZip, BrokenPacksGiveNothingAndChangeNothing) {
  TempDir dir;
  testing::WriteZip(dir.File("good.zip"), kTwoLanguages);
  const auto good = testing::ReadBytes(dir.File("good.zip"));
  const std::vector<std::pair<const char*, testing::Bytes>> packs = {
      {"empty file", {}},
      {"text", testing::ToBytes("this is not an archive at all")},
      {"first half", testing::Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"no end", testing::Bytes(good.begin(), good.end() - 10)},
  };
  for (const auto& [name, bytes] : packs) {
    const std::string pack = dir.File(std::string(name) + ".lang");
    testing::WriteBytes(pack, bytes);
    ScanLanguages(pack);  // must not crash; whatever it lists stays loadable
    Catalog catalog;
    catalog.Set("tSentinel", "kept");
    for (const auto& [display, info] : ScanLanguages(pack)) LoadLanguage(catalog, pack, info.file);
    EXPECT_FALSE(LoadLanguage(catalog, pack, "missing")) << name;
    EXPECT_EQ(catalog.Text("tSentinel"), "kept") << name;
  }
  testing::WriteZip(dir.File("nothing.lang"), {});
  EXPECT_TRUE(ScanLanguages(dir.File("nothing.lang")).empty());
  EXPECT_TRUE(ScanLanguages(dir.File("absent.lang")).empty());
  EXPECT_TRUE(ScanLanguages(dir.File("empty file.lang")).empty());
  EXPECT_TRUE(ScanLanguages(dir.File("text.lang")).empty());
}

TEST(Language, UnknownLanguageFallsBackToEnglish) {
  const LanguageTable table = {{"Deutsch", {"Deutsch", "de_DE"}}};
  struct Case {
    const char* stored;
    const char* chosen;
  };
  for (const Case& c : {Case{"de_DE", "de_DE"}, Case{"it_IT", "en_GB"}, Case{"", "en_GB"}, Case{"Deutsch", "en_GB"}}) {
    Settings settings;
    settings.language = c.stored;
    ChooseStartLanguage(table, settings);
    EXPECT_EQ(settings.language, c.chosen) << c.stored;
  }
  // en_GB is chosen even where the pack lacks it: then nothing is checked.
  const LanguageMenu menu = BuildLanguageMenu(table, "en_GB");
  EXPECT_EQ(menu.activeItem, -1);
  EXPECT_FALSE(menu.IsChecked(kFirstLanguageItem));
}

TEST(Language, UnreadableChoiceStillMovesTheCheckMark) {
  TempDir dir;
  const std::string pack = MakePack(dir, Form::Folder, kTwoLanguages);
  LanguageMenu menu = BuildLanguageMenu(ScanLanguages(pack), "en_GB");
  Catalog catalog;
  LoadLanguage(catalog, pack, "en_GB");
  std::filesystem::remove(dir.Path() / kLanguagePackName / "de_DE.language");
  Settings settings;
  EXPECT_TRUE(SwitchLanguage(menu, kFirstLanguageItem, catalog, settings, pack));
  EXPECT_EQ(settings.language, "de_DE");
  EXPECT_EQ(menu.activeItem, kFirstLanguageItem);
  EXPECT_EQ(catalog.Text("tMainCONVERT"), "Convert");
}

TEST(Catalog, KeysAreExactCaseAndMissingOnesAreEmpty) {
  TempDir dir;
  const std::string pack = MakePack(dir, Form::Folder,
                                    {{"x.language", "[A]\ntMainCONVERT = upper\ntmainconvert = lower\n"}});
  Catalog catalog;
  ASSERT_TRUE(LoadLanguage(catalog, pack, "x"));
  EXPECT_EQ(catalog.Text("tMainCONVERT"), "upper");
  EXPECT_EQ(catalog.Text("tmainconvert"), "lower");
  EXPECT_EQ(catalog.Text("TMAINCONVERT"), "");
  EXPECT_EQ(catalog.Text("tNothing"), "");
}

TEST(LanguagePacks, NothingIsLeftInTheTemporaryFolder) {
  TempDir dir;
  const std::string pack = MakePack(dir, Form::Zip, kTwoLanguages);
  testing::TemporaryFolderWatch watch(dir.File("tmp"));
  Catalog catalog;
  ASSERT_EQ(ScanLanguages(pack).size(), 2u);
  ASSERT_TRUE(LoadLanguage(catalog, pack, "en_GB"));
  EXPECT_TRUE(watch.Empty());
}

}  // namespace
}  // namespace rastello
