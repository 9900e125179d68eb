#pragma once
// Watching a folder: which of its pictures are complete and not yet done,
// and the journal that remembers what was done across restarts. The
// decisions take the time from the caller, so they can be tried without
// waiting real seconds; the folder itself is the truth (a scan), and the
// system's change events only say "look now" or "this file was closed".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "convert/destination_folder.h"

namespace rastello {

// A file as a look at it finds it; two looks that agree mean no writer
// touched it in between.
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t modified = 0;  // the system's modification time, in its own units
  bool operator==(const FileStamp&) const = default;
};

// A picture found in the watched folder.
struct WatchedFile {
  std::string key;        // relative to the watched folder, "/" between names ("a/b.png")
  std::string path;       // as the walk spells it, for opening
  std::string subFolder;  // "" or "a/", as a walk's
  FileStamp stamp;
};

// The pictures in `folder` (below it too with `subFolders`), not entering
// the folders `leaveOut` holds (the destination) nor those `alsoLeaveOut`
// holds (where done sources are moved). Files that vanish while looked at
// are left out.
std::vector<WatchedFile> ScanWatchedFolder(const std::string& folder, bool subFolders,
                                           const DestinationFolder& leaveOut,
                                           const DestinationFolder& alsoLeaveOut = {});

// Decides when a file is complete: its stamp unchanged for `settle`, or
// read after the system said a writer closed it (or it was moved in).
class WatchTracker {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WatchTracker(Clock::duration settle = std::chrono::seconds(2)) : settle_(settle) {}

  // Done in this state (from the journal, or just now): not taken again
  // until its stamp changes.
  void Remember(const std::string& key, const FileStamp& stamp) { done_[key] = stamp; }
  bool IsDone(const std::string& key, const FileStamp& stamp) const;
  // A writer closed the file, or it was moved in.
  void Finished(const std::string& key) { finished_.insert(key); }

  // One scan at `now`: the files complete and not done, in scan order.
  // They are no longer watched; Remember() them once handled (a file left
  // unhandled comes back at a later scan and settles again).
  std::vector<WatchedFile> Complete(const std::vector<WatchedFile>& scan, Clock::time_point now);
  // Whether some file is still settling.
  bool Settling() const { return !watching_.empty(); }

 private:
  struct Watching {
    FileStamp stamp;
    Clock::time_point since;
  };
  Clock::duration settle_;
  std::unordered_map<std::string, FileStamp> done_;
  std::unordered_map<std::string, Watching> watching_;
  std::unordered_set<std::string> finished_;
};

// One line of the journal: what became of a source in a given state.
struct JournalEntry {
  std::string source;   // WatchedFile::key
  FileStamp stamp;
  std::string outcome;  // "converted", "load_failed", ...
  std::string output;   // the output's path, or ""
};

// The journal's lines. Each is "outcome TAB size TAB modified TAB source
// TAB output", with backslash, tab, newline and carriage return written as
// \\ \t \n \r; lines starting with "#" are comments. A line without its
// newline (torn by a crash) and lines that do not read are passed over.
std::string JournalLine(const JournalEntry& entry);
std::vector<JournalEntry> ReadJournalText(std::string_view text);

// The journal file: read once, then appended to and flushed line by line.
class WatchJournal {
 public:
  static constexpr std::string_view kFileName = ".rastello-watch";

  // False (with the system's reason) when the file cannot be read or opened
  // for appending.
  bool Open(const std::string& path, std::string* reason);
  const std::vector<JournalEntry>& Entries() const { return entries_; }
  bool Append(const JournalEntry& entry);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::vector<JournalEntry> entries_;
};

}  // namespace rastello
