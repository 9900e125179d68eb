#pragma once
// The system's word that a watched folder changed, so that a watch looks
// again at once instead of at its next round; the look itself (a scan)
// decides what changed. Linux: inotify; Windows: ReadDirectoryChangesW;
// elsewhere nothing, and the rounds alone find the files.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rastello {

struct FolderChanges {
  bool any = false;  // something changed (or the system lost count): look again
  // Files a writer closed or that were moved in, relative to the folder
  // ("a/b.png"): complete as they are now.
  std::vector<std::string> finished;
};

class FolderEvents {
 public:
  // Starts listening; without a way to, Wait() only waits. Sub-folders
  // for which `leaveOut` answers true are not listened in (the destination).
  FolderEvents(const std::string& folder, bool subFolders, std::function<bool(const std::string&)> leaveOut = {});
  ~FolderEvents();
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // Listens in sub-folders made since (with subFolders); cheap when none were.
  void Refresh();
  // Waits up to `timeout` for a change; answers what came meanwhile.
  FolderChanges Wait(std::chrono::milliseconds timeout);

  class Source;

 private:
  std::unique_ptr<Source> source_;
};

}  // namespace rastello
