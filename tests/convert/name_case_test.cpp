#include "convert/name_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/output_name.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

// Rows from three folders into out/, all to PNG: the destination's answer
// (injected here) decides whether names differing in case are one name.
TEST(RunNamesTest, LetterCaseAsTheDestinationComparesIt) {
  struct Case {
    const char* name;
    bool ignoresCase;
    std::vector<const char*> sources;
    std::vector<const char*> claims;  // bases in out/, in list order
    std::vector<const char*> expected;
  };
  const Case cases[] = {
      {"three spellings, case ignored",
       true,
       {"c1/IMG_0001.jpg", "c2/img_0001.bmp", "c3/Img_0001.gif"},
       {"IMG_0001", "img_0001", "Img_0001"},
       {"out/IMG_0001.png", "out/img_0001_conv.png", "out/Img_0001_conv2.png"}},
      {"three spellings, case kept",
       false,
       {"c1/IMG_0001.jpg", "c2/img_0001.bmp", "c3/Img_0001.gif"},
       {"IMG_0001", "img_0001", "Img_0001"},
       {"out/IMG_0001.png", "out/img_0001.png", "out/Img_0001.png"}},
      // The sources count: out/A.PNG is the file out/a.png would replace.
      {"a source in another spelling, case ignored", true, {"out/A.PNG"}, {"a"}, {"out/a_conv.png"}},
      {"a source in another spelling, case kept", false, {"out/A.PNG"}, {"a"}, {"out/a.png"}},
      // "_conv" names meet in any spelling too.
      {"conv names, case ignored",
       true,
       {"out/x_CONV.png"},
       {"x", "X"},
       {"out/x.png", "out/X_conv2.png"}},
#ifdef _WIN32
      {"Greek and accents, case ignored",
       true,
       {},
       {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1", "\xc3\x89t\xc3\xa9",
        "\xc3\xa9T\xc3\x89"},
       {"out/\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91.png", "out/\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1_conv.png",
        "out/\xc3\x89t\xc3\xa9.png", "out/\xc3\xa9T\xc3\x89_conv.png"}},
#endif
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> sources;
    for (const char* source : c.sources) sources.push_back(dir.File(source));
    std::set<std::string> asked;
    RunNames names(sources, [&](const std::string& folder) {
      EXPECT_TRUE(asked.insert(folder).second) << c.name << ": " << folder << " asked twice";
      return c.ignoresCase;
    });
    std::vector<std::string> got, expected;
    for (const char* base : c.claims) got.push_back(names.Claim(dir.File(std::string("out/") + base), ".png"));
    for (const char* name : c.expected) expected.push_back(dir.File(name));
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(names.IsClaimed(dir.File("out/IMG_0001.PNG")), c.ignoresCase && c.claims.size() == 3) << c.name;
  }
}

TEST(FoldCaseTest, FoldsWhatTheSystemFolds) {
  EXPECT_EQ(FoldCase("C:/Out/IMG_0001.Png"), FoldCase("c:/out/img_0001.pNG"));
  EXPECT_NE(FoldCase("a_1.png"), FoldCase("a-1.png"));
  EXPECT_EQ(FoldCase("0123 _-.~@[`{"), "0123 _-.~@[`{") << "no letters, nothing changes";
  EXPECT_EQ(FoldCase(""), "");
  // Bytes that are no UTF-8 pass unharmed.
  EXPECT_EQ(FoldCase("\xff\xfe" "a"), FoldCase("\xff\xfe" "A"));
  EXPECT_NE(FoldCase("\xff\xfe" "a"), FoldCase("\xfe\xff" "a"));
#ifdef _WIN32
  EXPECT_EQ(FoldCase("\xc3\x89t\xc3\xa9.png"), FoldCase("\xc3\xa9T\xc3\x89.PNG"));  // Été / éTÉ
  EXPECT_EQ(FoldCase("\xce\xa3\xce\xbf\xcf\x86"), FoldCase("\xcf\x83\xce\x9f\xce\xa6"));  // Σοφ / σΟΦ
  EXPECT_NE(FoldCase("\xc3\xa9"), FoldCase("e"));
#else
  // Only ASCII letters fold here; other bytes stay as they are.
  EXPECT_EQ(FoldCase("\xc3\xa9t\xc3\xa9"), "\xc3\xa9T\xc3\xa9");
#endif
}

// What the test's own look-up says: a file made in small letters, found in capitals.
bool TakesEitherSpelling(const fs::path& folder) {
  WriteBytes((folder / "spelling-check").string(), {1});
  const bool either = fs::exists(folder / "SPELLING-CHECK");
  fs::remove(folder / "spelling-check");
  return either;
}

TEST(FolderIgnoresCaseTest, AnswersAsTheFolderLooksUpAndLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir.Path() / "empty");
  fs::create_directories(dir.Path() / "digits");
  fs::create_directories(dir.Path() / "named");
  WriteBytes(dir.File("digits/0001"), {1});
  WriteBytes(dir.File("named/Photo.jpg"), {1});
  WriteBytes(dir.File("named/PHOTO.JPG"), {2});  // taken for the first where case is ignored
  const bool expected = TakesEitherSpelling(dir.Path());
#ifdef _WIN32
  EXPECT_TRUE(expected) << "a Windows folder ignores case";
#endif
  const auto listing = [&](const char* folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path() / folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto emptyBefore = listing("empty"), digitsBefore = listing("digits"), namedBefore = listing("named");
  for (const char* folder : {"empty/", "digits/", "named/", "named", "empty/not/yet/"})
    EXPECT_EQ(FolderIgnoresCase(dir.File(folder)), expected) << folder;
  EXPECT_EQ(listing("empty"), emptyBefore) << "the probe file is removed";
  EXPECT_EQ(listing("digits"), digitsBefore);
  EXPECT_EQ(listing("named"), namedBefore);
  EXPECT_FALSE(fs::exists(dir.Path() / "empty" / "not")) << "a folder still to come is not made";
}

}  // namespace
}  // namespace rastello
