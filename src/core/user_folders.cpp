#include "core/user_folders.h"

#include <filesystem>
#include <system_error>

#include "core/file_io.h"
#include "core/native_path.h"

namespace rastello {
namespace {

bool IsSeparator(char c) { return c == '/' || c == kNativeSeparator; }

}  // namespace

std::string EnsureTrailingSeparator(std::string path) {
  if (path.empty() || !IsSeparator(path.back())) path.push_back(kNativeSeparator);
  return path;
}

void CreatePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(PathFromUtf8(path), ec);
}

std::string ProgramFolder() {
  const std::string exe = ExecutablePath();
  if (exe.empty()) return std::string();
  return EnsureTrailingSeparator(Utf8FromPath(PathFromUtf8(exe).parent_path()));
}

#ifdef _WIN32
std::string UserFolder() {
  const std::string base = EnvironmentValue("APPDATA");
  if (base.empty()) return std::string();
  return EnsureTrailingSeparator(base) + "Vellmark\\Rastello\\";
}
#else
std::string UserFolder() {
  std::string base = EnvironmentValue("XDG_CONFIG_HOME");
  // Relative values are to be ignored, as the XDG rules say.
  if (base.empty() || base.front() != '/') {
    const std::string home = EnvironmentValue("HOME");
    if (home.empty()) return std::string();
    base = EnsureTrailingSeparator(home) + ".config";
  }
  return EnsureTrailingSeparator(base) + "Vellmark/Rastello/";
}
#endif

std::string SettingsFolderOf(const std::string& programFolder, const std::string& userFolder) {
  // Looked at first, so a missing file records no failure for a later message to name.
  std::error_code ec;
  const std::string file = programFolder + kSettingsFileName;
  if (!programFolder.empty() && std::filesystem::is_regular_file(PathFromUtf8(file), ec) && ReadWholeFile(file))
    return programFolder;
  return userFolder;
}

std::string SettingsFolder() { return SettingsFolderOf(ProgramFolder(), UserFolder()); }

}  // namespace rastello
