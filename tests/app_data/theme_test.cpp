#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "app/logo.h"
#include "app/theme.h"
#include "core/codec.h"
#include "core/image.h"
#include "pack_fixture.h"

namespace rastello {
namespace {

using testing::PackFile;
using testing::TempDir;

// A picture format for these tests: "TPIC" and anything; the width tells
// how many bytes the reader was given (1 + length / 1024), so a cut entry
// shows.
int TestPictureCheck(DecoderContext& c) {
  const ByteView s = c.Source();
  if (s.size() < 4 || std::memcmp(s.data(), "TPIC", 4) != 0) return 0;
  c.width = 1 + static_cast<int>(s.size() / 1024);
  c.height = 1;
  c.depth = 24;
  c.originalDepth = 24;
  return 1;
}
int TestPictureDecode(DecoderContext&, std::uint8_t*, int, int) { return 1; }
void TestPictureCleanup(DecoderContext&) {}

void RegisterTestPicture() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterDecoder({TestPictureCheck, TestPictureDecode, TestPictureCleanup, 0x43495054}); });
}

std::string Picture(std::size_t size) {
  std::string bytes(size, 'x');
  bytes.replace(0, 4, "TPIC");
  return bytes;
}

class Theme : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestPicture(); }

  std::int64_t Load(const std::vector<PackFile>& files) {
    const std::string pack = dir_.File(kThemePackName);
    testing::WriteZip(pack, files);
    theme_.LoadTheme(table_, pack);
    return static_cast<std::int64_t>(theme_.Size());
  }
  int Width(const char* name) const { return table_.ImageWidth(theme_.ThemeImage(name)); }

  TempDir dir_;
  ImageTable table_;
  ThemeImages theme_;
};

TEST_F(Theme, LoadsEveryKeyOfEveryThemeGroup) {
  EXPECT_EQ(Load({{"theme.prefs", "[Theme]\nOpen = a.pic\nExit = sub/b.pic\n[Other]\nHelp = a.pic\n"
                                  "[Theme]\nOpen = b2.pic\n"},
                  {"a.pic", Picture(10)},
                  {"sub/b.pic", Picture(2048)},
                  {"b2.pic", Picture(5000)}}),
            2);
  EXPECT_EQ(Width("Exit"), 3);
  EXPECT_EQ(Width("Open"), 5);  // the later group's picture
  EXPECT_FALSE(theme_.Has("Help"));
  EXPECT_EQ(theme_.ThemeImage("Help"), kLogoImage);
  EXPECT_EQ(theme_.ThemeImage("open"), kLogoImage);  // names are exact case
  // The replaced picture is released: the two stored pictures and nothing else.
  int live = 0;
  for (std::int64_t id = ImageTable::kFirstIdentifier; id < ImageTable::kFirstIdentifier + 8; ++id) {
    live += table_.IsImage(id) ? 1 : 0;
  }
  EXPECT_EQ(live, 2);
}

TEST_F(Theme, GroupNameMustBeExact) {
  EXPECT_EQ(Load({{"theme.prefs", "[theme]\nOpen = a.pic\n[THEME]\nExit = a.pic\n"}, {"a.pic", Picture(10)}}), 0);
  EXPECT_EQ(theme_.ThemeImage("Open"), kLogoImage);
}

TEST_F(Theme, OversizedEntryIsCutAndDecodedFromWhatWasRead) {
  ASSERT_EQ(Load({{"theme.prefs", "[Theme]\nBig = big.pic\nEdge = edge.pic\n"},
                  {"big.pic", Picture(200000)},
                  {"edge.pic", Picture(kMaxThemeEntryBytes)}}),
            2);
  EXPECT_EQ(Width("Big"), 1 + static_cast<int>(kMaxThemeEntryBytes / 1024));
  EXPECT_EQ(Width("Edge"), 1 + static_cast<int>(kMaxThemeEntryBytes / 1024));
}

TEST_F(Theme, BadEntriesAnswerTheLogo) {
  ASSERT_EQ(Load({{"theme.prefs", "[Theme]\nMissing = nowhere.pic\nEmpty = empty.pic\nText = text.pic\n"
                                  "Folder = dir/\nOk = ok.pic\nBlank =\n"},
                  {"empty.pic", ""},
                  {"text.pic", "hello, not a picture"},
                  {"dir/", ""},
                  {"ok.pic", Picture(10)}}),
            1);
  for (const char* name : {"Missing", "Empty", "Text", "Folder", "Blank"}) {
    EXPECT_EQ(theme_.ThemeImage(name), kLogoImage) << name;
  }
  EXPECT_NE(theme_.ThemeImage("Ok"), kLogoImage);
}

TEST_F(Theme, BrokenPacksLeaveTheThemeEmpty) {
  testing::WriteZip(dir_.File("good.zip"), {{"theme.prefs", "[Theme]\nA = a.pic\n"}, {"a.pic", Picture(10)}});
  const auto good = testing::ReadBytes(dir_.File("good.zip"));
  for (const testing::Bytes& bytes : {testing::Bytes{}, testing::ToBytes("PK\x03\x04 garbage"),
                                      testing::Bytes(good.begin(), good.begin() + 40)}) {
    testing::WriteBytes(dir_.File("broken.theme"), bytes);
    ThemeImages theme;
    theme.LoadTheme(table_, dir_.File("broken.theme"));
    EXPECT_EQ(theme.Size(), 0u);
  }
  EXPECT_EQ(Load({{"other.prefs", "[Theme]\nA = a.pic\n"}, {"a.pic", Picture(10)}}), 0);
  ThemeImages none;
  none.LoadTheme(table_, dir_.File("absent.theme"));
  EXPECT_EQ(none.ThemeImage("Open"), kLogoImage);
}

TEST_F(Theme, NothingIsLeftInTheTemporaryFolder) {
  testing::TemporaryFolderWatch watch(dir_.File("tmp"));
  ASSERT_EQ(Load({{"theme.prefs", "[Theme]\nA = a.pic\n"}, {"a.pic", Picture(10)}}), 1);
  EXPECT_TRUE(watch.Empty());
}

}  // namespace
}  // namespace rastello
