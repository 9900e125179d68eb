#pragma once
// A chain of folders whose deepest paths pass PATH_MAX: the system lists
// none of those by their path, whoever asks (root too, unlike a folder
// without permissions). Made and removed through folder handles.
#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rastello::testing {

class TooDeepFolders {
 public:
  // `top` below `parent`, then folders of 200-letter names.
  TooDeepFolders(const std::string& parent, const std::string& top) {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = parent + "/" + top;
    std::string name = top;
    while (fd >= 0) {
      if (::mkdirat(fd, name.c_str(), 0755) != 0) break;
      levels_.push_back({fd, name});
      if (firstUnlisted.empty() && path.size() >= PATH_MAX) firstUnlisted = path;
      if (path.size() >= PATH_MAX + 400) return;
      fd = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      name = std::string(200, static_cast<char>('a' + levels_.size() % 26));
      path += "/" + name;
    }
    if (fd >= 0) ::close(fd);
  }
  ~TooDeepFolders() {
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      ::unlinkat(it->parent, it->name.c_str(), AT_REMOVEDIR);
      ::close(it->parent);
    }
  }
  TooDeepFolders(const TooDeepFolders&) = delete;
  TooDeepFolders& operator=(const TooDeepFolders&) = delete;

  bool Made() const { return !firstUnlisted.empty(); }
  // The first folder of the chain that cannot be listed, without a separator at its end.
  std::string firstUnlisted;

 private:
  struct Level {
    int parent;  // handle of the folder that holds it
    std::string name;
  };
  std::vector<Level> levels_;
};

}  // namespace rastello::testing
#endif
