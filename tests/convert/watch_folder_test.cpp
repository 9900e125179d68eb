// When a watched file counts as complete, what the journal keeps, and what a
// scan of the watched folder takes; the clock is the test's.
#include "convert/watch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "convert/pnm_fixture.h"
#include "core/native_path.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using namespace std::chrono_literals;
using testing::Pgm;
using testing::TempDir;
using testing::WriteBytes;
using Clock = WatchTracker::Clock;

WatchedFile File(const std::string& key, std::int64_t size, std::int64_t modified = 1) {
  return {key, "/in/" + key, "", {size, modified}};
}

std::vector<std::string> Keys(const std::vector<WatchedFile>& files) {
  std::vector<std::string> keys;
  for (const WatchedFile& f : files) keys.push_back(f.key);
  return keys;
}

TEST(WatchTrackerTest, AFileIsCompleteOnceUnchangedForTheSettlingTime) {
  WatchTracker tracker(2s);
  const Clock::time_point t0{};
  // Seen first: not yet. A file still growing starts its wait again.
  EXPECT_TRUE(tracker.Complete({File("a.png", 10)}, t0).empty());
  EXPECT_TRUE(tracker.Complete({File("a.png", 20)}, t0 + 1500ms).empty());
  EXPECT_TRUE(tracker.Complete({File("a.png", 20)}, t0 + 3000ms).empty()) << "1.5 s unchanged";
  EXPECT_TRUE(tracker.Settling());
  // A new modification time alone is a change too.
  EXPECT_TRUE(tracker.Complete({File("a.png", 20, 2)}, t0 + 3400ms).empty());
  EXPECT_EQ(Keys(tracker.Complete({File("a.png", 20, 2)}, t0 + 5400ms)), std::vector<std::string>{"a.png"});
  EXPECT_FALSE(tracker.Settling()) << "handed over, no longer watched";
}

TEST(WatchTrackerTest, AClosedOrMovedInFileIsCompleteAtOnce) {
  WatchTracker tracker(2s);
  const Clock::time_point t0{};
  EXPECT_TRUE(tracker.Complete({File("a.png", 10), File("b.png", 5)}, t0).empty());
  tracker.Finished("b.png");
  tracker.Finished("c.png");  // seen by the system first, by the scan at the same round
  EXPECT_EQ(Keys(tracker.Complete({File("a.png", 10), File("b.png", 9), File("c.png", 3)}, t0 + 100ms)),
            (std::vector<std::string>{"b.png", "c.png"}));
  // A hint is used once; a hint of a file gone is forgotten.
  tracker.Finished("gone.png");
  EXPECT_TRUE(tracker.Complete({File("a.png", 10)}, t0 + 200ms).empty());
  EXPECT_TRUE(tracker.Complete({File("a.png", 10), File("gone.png", 1)}, t0 + 300ms).empty());
}

TEST(WatchTrackerTest, WhatIsDoneComesBackOnlyWhenItChanges) {
  WatchTracker tracker(2s);
  const Clock::time_point t0{};
  tracker.Remember("old.png", {10, 1});  // from the journal
  EXPECT_TRUE(tracker.Complete({File("old.png", 10, 1)}, t0).empty());
  EXPECT_TRUE(tracker.Complete({File("old.png", 10, 1)}, t0 + 10s).empty()) << "never taken again as it is";
  EXPECT_FALSE(tracker.Settling());
  EXPECT_TRUE(tracker.Complete({File("old.png", 11, 1)}, t0 + 11s).empty());
  EXPECT_EQ(Keys(tracker.Complete({File("old.png", 11, 1)}, t0 + 13s)), std::vector<std::string>{"old.png"});
  // A file gone before it settled starts over when it is back.
  EXPECT_TRUE(tracker.Complete({File("x.png", 1)}, t0 + 14s).empty());
  EXPECT_TRUE(tracker.Complete({}, t0 + 15s).empty());
  EXPECT_TRUE(tracker.Complete({File("x.png", 1)}, t0 + 16500ms).empty());
  EXPECT_TRUE(tracker.Settling());
}

TEST(WatchJournalTest, LinesReadBackAsWrittenAndBrokenOnesArePassedOver) {
  const JournalEntry odd{"sub/tab\there\nnew\\line.png", {12345, -987654321}, "converted", "/out/a\\b.png"};
  const JournalEntry failed{"bad.png", {0, 7}, "load_failed", ""};
  const std::string text = "# comment\n" + JournalLine(odd) + "nonsense line\n" +
                           "converted\tx\t1\ta.png\t/o.png\n" +   // size not a number
                           "converted\t1\t1\t\t/o.png\n" +          // no source
                           "converted\t1\t1\ta\\q.png\t/o.png\n" +  // unknown escape
                           JournalLine(failed) + "converted\t5\t5\ttorn.png\t/out/to";  // no newline yet
  const std::vector<JournalEntry> entries = ReadJournalText(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].source, odd.source);
  EXPECT_EQ(entries[0].stamp, odd.stamp);
  EXPECT_EQ(entries[0].output, odd.output);
  EXPECT_EQ(entries[1].outcome, "load_failed");
  EXPECT_EQ(entries[1].output, "");
}

TEST(WatchJournalTest, AppendingAfterATornLineStartsALineOfItsOwn) {
  TempDir dir;
  const std::string path = dir.File(std::string(WatchJournal::kFileName));
  {
    WatchJournal journal;
    ASSERT_TRUE(journal.Open(path, nullptr));
    EXPECT_TRUE(journal.Entries().empty());
    ASSERT_TRUE(journal.Append({"a.png", {1, 2}, "converted", "/out/a.png"}));
  }
  // A crash in the middle of the next line.
  const testing::Bytes before = testing::ReadBytes(path);
  testing::Bytes torn = before;
  for (char c : std::string("converted\t3\t4\tb.p")) torn.push_back(static_cast<std::uint8_t>(c));
  WriteBytes(path, torn);
  {
    WatchJournal journal;
    ASSERT_TRUE(journal.Open(path, nullptr));
    ASSERT_EQ(journal.Entries().size(), 1u);
    ASSERT_TRUE(journal.Append({"c.png", {5, 6}, "converted", "/out/c.png"}));
  }
  WatchJournal reread;
  ASSERT_TRUE(reread.Open(path, nullptr));
  ASSERT_EQ(reread.Entries().size(), 2u);
  EXPECT_EQ(reread.Entries()[1].source, "c.png");
}

TEST(WatchJournalTest, AJournalThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  WatchJournal journal;
  std::string reason;
  EXPECT_FALSE(journal.Open(dir.File("missing/journal"), &reason));
  EXPECT_FALSE(reason.empty());
}

TEST(WatchScanTest, TakesPicturesBelowButNotTheDestinationNorTheMoveFolder) {
  TempDir dir;
  namespace fs = std::filesystem;
  for (const char* folder : {"in/sub", "in/out", "in/done"}) fs::create_directories(dir.Path() / folder);
  for (const char* name : {"in/a.pgm", "in/notes.txt", "in/sub/b.pgm", "in/out/a.png", "in/done/c.pgm"})
    WriteBytes(dir.File(name), Pgm(2, 2, 1));
  const std::string in = dir.File("in");
  const DestinationFolder out(dir.File("in/out"));
  const DestinationFolder done(dir.File("in/done"));
  const std::vector<WatchedFile> deep = ScanWatchedFolder(in, true, out, done);
  EXPECT_EQ(Keys(deep), (std::vector<std::string>{"a.pgm", "sub/b.pgm"}));
  ASSERT_EQ(deep.size(), 2u);
  EXPECT_EQ(deep[1].subFolder, "sub/");
  EXPECT_EQ(deep[1].stamp.size, static_cast<std::int64_t>(Pgm(2, 2, 1).size()));
  EXPECT_EQ(Keys(ScanWatchedFolder(in, false, out, done)), std::vector<std::string>{"a.pgm"});
}

}  // namespace
}  // namespace rastello
