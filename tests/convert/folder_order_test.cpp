#include "convert/folder_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace rastello {
namespace {

TEST(FolderOrderTest, NumbersAsNumbersLettersWithoutCase) {
  const std::vector<std::vector<std::string>> sorted = {
      {"IMG_1.png", "IMG_2.png", "IMG_10.png", "IMG_100.png"},
      {"a", "B", "c"},
      {"A", "a"},                                   // a tie falls back to the bytes
      {"x0", "x00", "x01", "x1", "x9", "x010"},      // equal numbers: by their bytes
      {"page 2 of 3", "page 2 of 10", "page 10 of 3"},
      {"scan", "scan.png", "scan1.png", "scan2"},
      {"9", "18446744073709551616", "99999999999999999999999"},  // longer than any integer type
      {"\xC3\xA4.png", "\xC3\xB6.png"},             // UTF-8 by its bytes
  };
  std::mt19937 random(7);
  for (const auto& expected : sorted) {
    for (int round = 0; round < 5; ++round) {
      std::vector<std::string> names = expected;
      std::shuffle(names.begin(), names.end(), random);
      SortFolderEntries(names);
      EXPECT_EQ(names, expected);
    }
    for (const std::string& name : expected) EXPECT_FALSE(NaturalNameLess(name, name)) << name;
  }
}

}  // namespace
}  // namespace rastello
