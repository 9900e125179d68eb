#include "formats/formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace rastello {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST(SourceList, FoldersAndDropsTakeWhatPeopleHoldToday) {
  struct Row {
    const char* extension;
    bool folder, drop;
  };
  const Row rows[] = {
      {"heic", true, true}, {"heif", true, true}, {"avif", true, true}, {"webp", true, true}, {"jxl", true, true},
      {"gif", true, true},  {"jp2", true, true},  {"j2k", true, true},  {"ppm", true, true},  {"pgm", true, true},
      {"png", true, true},  {"pi1", true, false}, {"neo", true, false}, {"dds", true, false}, {"j2c", false, false},
      {"pbm", true, true},  {"pnm", true, true},  {"pam", true, true},  {"cur", true, true},  {"p7", true, true},
      {"txt", false, false}, {"", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsAcceptedExtension(r.extension, FolderExtensions()), r.folder) << r.extension;
    EXPECT_EQ(IsAcceptedExtension(r.extension, DropExtensions()), r.drop) << r.extension;
  }
}

// The first filter names every extension once, each one after it a part of
// that, together all of it, and the last one every file.
TEST(SourceList, OpenFilterCoversEveryExtensionByGroup) {
  const std::vector<std::string> parts = Split(OpenFilterPattern("All pictures", "All files"), '|');
  ASSERT_EQ(parts.size() % 2, 0u);
  ASSERT_GE(parts.size(), 6u);
  EXPECT_EQ(parts[0], "All pictures");
  const std::vector<std::string> all = Split(parts[1], ';');
  const std::set<std::string> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), all.size());
  EXPECT_EQ(all.size(), SourceExtensions().size());
  std::set<std::string> covered, groups;
  for (std::size_t i = 2; i + 2 < parts.size(); i += 2) {
    EXPECT_TRUE(groups.insert(parts[i]).second) << parts[i] << " twice";
    for (const std::string& pattern : Split(parts[i + 1], ';')) {
      EXPECT_EQ(unique.count(pattern), 1u) << pattern;
      covered.insert(pattern);
    }
  }
  EXPECT_EQ(covered, unique);
  for (const char* p : {"*.heic", "*.avif", "*.webp", "*.jxl", "*.gif"}) EXPECT_EQ(unique.count(p), 1u) << p;
  EXPECT_EQ(parts[parts.size() - 2], "All files");
  EXPECT_EQ(parts.back(), "*");
}

}  // namespace
}  // namespace rastello
