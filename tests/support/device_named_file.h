#pragma once
// A file named like a Windows device ("nul.png"), made and removed in the
// long "\\?\" form, the only form in which Windows takes such a name as a
// file's. A test that left one behind would leave its folder impossible to
// remove with the plain calls (the Wine prefix keeps it from run to run).
#include <cstdio>
#include <string>

#include "core/native_path.h"

namespace rastello::testing {

class DeviceNamedFile {
 public:
  // `path` absolute, in the system's own separators on Windows.
  explicit DeviceNamedFile(std::string path, bool longForm) : made_(longForm ? "\\\\?\\" + path : std::move(path)) {
    if (std::FILE* file = CreateNewFile(made_)) std::fclose(file);
  }
  ~DeviceNamedFile() { RemoveFile(made_); }
  DeviceNamedFile(const DeviceNamedFile&) = delete;
  DeviceNamedFile& operator=(const DeviceNamedFile&) = delete;

 private:
  std::string made_;
};

}  // namespace rastello::testing
