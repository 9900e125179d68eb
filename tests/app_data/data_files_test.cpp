#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/language.h"
#include "app/logo.h"
#include "app/option_items.h"
#include "core/prefs_text.h"
#include "app/text_keys.h"
#include "app/theme.h"
#include "core/byte_reader.h"
#include "core/codec.h"
#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

const std::string kBin = RASTELLO_BIN_DIR "/";
const std::string kData = RASTELLO_SOURCE_DIR "/data/";

bool HavePngReader() {
  const auto decoders = Decoders();
  return std::any_of(decoders.begin(), decoders.end(), [](const ImageDecoder& d) { return d.id == kIdPng; });
}

struct Language {
  const char* file;
  const char* id;
  const char* name;
};
// The catalogue keys of text_keys.h and the Options menu's captions.
std::vector<std::string> ProgramKeys() {
  std::vector<std::string> keys(std::begin(text::kAllKeys), std::end(text::kAllKeys));
  for (const OptionItem& item : OptionItems()) {
    keys.emplace_back(item.textKey);
    for (const OptionChoice& choice : item.choices) keys.emplace_back(choice.textKey);
  }
  return keys;
}

constexpr Language kLanguages[] = {{"en_GB", "en", "English"}, {"de_DE", "de", "Deutsch"}, {"fr_FR", "fr", "Fran\xC3\xA7" "ais"}};

TEST(DataFiles, EveryLanguageHasEveryKeyInBothPackForms) {
  for (const std::string& pack : {kBin + kLanguagePackName, kData}) {
    const LanguageTable table = ScanLanguages(pack);
    ASSERT_EQ(table.size(), 3u) << pack;
    for (const Language& language : kLanguages) {
      ASSERT_EQ(table.count(language.name), 1u) << language.name;
      EXPECT_EQ(table.at(language.name).file, language.file);
      Catalog catalog;
      ASSERT_TRUE(LoadLanguage(catalog, pack, language.file)) << pack << " " << language.file;
      for (const std::string& key : ProgramKeys()) EXPECT_FALSE(catalog.Text(key).empty()) << language.file << " " << key;
      EXPECT_EQ(catalog.Text(text::kLangFileLangId), language.id);
    }
  }
}

TEST(DataFiles, LanguageFilesAreUtf8WithTheMarkAndUseEachKeyOnce) {
  for (const Language& language : kLanguages) {
    const auto bytes = testing::ReadBytes(kData + language.file + kLanguageExtension);
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_TRUE(bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) << language.file;
    PrefsReader prefs;
    prefs.OpenBytes(bytes);
    std::set<std::string> seen;
    for (const PrefsGroup& group : prefs.Groups()) {
      for (const PrefsKey& key : group.keys) EXPECT_TRUE(seen.insert(key.name).second) << key.name;
    }
    EXPECT_EQ(seen.size(), ProgramKeys().size()) << language.file;
  }
}

// The window names its keys as literals: each one must be a key that the
// language files are checked for, or its caption would stay empty.
TEST(DataFiles, EveryKeyTheProgramNamesIsKnown) {
  const std::vector<std::string> keys = ProgramKeys();
  const std::set<std::string> known(keys.begin(), keys.end());
  const std::regex key("\"(t(?:Gen|Menu|Opt|About|Main|Req|Info|LangFile)[A-Za-z]+)\"");
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RASTELLO_SOURCE_DIR "/src/app")) {
    const auto bytes = testing::ReadBytes(entry.path().string());
    const std::string source(bytes.begin(), bytes.end());
    for (auto it = std::sregex_iterator(source.begin(), source.end(), key); it != std::sregex_iterator(); ++it) {
      ++found;
      EXPECT_EQ(known.count((*it)[1].str()), 1u) << entry.path().filename() << ": " << (*it)[1].str();
    }
  }
  EXPECT_GT(found, 0u);
}

// A file manager hands every chosen file to one window.
TEST(DataFiles, DesktopEntryTakesManyFiles) {
  const auto bytes = testing::ReadBytes(kData + "rastello.desktop");
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\nExec=rastello %F\n"), std::string::npos) << text;
}

TEST(DataFiles, LogoIsA128SquareRgbaPng) {
  const ByteView png = LogoPng();
  ByteReader r(png);
  r.Skip(8);
  r.Skip(4);
  const std::uint32_t chunk = r.U32be();
  const std::uint32_t width = r.U32be();
  const std::uint32_t height = r.U32be();
  const std::uint8_t bitDepth = r.U8();
  const std::uint8_t colourType = r.U8();
  ASSERT_FALSE(r.Truncated());
  EXPECT_EQ(chunk, 0x49484452u);  // IHDR
  EXPECT_EQ(width, 128u);
  EXPECT_EQ(height, 128u);
  EXPECT_EQ(bitDepth, 8);
  EXPECT_EQ(colourType, 6);  // RGBA

  if (!HavePngReader()) GTEST_SKIP() << "no PNG reader registered";
  ImageTable table;
  ASSERT_TRUE(LoadLogo(table));
  EXPECT_EQ(table.ImageWidth(kLogoImage), 128);
  EXPECT_EQ(table.ImageHeight(kLogoImage), 128);
  EXPECT_EQ(table.ImageDepth(kLogoImage), 32);
}

TEST(DataFiles, ThemeHoldsEveryPictureAtItsSize) {
  if (!HavePngReader()) GTEST_SKIP() << "no PNG reader registered";
  ImageTable table;
  ThemeImages theme;
  theme.LoadTheme(table, kBin + kThemePackName);
  EXPECT_EQ(theme.Size(), std::size(theme::kAllNames));
  for (const char* name : theme::kAllNames) {
    ASSERT_TRUE(theme.Has(name)) << name;
    const std::int64_t id = theme.ThemeImage(name);
    const int side = std::string(name).rfind("nlReq_", 0) == 0 ? 32 : 16;
    EXPECT_EQ(table.ImageWidth(id), side) << name;
    EXPECT_EQ(table.ImageHeight(id), side) << name;
    EXPECT_EQ(table.ImageDepth(id), 32) << name;
  }

  // The bullets are round (clear corners) and of their named colour.
  struct Bullet {
    const char* name;
    bool red, green, blue;  // the leading channels; none for grey
  };
  for (const Bullet& b : {Bullet{theme::kBulletGrey, false, false, false}, Bullet{theme::kBulletBlue, false, false, true},
                          Bullet{theme::kBulletGreen, false, true, false},
                          Bullet{theme::kBulletYellow, true, true, false}, Bullet{theme::kBulletRed, true, false, false}}) {
    auto context = table.StartDrawing(theme.ThemeImage(b.name));
    ASSERT_TRUE(context.has_value()) << b.name;
    EXPECT_EQ(context->PixelAt(0, 0)[3], 0) << b.name;
    const std::uint8_t* centre = context->PixelAt(8, 10);  // below the highlight
    const int blue = centre[0], green = centre[1], red = centre[2];
    EXPECT_EQ(centre[3], 255) << b.name;
    const int low = std::min({red, green, blue});
    const int high = std::max({red, green, blue});
    const bool grey = high - low < 30;
    EXPECT_EQ(grey, !b.red && !b.green && !b.blue) << b.name;
    if (grey) continue;
    EXPECT_EQ(red > high - 60, b.red) << b.name;
    EXPECT_EQ(green > high - 60, b.green) << b.name;
    EXPECT_EQ(blue > high - 60, b.blue) << b.name;
  }
}

// `make run` converts next to the sources by default: the window must be
// given a copy in build/, never the checkout's own samples.
TEST(DataFiles, MakeRunOpensACopyOfTheSamples) {
  std::ifstream in(RASTELLO_SOURCE_DIR "/Makefile");
  const std::string makefile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch recipe;
  ASSERT_TRUE(std::regex_search(makefile, recipe, std::regex("\nrun:[^\n]*\n((\t[^\n]*\n)+)")));
  const std::string commands = recipe[1];
  EXPECT_NE(commands.find("bin/rastello build/samples"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("bin/rastello samples"), std::string::npos) << commands;
  EXPECT_NE(commands.find("cp -u samples/* build/samples/"), std::string::npos) << commands;
}

}  // namespace
}  // namespace rastello
