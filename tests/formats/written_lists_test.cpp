// Lists outside the program that name its formats: the desktop entry's
// types and the demo's outputs must follow the tables when a format comes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/formats.h"

namespace rastello {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words of the first line matching `pattern`'s one group.
std::vector<std::string> Words(const std::string& text, const std::regex& pattern, char separator) {
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return {};
  std::vector<std::string> words;
  std::istringstream in(m[1].str());
  for (std::string word; std::getline(in, word, separator);)
    if (!word.empty()) words.push_back(word);
  return words;
}

TEST(WrittenLists, DesktopEntryOffersTheTypesOfEveryTakenExtension) {
  const std::string entry = ReadText(RASTELLO_SOURCE_DIR "/data/rastello.desktop");
  const std::vector<std::string> listed = Words(entry, std::regex("\nMimeType=([^\n]*)"), ';');
  ASSERT_FALSE(listed.empty());
  const std::set<std::string> types(listed.begin(), listed.end());
  EXPECT_EQ(types.size(), listed.size()) << "a type listed twice";
  std::set<std::string> expected = {"inode/directory"};
  for (const GroupedExtension& g : SourceExtensions())
    if (g.extension.folder && !g.extension.mimeType.empty()) expected.emplace(g.extension.mimeType);
  // The entry is the Linux build's, which reads PDF and SVG.
#ifndef RASTELLO_HAS_PDF
  expected.emplace("application/pdf");
#endif
#ifndef RASTELLO_HAS_SVG
  expected.emplace("image/svg+xml");
#endif
  EXPECT_EQ(types, expected);
}

TEST(WrittenLists, DemoConvertsToEveryFormatInListOrder) {
  const std::string demo = ReadText(RASTELLO_SOURCE_DIR "/scripts/demo");
  const std::vector<std::string> listed = Words(demo, std::regex("\nfor format in ([^;\n]*); do"), ' ');
  std::vector<std::string> expected;
  for (const OutputFormatInfo& info : OutputFormats()) expected.emplace_back(info.shortName);
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace rastello
