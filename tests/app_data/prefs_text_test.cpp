#include <gtest/gtest.h>

#include "core/prefs_text.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::ToBytes;

PrefsReader Read(const std::string& text) {
  PrefsReader prefs;
  const auto bytes = ToBytes(text);
  prefs.OpenBytes(bytes);
  return prefs;
}

struct LookupCase {
  const char* name;
  std::string file;
  const char* group;
  const char* key;
  const char* text;     // ReadText with fallback "<none>"
  std::int64_t number;  // ReadInteger with fallback 99
};

class PrefsLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PrefsLookup, ReadsTextAndInteger) {
  const LookupCase& c = GetParam();
  PrefsReader prefs = Read(c.file);
  prefs.SelectGroup(c.group);
  EXPECT_EQ(prefs.ReadText(c.key, "<none>"), c.text);
  EXPECT_EQ(prefs.ReadInteger(c.key, 99), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PrefsLookup,
    ::testing::Values(
        LookupCase{"TrimmedAroundEquals", "[G]\nQuality   =   7   \t\n", "G", "Quality", "7", 7},
        LookupCase{"NoSpacesOtherCase", "[G]\nfiletype=3\n", "g", "FILETYPE", "3", 3},
        LookupCase{"WordReadsAsZero", "[G]\nQuality = high\n", "G", "Quality", "high", 0},
        LookupCase{"MissingKeyGivesFallback", "[G]\nBit = 8\n", "G", "Quality", "<none>", 99},
        LookupCase{"MissingGroupGivesFallback", "[Other]\nQuality = 5\n", "G", "Quality", "<none>", 99},
        LookupCase{"GroupFoundInLowerCase", "[window]\nWidth = 900\n", "Window", "Width", "900", 900},
        LookupCase{"NegativeNumberThenText", "[G]\nN = -12px\n", "G", "N", "-12px", -12},
        LookupCase{"PlusSign", "[G]\nN = +5\n", "G", "N", "+5", 5},
        LookupCase{"HugeNumberSaturates", "[G]\nN = 99999999999999999999\n", "G", "N", "99999999999999999999",
                   INT64_MAX},
        LookupCase{"HugeNegativeSaturates", "[G]\nN = -99999999999999999999\n", "G", "N",
                   "-99999999999999999999", INT64_MIN},
        LookupCase{"ValueKeepsLaterEquals", "[G]\nK = a=b\n", "G", "K", "a=b", 0},
        LookupCase{"EmptyValue", "[G]\nK =\n", "G", "K", "", 0},
        LookupCase{"CrOnlyLineEnds", "[G]\rA = 1\rB = 2\r", "G", "B", "2", 2},
        LookupCase{"BlankLinesAndIndent", "\r\n\r\n  \t[G]\r\n\r\n\t  A = 4\r\n", "G", "A", "4", 4},
        LookupCase{"HeaderWithoutBracket", "[Open group\nA = 1\n", "Open group", "A", "1", 1},
        LookupCase{"TextAfterBracketIgnored", "[G] trailing\nA = 1\n", "G", "A", "1", 1},
        LookupCase{"FirstMatchingKeyWins", "[G]\nA = 1\na = 2\n", "G", "A", "1", 1},
        LookupCase{"FirstMatchingGroupWins", "[G]\nA = 1\n[g]\nA = 2\n", "G", "A", "1", 1},
        LookupCase{"KeyEndsAtNextGroup", "[G]\n[H]\nA = 1\n", "G", "A", "<none>", 99},
        LookupCase{"CommentNeverMatches", "[G]\n; A = 1\n;A = 2\n", "G", "A", "<none>", 99},
        LookupCase{"LineWithoutEqualsIsNoKey", "[G]\nA\nA = 5\n", "G", "A", "5", 5},
        LookupCase{"CaseFoldIsAsciiOnly", "[G]\n\xC4 = 1\n", "G", "\xE4", "<none>", 99}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PrefsReader, EncodingFollowsTheByteOrderMark) {
  // Without the mark every byte is one ISO 8859-1 character.
  PrefsReader latin = Read("[G]\nD = C:\\\xC4rger\n");
  latin.SelectGroup("G");
  EXPECT_EQ(latin.ReadText("D", ""), "C:\\\xC3\x84rger");

  PrefsReader utf8 = Read("\xEF\xBB\xBF[G]\nD = \xC3\x84\n");
  utf8.SelectGroup("G");
  EXPECT_EQ(utf8.ReadText("D", ""), "\xC3\x84");

  // Two bytes are too short for the mark: they are text.
  PrefsReader shortFile = Read("\xEF\xBB");
  EXPECT_TRUE(shortFile.Groups().empty());
  PrefsReader markOnly = Read("\xEF\xBB\xBF");
  EXPECT_TRUE(markOnly.Groups().empty());
  PrefsReader latinHeader = Read("\xEF\xBB[x]");
  ASSERT_EQ(latinHeader.Groups().size(), 0u);  // "ï»[x]" does not start with "["
}

TEST(PrefsReader, EnumeratesGroupsAndKeysInFileOrder) {
  PrefsReader prefs = Read("Orphan = 1\n[Beta]\n  Zed =  last \t\n; note\nalpha= first\n[ALPHA]\n[Beta]\nx=y\n");
  const auto& groups = prefs.Groups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].name, "Beta");
  EXPECT_EQ(groups[1].name, "ALPHA");
  EXPECT_EQ(groups[2].name, "Beta");
  ASSERT_EQ(groups[0].keys.size(), 2u);
  EXPECT_EQ(groups[0].keys[0].name, "Zed");
  EXPECT_EQ(groups[0].keys[0].value, "last");
  EXPECT_EQ(groups[0].keys[1].name, "alpha");
  EXPECT_EQ(groups[0].keys[1].value, "first");
  EXPECT_TRUE(groups[1].keys.empty());
  EXPECT_EQ(groups[2].keys.size(), 1u);
}

TEST(PrefsReader, OverlongLineIsReadWhole) {
  const std::string value(200000, 'v');
  PrefsReader prefs = Read("[G]\nK = " + value + "\nL = 2\n");
  prefs.SelectGroup("G");
  EXPECT_EQ(prefs.ReadText("K", ""), value);
  EXPECT_EQ(prefs.ReadInteger("L", 0), 2);
}

TEST(PrefsReader, MissingFileDoesNotOpen) {
  testing::TempDir dir;
  PrefsReader prefs;
  EXPECT_FALSE(prefs.Open(dir.File("none.prefs")));
  EXPECT_FALSE(prefs.Open(dir.Path().string()));
  testing::WriteBytes(dir.File("a.prefs"), ToBytes("[G]\nA = 1\n"));
  ASSERT_TRUE(prefs.Open(dir.File("a.prefs")));
  EXPECT_TRUE(prefs.SelectGroup("g"));
}

TEST(PrefsWriter, WritesMarkCrLfAndOnlyGroupsWithKeys) {
  PrefsWriter w;
  w.Comment("Title");
  w.Group("Empty");
  w.Group("Used");
  w.WriteText("Name", "\xC3\x84 value");
  w.WriteInteger("Count", -42);
  w.Group("Never");
  EXPECT_EQ(w.Text(), "\xEF\xBB\xBF\r\n; Title\r\n[Used]\r\nName = \xC3\x84 value\r\nCount = -42\r\n");

  testing::TempDir dir;
  ASSERT_TRUE(w.Save(dir.File("out.prefs")));
  EXPECT_EQ(testing::ReadBytes(dir.File("out.prefs")), ToBytes(w.Text()));
  EXPECT_FALSE(w.Save(dir.File("missing/out.prefs")));
}

}  // namespace
}  // namespace rastello
