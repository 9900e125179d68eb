#pragma once
// Letter case in file names, compared as the file system that holds them
// compares it: a FAT or exFAT drive, an SMB share, a case-folding ext4
// folder or any Windows volume takes "IMG.png" and "img.png" for one file.
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace rastello {

// Whether names in `folder` are looked up without regard to letter case.
// Always on Windows. Elsewhere the folder is asked once: an entry's name
// with its letters' case swapped is looked up, and only where no entry has
// a letter to swap is a probe file made, looked up in capitals and removed.
// A folder that does not exist yet is answered for by the nearest one above
// that does (new folders take their parent's way). Nothing to ask, and a
// folder that cannot be read, answer false: names compare as spelt.
bool FolderIgnoresCase(const std::string& folder);

// `text` with its letters folded as a case-blind file system folds them, so
// that two names it takes for one give one key: ASCII letters everywhere;
// on Windows every UTF-16 unit the system's invariant upper-casing maps
// (as NTFS's upper-case table does). Elsewhere non-ASCII letters stay as
// they are (case-folding ext4 would fold them too: such names still count
// as different here). UTF-8 in, UTF-8 out.
std::string FoldCase(const std::string& text);

// Which folders of a run compare names without regard to case, each asked
// once. Calls from several threads are safe.
class FolderCase {
 public:
  using Probe = std::function<bool(const std::string& folder)>;
  explicit FolderCase(Probe probe = FolderIgnoresCase) : probe_(std::move(probe)) {}
  // For the folder that holds `path` (the text up to its last separator).
  bool IgnoresCase(const std::string& path) const;
  // The key under which `key` (a PathKey) is compared: folded where its
  // folder ignores case.
  std::string Compared(const std::string& key) const { return IgnoresCase(key) ? FoldCase(key) : key; }

 private:
  Probe probe_;
  mutable std::mutex lock_;
  mutable std::unordered_map<std::string, bool> answers_;  // by folder
};

}  // namespace rastello
