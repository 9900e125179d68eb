// inotify: a close after writing and a move into the folder say a file is
// complete; a queue overflow only means "look again", which the scan does.
#ifndef _WIN32
#include "convert/folder_events.h"

#include <cerrno>
#include <unordered_map>
#include <utility>

#include "convert/folder_walk.h"
#include "core/native_path.h"

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif
#include <thread>

namespace rastello {

#ifdef __linux__
class FolderEvents::Source {
 public:
  Source(std::string folder, bool subFolders, std::function<bool(const std::string&)> leaveOut)
      : folder_(std::move(folder)), subFolders_(subFolders), leaveOut_(std::move(leaveOut)),
        fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    Refresh();
  }
  ~Source() {
    if (fd_ >= 0) close(fd_);
  }

  void Refresh() {
    if (fd_ < 0 || !stale_) return;
    stale_ = false;
    Listen(folder_, "");
  }

  FolderChanges Wait(std::chrono::milliseconds timeout) {
    FolderChanges changes;
    if (fd_ < 0) {
      std::this_thread::sleep_for(timeout);
      return changes;
    }
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return changes;
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;  // EAGAIN: all read
      changes.any = true;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (at > got) break;
        Take(*event, changes);
      }
    }
    return changes;
  }

 private:
  static constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

  void Listen(const std::string& path, const std::string& relative) {
    const int wd = inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) return;  // gone, or out of watches: the rounds still find its files
    folders_[wd] = relative;
    if (!subFolders_) return;
    std::vector<FolderEntry> entries;
    std::string reason;
    ListFolder(path, entries, reason);
    for (const FolderEntry& entry : entries) {
      if (entry.kind != FolderEntry::Kind::Folder) continue;  // never through links, as the walk
      const std::string below = JoinPath(path, entry.name);
      if (leaveOut_ && leaveOut_(below)) continue;
      Listen(below, relative + entry.name + "/");
    }
  }

  void Take(const inotify_event& event, FolderChanges& changes) {
    if (event.mask & IN_Q_OVERFLOW) {
      stale_ = true;  // events were lost, folders made among them too
      return;
    }
    if (event.mask & IN_IGNORED) {
      folders_.erase(event.wd);
      return;
    }
    const auto folder = folders_.find(event.wd);
    if (folder == folders_.end() || event.len == 0) return;
    const std::string name = folder->second + event.name;
    if (event.mask & IN_ISDIR) {
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) stale_ = true;
      return;
    }
    if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) changes.finished.push_back(name);
  }

  const std::string folder_;
  const bool subFolders_;
  const std::function<bool(const std::string&)> leaveOut_;
  const int fd_;
  bool stale_ = true;
  std::unordered_map<int, std::string> folders_;  // watch → folder relative to the watched one
};
#else
class FolderEvents::Source {
 public:
  Source(const std::string&, bool, std::function<bool(const std::string&)>) {}
  void Refresh() {}
  FolderChanges Wait(std::chrono::milliseconds timeout) {
    std::this_thread::sleep_for(timeout);
    return {};
  }
};
#endif

FolderEvents::FolderEvents(const std::string& folder, bool subFolders, std::function<bool(const std::string&)> leaveOut)
    : source_(std::make_unique<Source>(folder, subFolders, std::move(leaveOut))) {}
FolderEvents::~FolderEvents() = default;
void FolderEvents::Refresh() { source_->Refresh(); }
FolderChanges FolderEvents::Wait(std::chrono::milliseconds timeout) { return source_->Wait(timeout); }

}  // namespace rastello
#endif
