#include "cli/file_manager_menus.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>

#include "convert/preset.h"
#include "core/native_path.h"

namespace rastello::cli {

namespace fs = std::filesystem;

namespace {

// The types the window takes, as its desktop entry lists them.
constexpr char kMimeTypes[] =
    "image/bmp;image/png;image/jpeg;image/jp2;image/x-jp2-codestream;image/x-tga;image/x-canon-cr2;"
    "image/x-canon-cr3;image/x-nikon-nef;image/x-sony-arw;image/x-fuji-raf;image/x-olympus-orf;"
    "image/x-panasonic-rw2;image/x-adobe-dng;image/x-pentax-pef;image/x-samsung-srw;image/tiff;image/gif;"
    "image/vnd.microsoft.icon;image/x-win-bitmap;image/x-portable-pixmap;image/x-portable-graymap;"
    "image/x-portable-bitmap;image/x-portable-anymap;image/x-ilbm;image/vnd.zbrush.pcx;image/x-dds;"
    "image/qoi;image/webp;image/avif;image/heic;image/heif;image/jxl;application/pdf;image/svg+xml;"
    "inode/directory;";
constexpr char kSubmenu[] = "Rastello";
constexpr char kManifestHeader[] = "# Written by rastello-convert --install-menus; --uninstall-menus removes these.";

struct OpenName {
  const char* language;
  const char* name;
};
constexpr OpenName kOpenNames[] = {
    {"", "Convert with Rastello…"}, {"de", "Mit Rastello umwandeln…"}, {"fr", "Convertir avec Rastello…"}};

const char* OpenNameFor(const std::string& localeName) {
  for (const OpenName& n : kOpenNames)
    if (*n.language && localeName.rfind(n.language, 0) == 0) return n.name;
  return kOpenNames[0].name;
}

// An argument of a desktop entry's Exec line, quoted when it must be, then
// escaped as a string value is.
std::string ExecArgument(const std::string& argument) {
  const bool plain = !argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") == std::string::npos;
  std::string quoted;
  if (plain) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '%') escaped += "%%";
    else escaped += c;
  }
  return escaped;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

std::vector<std::string> MenuNames(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& name : names)
    if (IsMenuPresetName(name) && seen.insert(name).second) kept.push_back(name);
  return kept;
}

std::string DesktopActions(const std::vector<std::string>& names, const MenuPrograms& programs,
                           const std::string& prefix) {
  std::ostringstream text;
  text << "\n[Desktop Action " << prefix << "open]\n";
  for (const OpenName& n : kOpenNames)
    text << "Name" << (*n.language ? std::string("[") + n.language + "]" : std::string()) << "=" << n.name << "\n";
  text << "Icon=rastello\nExec=" << ExecArgument(programs.window) << " %F\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text << "\n[Desktop Action " << prefix << "preset-" << i + 1 << "]\n";
    text << "Name=" << names[i] << "\nIcon=rastello\n";
    text << "Exec=" << ExecArgument(programs.window) << " --preset " << ExecArgument(names[i]) << " --convert %F\n";
  }
  return text.str();
}

std::string ActionList(std::size_t presets, const std::string& prefix) {
  std::string list = prefix + "open;";
  for (std::size_t i = 0; i < presets; ++i) list += prefix + "preset-" + std::to_string(i + 1) + ";";
  return list;
}

bool WriteTextFile(const fs::path& path, const std::string& text, std::string& error) {
  std::error_code ec;
  fs::remove(path, ec);  // an earlier install's file, or a link: replaced, not written through
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    error = "cannot write " + Utf8FromPath(path);
    return false;
  }
  fs::permissions(path,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  if (ec) {
    error = "cannot make " + Utf8FromPath(path) + " executable: " + ec.message();
    return false;
  }
  return true;
}

std::string Absolute(const std::string& value, const std::string& fallback) {
  return !value.empty() && value.front() == '/' ? value : fallback;
}

}  // namespace

const std::vector<std::string>& BuiltInPresetNames() {
  static const std::vector<std::string> names(rastello::BuiltInPresetNames().begin(),
                                              rastello::BuiltInPresetNames().end());
  return names;
}

bool IsMenuPresetName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

MenuPlaces MenuPlaces::ForHome(const std::string& home, const std::string& xdgDataHome,
                               const std::string& xdgConfigHome) {
  return {Absolute(xdgDataHome, home + "/.local/share"), Absolute(xdgConfigHome, home + "/.config")};
}

std::string MenuPlaces::Manifest() const { return configHome + "/Vellmark/Rastello/menus.manifest"; }

std::string ServiceMenuText(const std::vector<std::string>& presetNames, const MenuPrograms& programs) {
  const std::vector<std::string> names = MenuNames(presetNames);
  std::ostringstream text;
  // Typed as an application that no launcher shows, so that it passes
  // desktop-file-validate; Dolphin reads its MimeType and Actions (and
  // KDE 5 its service type).
  text << "[Desktop Entry]\nType=Application\nName=" << kSubmenu << "\nNoDisplay=true\nIcon=rastello\nExec="
       << ExecArgument(programs.window) << " %F\nMimeType=" << kMimeTypes << "\nActions=" << ActionList(names.size(), "rastello-")
       << "\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\nX-KDE-Submenu=" << kSubmenu << "\n";
  text << DesktopActions(names, programs, "rastello-");
  return text.str();
}

std::string MenuScriptText(const std::optional<std::string>& preset, const std::string& selectionVariable,
                           const MenuPrograms& programs) {
  std::ostringstream text;
  text << "#!/bin/sh\n"
          "# Written by rastello-convert --install-menus, removed by --uninstall-menus.\n"
          "# The selected files, one a line; a name with a line break in it cannot\n"
          "# be told apart there, so the arguments are taken instead.\n"
          "list=$" << selectionVariable << "\n"
          "if [ -n \"$list\" ]; then\n"
          "  set -f\n"
          "  saved=$IFS\n"
          "  IFS='\n'\n"
          "  whole=yes\n"
          "  for path in $list; do [ -e \"$path\" ] || whole=no; done\n"
          "  [ \"$whole\" = yes ] && set -- $list\n"
          "  IFS=$saved\n"
          "  set +f\n"
          "fi\n"
          "[ $# -gt 0 ] || exit 0\n"
          "window=" << ShellQuoted(programs.window) << "\n";
  if (!preset) {
    text << "exec \"$window\" -- \"$@\"\n";
    return text.str();
  }
  text << "converter=" << ShellQuoted(programs.converter) << "\n"
       << "preset=" << ShellQuoted(*preset) << "\n"
       << "# Converted without asking; the window shows the report. Without a\n"
          "# display the converter writes it beside the outputs.\n"
          "if { [ -n \"$DISPLAY\" ] || [ -n \"$WAYLAND_DISPLAY\" ]; } && command -v \"$window\" >/dev/null 2>&1; then\n"
          "  exec \"$window\" --preset \"$preset\" --convert -- \"$@\"\n"
          "fi\n"
          "exec \"$converter\" --no-progress --preset \"$preset\" --report-beside-outputs -- \"$@\"\n";
  return text.str();
}

MenuResult InstallMenus(const std::vector<std::string>& presetNames, const MenuPlaces& places,
                        const MenuPrograms& programs, const std::string& localeName) {
  MenuResult result;
  const std::string all = places.dataHome + places.configHome;
  if (all.find('\n') != std::string::npos || all.find('\r') != std::string::npos) {
    result.error = "a home folder with a line break in its name cannot hold the menus";
    return result;
  }
  // An earlier install's files go first: a preset deleted since leaves no entry.
  if (fs::exists(PathFromUtf8(places.Manifest()))) {
    MenuResult removed = UninstallMenus(places);
    if (!removed.error.empty()) return removed;
  }
  const std::vector<std::string> names = MenuNames(presetNames);
  std::vector<std::string> written;  // files, then folders made (ending with "/")
  std::vector<std::string> madeFolders;
  auto makeFolder = [&](const fs::path& folder) {
    // Each folder that is not there yet is made, and so removed again when empty.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    if (ec) {
      result.error = "cannot make the folder " + Utf8FromPath(folder) + ": " + ec.message();
      return false;
    }
    for (const fs::path& p : missing) madeFolders.push_back(Utf8FromPath(p) + "/");
    return true;
  };
  auto write = [&](const fs::path& path, const std::string& text) {
    if (!makeFolder(path.parent_path())) return false;
    if (!WriteTextFile(path, text, result.error)) return false;
    written.push_back(Utf8FromPath(path));
    return true;
  };

  bool ok = write(PathFromUtf8(places.dataHome + "/kio/servicemenus/rastello.desktop"), ServiceMenuText(names, programs));
  struct ScriptsFolder {
    std::string folder, variable;
  };
  const ScriptsFolder scripts[] = {
      {places.dataHome + "/nautilus/scripts/", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"},
      {places.configHome + "/caja/scripts/", "CAJA_SCRIPT_SELECTED_FILE_PATHS"},
      {places.dataHome + "/nemo/scripts/", "NEMO_SCRIPT_SELECTED_FILE_PATHS"},
  };
  for (const ScriptsFolder& s : scripts) {
    const std::string folder = s.folder + kSubmenu + "/";
    ok = ok && write(PathFromUtf8(folder + OpenNameFor(localeName)), MenuScriptText(std::nullopt, s.variable, programs));
    for (const std::string& name : names) ok = ok && write(PathFromUtf8(folder + name), MenuScriptText(name, s.variable, programs));
  }
  // The manifest lists what was written even after a failure, so that an
  // uninstall can take it away again.
  const fs::path manifestPath = PathFromUtf8(places.Manifest());
  if (!makeFolder(manifestPath.parent_path())) return result;
  std::ostringstream manifest;
  manifest << kManifestHeader << "\n";
  for (const std::string& path : written) manifest << path << "\n";
  for (const std::string& folder : madeFolders) manifest << folder << "\n";
  std::ofstream file(manifestPath, std::ios::binary | std::ios::trunc);
  file << manifest.str();
  file.close();
  if (!file && result.error.empty()) result.error = "cannot write " + places.Manifest();
  if (ok && result.error.empty()) result.files = std::move(written);
  return result;
}

MenuResult UninstallMenus(const MenuPlaces& places) {
  MenuResult result;
  const fs::path manifestPath = PathFromUtf8(places.Manifest());
  std::ifstream file(manifestPath, std::ios::binary);
  if (!file) return result;  // nothing installed
  std::vector<std::string> folders;
  std::string line;
  std::error_code ec;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '/') continue;  // not a line this program wrote
    if (line.back() == '/') {
      folders.push_back(line);
      continue;
    }
    const fs::path path = PathFromUtf8(line);
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) continue;
    if (!fs::is_regular_file(status) || !fs::remove(path, ec)) {
      result.error = "cannot remove " + line;
      return result;
    }
    result.files.push_back(line);
  }
  file.close();
  fs::remove(manifestPath, ec);
  // Deepest first; a folder that holds something of the user's stays.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : folders) {
    const fs::path path = PathFromUtf8(folder.substr(0, folder.size() - 1));
    if (fs::is_directory(path, ec) && fs::is_empty(path, ec)) fs::remove(path, ec);
  }
  return result;
}

std::optional<int> RunMenuCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto end = std::find(args.begin(), args.end(), "--");
  const bool install = std::find(args.begin(), end, "--install-menus") != end;
  const bool uninstall = std::find(args.begin(), end, "--uninstall-menus") != end;
  if (!install && !uninstall) return std::nullopt;
  if (args.size() != 1) {
    err << kProgramName << ": " << (install ? "--install-menus" : "--uninstall-menus")
        << " takes no other arguments\n";
    return 2;
  }
#ifdef _WIN32
  static_cast<void>(out);
  err << kProgramName << ": on Windows the installer adds the Explorer menu\n";
  return 2;
#else
  const std::string home = EnvironmentValue("HOME");
  if (home.empty() || home.front() != '/') {
    err << kProgramName << ": HOME names no folder\n";
    return 1;
  }
  const MenuPlaces places =
      MenuPlaces::ForHome(home, EnvironmentValue("XDG_DATA_HOME"), EnvironmentValue("XDG_CONFIG_HOME"));
  MenuResult result;
  if (install) {
    // The built-in presets, then the user's own (a copy of a built-in's name once).
    std::vector<std::string> names = PresetNames();
    // The programs beside this one: a build's folder works as well as /usr/bin.
    MenuPrograms programs;
    const fs::path self = PathFromUtf8(ExecutablePath());
    if (!self.empty()) {
      programs.converter = Utf8FromPath(self);
      programs.window = Utf8FromPath(self.parent_path() / "rastello");
    }
    std::string locale = EnvironmentValue("LC_ALL");
    if (locale.empty()) locale = EnvironmentValue("LC_MESSAGES");
    if (locale.empty()) locale = EnvironmentValue("LANG");
    result = InstallMenus(names, places, programs, locale);
  } else {
    result = UninstallMenus(places);
  }
  if (!result.error.empty()) {
    err << kProgramName << ": " << result.error << '\n';
    return 1;
  }
  for (const std::string& path : result.files) out << (install ? "wrote " : "removed ") << path << '\n';
  if (uninstall && result.files.empty()) out << "no menus of " << kProgramName << " --install-menus to remove\n";
  return out ? 0 : 1;
#endif
}

std::string ReportBesideOutputs(const CliOptions& options) {
  fs::path folder;
  std::error_code ec;
  if (!options.job.saveToSource) {
    folder = PathFromUtf8(options.job.destination);
  } else if (!options.paths.empty()) {
    const fs::path first = PathFromUtf8(options.paths.front());
    folder = fs::is_directory(first, ec) ? first : first.parent_path();
  }
  if (folder.empty()) folder = ".";
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
  // Never over an earlier report: a second one of the same second is numbered.
  for (int n = 1;; ++n) {
    const std::string name = std::string("Rastello report ") + stamp + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".jsonl";
    const fs::path path = folder / PathFromUtf8(name);
    if (!fs::exists(fs::symlink_status(path, ec)) || n >= 1000) return Utf8FromPath(path);
  }
}

}  // namespace rastello::cli
