#pragma once
// The folders the program's settings may live in, shared by the window and
// the command line so both find the same settings folder (and the presets
// beside the settings file). Folders are UTF-8 paths ending in the separator.
#include <string>

namespace rastello {

inline constexpr char kSettingsFileName[] = "Rastello.prefs";

// Creates every missing folder of path; failures are silent.
void CreatePath(const std::string& path);

// Appends the separator when path does not end in one.
std::string EnsureTrailingSeparator(std::string path);

// The folder of the running executable.
std::string ProgramFolder();
// $XDG_CONFIG_HOME (else ~/.config) + "/Vellmark/Rastello/" (Windows: %APPDATA%\Vellmark\Rastello\); empty when no
// such folder can be named.
std::string UserFolder();

// The settings folder by the start-up rule: the program folder when a
// settings file there can be read (a portable install), else the per-user folder.
std::string SettingsFolderOf(const std::string& programFolder, const std::string& userFolder);
// The same for the running program and user.
std::string SettingsFolder();

}  // namespace rastello
