#include "convert/folder_walk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_io.h"
#include "core/native_path.h"
#include "formats/formats.h"
#include "support/device_named_file.h"
#include "support/temp_dir.h"
#include "support/too_deep_folders.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace rastello {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

constexpr std::string_view kPictures[] = {"png", "jpg"};

void Touch(const TempDir& dir, const std::string& name) {
  fs::create_directories(fs::path(dir.File(name)).parent_path());
  WriteBytes(dir.File(name), {1});
}

// Whether the folder lists the device-named file made there.
bool Listed(const std::string& path) {
  std::vector<FolderEntry> entries;
  std::string reason;
  ListFolder(Utf8FromPath(PathFromUtf8(path).parent_path()), entries, reason);
  return std::any_of(entries.begin(), entries.end(),
                     [&](const FolderEntry& e) { return e.name == Utf8FromPath(PathFromUtf8(path).filename()); });
}

// Each entry as "kind:subFolder|name", "kind" F, D or U.
std::vector<std::string> Shown(const std::vector<WalkEntry>& entries) {
  std::vector<std::string> shown;
  for (const WalkEntry& e : entries) {
    const char kind = e.kind == WalkEntry::Kind::File ? 'F' : e.kind == WalkEntry::Kind::DeviceName ? 'D' : 'U';
    shown.push_back(std::string(1, kind) + ":" + e.subFolder + "|" + e.name);
  }
  return shown;
}

TEST(FolderWalkTest, FilesInOrderSubFoldersInTheirPlaces) {
  TempDir dir;
  for (const char* name : {"t/IMG_10.png", "t/img_2.JPG", "t/notes.txt", "t/sub 10/c.png", "t/sub 2/d.png",
                           "t/sub 2/deep/e.jpg", "t/web/out.png", "t/.hidden.png"})
    Touch(dir, name);
  std::error_code linked;
  fs::create_directory_symlink(dir.Path() / "t", dir.Path() / "t/sub 2/loop", linked);
  WalkOptions options;
  options.extensions = kPictures;
  EXPECT_EQ(Shown(WalkFolder(dir.File("t"), options)),
            (std::vector<std::string>{"F:|.hidden.png", "F:|img_2.JPG", "F:|IMG_10.png"}));
  options.subFolders = true;
  const std::vector<WalkEntry> all = WalkFolder(dir.File("t"), options);
  EXPECT_EQ(Shown(all), (std::vector<std::string>{"F:|.hidden.png", "F:|img_2.JPG", "F:|IMG_10.png", "F:sub 2/|d.png",
                                                  "F:sub 2/deep/|e.jpg", "F:sub 10/|c.png", "F:web/|out.png"}))
      << "a link to a folder is not entered";
  EXPECT_EQ(all[4].path, JoinPath(JoinPath(JoinPath(dir.File("t"), "sub 2"), "deep"), "e.jpg"));
  // The path as given, a separator at its end or none.
  EXPECT_EQ(WalkFolder(dir.File("t") + kNativeSeparator, options)[4].path, all[4].path);

  // The destination and below: left out, however it is spelled.
  for (const std::string& destination : {dir.File("t/web"), dir.File("t/sub 2/../web/")}) {
    const DestinationFolder leaveOut(destination);
    options.leaveOut = &leaveOut;
    const std::vector<std::string> shown = Shown(WalkFolder(dir.File("t"), options));
    EXPECT_EQ(shown.size(), 6u) << destination;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "F:web/|out.png"), 0) << destination;
  }
  const DestinationFolder deep(dir.File("t/sub 2/deep"));
  options.leaveOut = &deep;
  EXPECT_EQ(Shown(WalkFolder(dir.File("t"), options)).size(), 6u);
}

TEST(FolderWalkTest, AFolderThatCannotBeListedIsAnEntryWithItsReason) {
  TempDir dir;
  Touch(dir, "t/a.png");
  Touch(dir, "t/z.png");
  WalkOptions options;
  options.extensions = kPictures;
  options.subFolders = true;
  // A path below a file: no folder there to list.
  const std::vector<WalkEntry> child = WalkFolder(dir.File("t/a.png/child"), options);
  ASSERT_EQ(child.size(), 1u);
  EXPECT_EQ(child[0].kind, WalkEntry::Kind::Unlisted);
  EXPECT_EQ(child[0].path, dir.File("t/a.png/child") + kNativeSeparator);
  EXPECT_FALSE(child[0].reason.empty());
#ifndef _WIN32
  // Too deep for a path of its own, in its place between a.png and z.png.
  const testing::TooDeepFolders deep(dir.File("t"), "m");
  ASSERT_TRUE(deep.Made());
  Touch(dir, "t/m/b.png");
  const std::vector<WalkEntry> entries = WalkFolder(dir.File("t"), options);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(Shown(entries)[1], "F:m/|b.png");
  EXPECT_EQ(entries[2].kind, WalkEntry::Kind::Unlisted);
  EXPECT_EQ(entries[2].path, deep.firstUnlisted + "/");
  EXPECT_EQ(entries[2].reason, "File name too long");
  EXPECT_EQ(entries[2].subFolder, deep.firstUnlisted.substr(dir.File("t/").size()) + "/");
  EXPECT_EQ(Shown(entries)[3], "F:|z.png");
  // The run's row says the same before opening anything.
  const std::optional<WalkVerdict> verdict = VerdictBeforeLoad(entries[2].path);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->outcome, JobOutcome::LoadFailed);
  EXPECT_EQ(verdict->reason, "i/o error: cannot list the folder: File name too long");

  if (::geteuid() != 0) {
    fs::create_directories(dir.Path() / "t/shut");
    fs::permissions(dir.Path() / "t/shut", fs::perms::none);
    const std::vector<WalkEntry> shut = WalkFolder(dir.File("t"), options);
    const auto found = std::find_if(shut.begin(), shut.end(), [](const WalkEntry& e) { return e.path.ends_with("shut/"); });
    ASSERT_NE(found, shut.end());
    EXPECT_EQ(found->reason, "Permission denied");
    fs::permissions(dir.Path() / "t/shut", fs::perms::owner_all);
  }
#endif
  // Other rows are left to the load; a missing folder fails as a missing file does.
  EXPECT_FALSE(VerdictBeforeLoad(dir.File("t/a.png")));
  EXPECT_FALSE(VerdictBeforeLoad(dir.File("t/gone") + kNativeSeparator));
  const std::optional<WalkVerdict> folder = VerdictBeforeLoad(dir.File("t") + kNativeSeparator);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->reason, "i/o error: is a folder");
}

TEST(FolderWalkTest, DeviceNames) {
  struct Case {
    const char* name;
    bool device;
  };
  for (const Case& c : {Case{"nul", true}, {"NUL.png", true}, {"con.tar.gz", true}, {"Aux.jpg", true}, {"prn.png", true},
                        {"com1.png", true}, {"LPT9.jpg", true}, {"nul .png", true}, {"com0.png", false},
                        {"com10.png", false}, {"nully.png", false}, {"con_.png", false}, {"a.nul", false}, {"", false}})
    EXPECT_EQ(IsWindowsDeviceName(c.name), c.device) << c.name;

  TempDir dir;
  WriteBytes(dir.File("a.png"), {1});
  // The long form takes the name as a file's.
  const testing::DeviceNamedFile made(dir.File("nul.png"), kDeviceNamesReserved);
  if (!Listed(dir.File("nul.png"))) GTEST_SKIP() << "no file named nul.png here";
  WalkOptions options;
  options.extensions = kPictures;
  options.deviceNames = true;
  EXPECT_EQ(Shown(WalkFolder(dir.File(""), options)), (std::vector<std::string>{"F:|a.png", "D:|nul.png"}));
  options.deviceNames = false;
  EXPECT_EQ(Shown(WalkFolder(dir.File(""), options)), (std::vector<std::string>{"F:|a.png", "F:|nul.png"}));
  const std::optional<WalkVerdict> verdict = VerdictBeforeLoad(dir.File("nul.png"));
  EXPECT_EQ(verdict.has_value(), kDeviceNamesReserved);
  if (verdict) {
    EXPECT_EQ(verdict->outcome, JobOutcome::Skipped);
  }
}

TEST(FolderWalkTest, WildcardsExpandInTheWalksOrder) {
  TempDir dir;
  for (const char* name : {"in sub/IMG_10.jpg", "in sub/img_2.JPG", "in sub/b.png", "in sub/\xC3\xA9t\xC3\xA9.jpg",
                           "in sea/a.jpg", "in sea/x/a.jpg", "other/a.jpg"})
    Touch(dir, name);
  const std::string base = dir.File("");
  const char s = kNativeSeparator;
  const auto expand = [&](const std::string& pattern) {
    std::vector<std::string> names;
    for (const std::string& path : ExpandWildcards(base + pattern)) names.push_back(path.substr(base.size()));
    return names;
  };
  const std::string sub = std::string("in sub") + s, sea = std::string("in sea") + s;
  EXPECT_EQ(expand(sub + "*.jpg"), (std::vector<std::string>{sub + "img_2.JPG", sub + "IMG_10.jpg", sub + "\xC3\xA9t\xC3\xA9.jpg"}));
  EXPECT_EQ(expand(sub + "???.jpg"), (std::vector<std::string>{sub + "\xC3\xA9t\xC3\xA9.jpg"})) << "? is a character";
  EXPECT_EQ(expand(std::string("in s*") + s + "a.jpg"), (std::vector<std::string>{sea + "a.jpg"}))
      << "folders matched, then only where the file is";
  EXPECT_EQ(expand("in se?" + std::string(1, s) + "*"), (std::vector<std::string>{sea + "a.jpg", sea + "x"}));
  EXPECT_EQ(expand(std::string("in se?") + s + "*" + s), (std::vector<std::string>{sea + "x" + s}))
      << "a trailing separator asks for folders";
  EXPECT_TRUE(expand(sub + "*.gif").empty());
  EXPECT_TRUE(expand(std::string("nowhere") + s + "*.jpg").empty());
  EXPECT_EQ(ExpandWildcards(base + sub + "*.JPG", false).size(), 1u) << "case kept when asked";

  EXPECT_TRUE(HasWildcards("a*.png"));
  EXPECT_TRUE(HasWildcards("a?.png"));
  EXPECT_FALSE(HasWildcards("plain.png"));
#ifdef _WIN32
  EXPECT_FALSE(HasWildcards("\\\\?\\C:\\pics\\a.png"));
  EXPECT_TRUE(HasWildcards("\\\\?\\C:\\pics\\*.png"));
#endif
}

#ifdef _WIN32
// A tree deeper than MAX_PATH, walked and read by its plain path, by a
// relative one and by the "\\?\" form.
TEST(FolderWalkTest, LongPathsOnWindows) {
  TempDir dir;
  std::string folder = dir.File("");
  while (folder.size() < 300) folder = JoinPath(folder, std::string(40, 'L') + std::to_string(folder.size()));
  std::error_code ec;
  fs::create_directories(PathFromUtf8(folder), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string file = JoinPath(folder, "a.png");
  ASSERT_EQ(PathFromUtf8(file).native().rfind(L"\\\\?\\", 0), 0u) << "the long form";
  EXPECT_EQ(Utf8FromPath(PathFromUtf8(file)), file) << "and back";
  {
    InputFile created(CreateNewFile(file));
    ASSERT_TRUE(created);
    std::fputc(7, created.get());
  }
  EXPECT_EQ(FileSize(file), 1);
  EXPECT_EQ(KindOfPath(folder), PathKind::Folder);
  const auto bytes = ReadWholeFile(file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::vector<std::uint8_t>{7});
  WalkOptions options;
  options.extensions = kPictures;
  options.subFolders = true;
  const std::vector<WalkEntry> walked = WalkFolder(dir.File(""), options);
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].kind, WalkEntry::Kind::File);
  EXPECT_EQ(walked[0].path, file);
  EXPECT_EQ(WalkFolder("\\\\?\\" + folder, options).size(), 1u);
  EXPECT_EQ(ExpandWildcards(JoinPath(folder, "*.png")), std::vector<std::string>{file});
  const fs::path before = fs::current_path();
  fs::current_path(PathFromUtf8(dir.File("")));
  EXPECT_EQ(WalkFolder(folder.substr(dir.File("").size()), options).size(), 1u) << "relative";
  fs::current_path(before);
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_EQ(KindOfPath(file), PathKind::Missing);
  // The test folder's own removal does not reach so deep.
  for (std::string level = folder; level.size() > dir.File("").size(); level = Utf8FromPath(PathFromUtf8(level).parent_path())) {
    std::error_code removed;
    fs::remove(PathFromUtf8(level), removed);
  }
}
#endif

}  // namespace
}  // namespace rastello
