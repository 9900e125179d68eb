#pragma once
// Builds language and theme packs for the tests: ZIP archives written with
// libarchive (entries in the order given) or plain folders.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rastello::testing {

struct PackFile {
  std::string name;  // entry name; a trailing "/" makes a folder entry
  std::string bytes;
};

inline void WriteZip(const std::string& path, const std::vector<PackFile>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, path.c_str());
  for (const PackFile& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name.c_str());
    const bool folder = !f.name.empty() && f.name.back() == '/';
    archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, folder ? 0755 : 0644);
    archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(f.bytes.size()));
    archive_write_header(a, e);
    if (!folder) archive_write_data(a, f.bytes.data(), f.bytes.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline void WriteFolder(const std::string& path, const std::vector<PackFile>& files) {
  std::filesystem::create_directories(path);
  for (const PackFile& f : files) {
    const std::filesystem::path target = std::filesystem::path(path) / f.name;
    std::filesystem::create_directories(target.parent_path());
    if (f.name.back() != '/') WriteBytes(target.string(), ToBytes(f.bytes));
  }
}

// Points the temporary folder at an empty folder for one scope, so a test
// can see whether anything was left in it.
class TemporaryFolderWatch {
 public:
  explicit TemporaryFolderWatch(const std::string& folder)
      : folder_((std::filesystem::create_directories(folder), folder)),
        tmpdir_("TMPDIR", folder.c_str()),
        tmp_("TMP", folder.c_str()),
        temp_("TEMP", folder.c_str()) {}
  bool Empty() const { return std::filesystem::is_empty(folder_); }

 private:
  std::string folder_;
  ScopedEnv tmpdir_, tmp_, temp_;  // TMP and TEMP name it on Windows
};

}  // namespace rastello::testing
