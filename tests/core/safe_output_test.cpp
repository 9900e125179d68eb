#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/failure.h"
#include "core/safe_output.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::TempDir;

// Names close to the 255 bytes a folder entry may hold must still be
// writable: the hidden temporary name beside them has to fit as well.
TEST(SafeOutputTest, LongTargetNamesAreWritten) {
  const std::string multibyte = "\xC3\xA9";  // é, cut nowhere inside
  for (const std::string& name : {std::string(250, 'a') + ".png", std::string(1, 'b') + [&] {
         std::string s;
         for (int i = 0; i < 123; ++i) s += multibyte;
         return s;
       }() + ".qoi"}) {
    ASSERT_LE(name.size(), 255u);
    TempDir dir;
    ClearFailure();
    EXPECT_TRUE(WriteFileSafely(dir.File(name), "xyz", 3)) << DescribeLastFailure();
    EXPECT_EQ(dir.List(), std::vector<std::string>{name});
    EXPECT_EQ(testing::ReadBytes(dir.File(name)), testing::ToBytes("xyz"));
  }
}

TEST(SafeOutputTest, ReplacedFileKeepsItsPermissions) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string path = dir.File("private.bmp");
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
    testing::WriteBytes(path, testing::ToBytes("old"));
    fs::permissions(path, mode);
    ASSERT_TRUE(WriteFileSafely(path, "new", 3)) << DescribeLastFailure();
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(testing::ReadBytes(path), testing::ToBytes("new"));
  }
}

}  // namespace
}  // namespace rastello
