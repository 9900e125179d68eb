#pragma once
// The one walk of a folder, for the window and the command line alike: the
// folder's files in the one order (folder_order.h), its sub-folders' files
// in their places when asked, and every folder that could not be listed,
// with the reason, so that no file goes missing without a word.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/destination_folder.h"
#include "convert/job_options.h"

namespace rastello {

#ifdef _WIN32
inline constexpr bool kDeviceNamesReserved = true;
#else
inline constexpr bool kDeviceNamesReserved = false;
#endif

struct WalkOptions {
  // The lower-case extensions of the files taken (FolderExtensions(),
  // DropExtensions()); other files are passed over.
  std::span<const std::string_view> extensions;
  bool subFolders = false;  // never through links to folders, which could loop
  // Sub-folders it holds are not entered (the destination of the run).
  const DestinationFolder* leaveOut = nullptr;
  // Files named like devices are reported, not taken (Windows opens the device).
  bool deviceNames = kDeviceNamesReserved;
};

struct WalkEntry {
  enum class Kind {
    File,        // a file to convert
    DeviceName,  // a file named like a device: skipped
    Unlisted,    // a folder that could not be listed
  };
  Kind kind = Kind::File;
  // The folder as given joined with the names below it; an unlisted
  // folder's path ends with a separator.
  std::string path;
  std::string name;       // the file's own name (an unlisted folder's: empty)
  std::string subFolder;  // the file's folder below the walked one: "" or "a/b/"
  std::string reason;     // Unlisted: the system's reason
};

// The entries of `folder` in list order.
std::vector<WalkEntry> WalkFolder(const std::string& folder, const WalkOptions& options);

// `folder` joined with `name` as std::filesystem joins them (the native
// separator unless the folder ends with one).
std::string JoinPath(const std::string& folder, std::string_view name);

// Whether a path holds "*" or "?" (outside a leading "\\?\" or "\\.\").
bool HasWildcards(std::string_view path);
// The paths a pattern names, in the walk's order: "*" and "?" in any
// component, the components before the last matching folders only, letters
// compared without ASCII case when `foldCase`. Empty when nothing matches.
std::vector<std::string> ExpandWildcards(const std::string& pattern, bool foldCase = true);

// What a row's walk already decided before its file is opened: a folder
// (a path ending with a separator) that cannot be listed fails to load with
// the reason, a device name (where reserved) is skipped, and (on Windows)
// a pattern that matched nothing fails to load. Nothing for other rows,
// without a look at the disk.
struct WalkVerdict {
  JobOutcome outcome = JobOutcome::LoadFailed;
  std::string reason;
};
std::optional<WalkVerdict> VerdictBeforeLoad(const std::string& source);

// The reasons as the rows give them.
inline constexpr std::string_view kDeviceNameReason = "a device name on Windows";
std::string UnlistedReason(const std::string& systemReason);  // "i/o error: cannot list the folder: …"

}  // namespace rastello
