#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/failure.h"
#include "core/file_io.h"
#include "core/native_path.h"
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
#ifdef _WIN32
  GTEST_SKIP() << "Unix permission bits";
#endif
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

// Windows keeps the name of a removed file until its last handle closes
// (the process's end, after a second Ctrl-C); POSIX drops it at once.
void ExpectListedOnceClosed(const TempDir& dir, const std::vector<std::string>& names) {
#ifdef _WIN32
  for (const std::string& name : names) EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(dir.File(name)))) << name;
#else
  EXPECT_EQ(dir.List(), names);
#endif
}

// What a second Ctrl-C relies on: the temporary files of outputs in
// progress, and only those, are removed, however many are open.
TEST(SafeOutputTest, PendingTemporaryFilesAreRemovedOnRequest) {
  TempDir dir;
  testing::WriteBytes(dir.File("done.png"), testing::ToBytes("old"));
  ASSERT_TRUE(WriteFileSafely(dir.File("kept.png"), "k", 1));
  {
    SafeOutputFile a, b, c;
    ASSERT_TRUE(a.Open(dir.File("done.png")) && a.Write("new"));
    ASSERT_TRUE(b.Open(dir.File("b.png")) && b.Write("bb"));
    ASSERT_TRUE(c.Open(dir.File("c.png")));
    c.Discard();  // dropped before the request: nothing left to remove
    EXPECT_EQ(dir.List().size(), 4u);  // done.png, kept.png and two temporary files
    RemovePendingTemporaryFiles();
    ExpectListedOnceClosed(dir, {"done.png", "kept.png"});
    EXPECT_FALSE(a.Commit()) << "its file is gone";
  }
  EXPECT_EQ(testing::ReadBytes(dir.File("done.png")), testing::ToBytes("old"));
  // The slots are free again for later outputs.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(WriteFileSafely(dir.File("again.png"), "x", 1));
  SafeOutputFile later;
  ASSERT_TRUE(later.Open(dir.File("later.png")));
  RemovePendingTemporaryFiles();
  ExpectListedOnceClosed(dir, {"again.png", "done.png", "kept.png"});
}

// The temporary file is created exclusively: a file already there under its
// name (left by a crash, or planted) is never opened, let alone truncated.
TEST(SafeOutputTest, ExistingFileIsNeverOpenedByCreate) {
  TempDir dir;
  const std::string path = dir.File("taken.part");
  testing::WriteBytes(path, testing::ToBytes("keep"));
  errno = 0;
  std::FILE* file = CreateNewFile(path);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(errno, EEXIST);
  if (file) std::fclose(file);
  EXPECT_EQ(testing::ReadBytes(path), testing::ToBytes("keep"));
  std::FILE* fresh = CreateNewFile(dir.File("fresh.part"));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::fputs("new", fresh) >= 0, true);
  std::fclose(fresh);
  EXPECT_EQ(testing::ReadBytes(dir.File("fresh.part")), testing::ToBytes("new"));
}

// Greek, Japanese and an emoji: outside every ANSI code page at once.
TEST(SafeOutputTest, NamesInAnyScriptAreWrittenAndRead) {
  TempDir dir;
  for (const std::string name : {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1.qoi",
                                 "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.png", "b\xC3\xA9 \xF0\x9F\x98\x80.bmp"}) {
    ClearFailure();
    ASSERT_TRUE(WriteFileSafely(dir.File(name), "xyz", 3)) << DescribeLastFailure();
    const auto bytes = ReadWholeFile(dir.File(name));
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(*bytes, testing::ToBytes("xyz"));
    EXPECT_EQ(FileSize(dir.File(name)), 3);
  }
  EXPECT_EQ(dir.List().size(), 3u) << "no temporary file left, no name doubled";
}

}  // namespace
}  // namespace rastello
