#pragma once
// The destination of a run as a folder walk sees it: a destination inside
// the tree being walked must not be walked, or every run would convert the
// results of the run before.
#include <filesystem>
#include <string>

namespace rastello {

class DestinationFolder {
 public:
  DestinationFolder() = default;  // none: holds no folder
  // Resolved here, once per run (links followed, "." and ".." gone, a
  // trailing separator or none alike).
  explicit DestinationFolder(const std::string& destination);

  // Whether `folder` is the destination or lies below it, by its resolved
  // path (so also through a link to the destination).
  bool Holds(const std::string& folder) const;
  bool Holds(const std::filesystem::path& folder) const;

 private:
  std::filesystem::path resolved_;  // empty: none
};

}  // namespace rastello
