#pragma once
// The file managers' menus of the user's own: a Dolphin service menu and
// the scripts folders of Nautilus, Caja and Nemo, with an entry that opens
// the window with the selected files and one for each preset.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace rastello::cli {

// The presets every installation has, in menu order.
const std::vector<std::string>& BuiltInPresetNames();
// Whether a name can stand in a menu and a file name: not empty, no "/",
// "\" or control characters, not "." or "..".
bool IsMenuPresetName(const std::string& name);

// Where the menus go: the XDG data and config folders (their defaults
// below `home` when the variables are unset or relative).
struct MenuPlaces {
  std::string dataHome;    // ~/.local/share
  std::string configHome;  // ~/.config
  static MenuPlaces ForHome(const std::string& home, const std::string& xdgDataHome = {},
                            const std::string& xdgConfigHome = {});
  std::string Manifest() const;  // the list of files the last install wrote
};

// The programs the entries start: the window and the converter.
struct MenuPrograms {
  std::string window = "rastello";
  std::string converter = "rastello-convert";
};

// The Dolphin service menu's text.
std::string ServiceMenuText(const std::vector<std::string>& presetNames, const MenuPrograms& programs);
// A file manager script: its selected paths from `selectionVariable`
// (newline-separated) or its arguments; with a preset it converts (in the
// window when there is a display, else with the converter, the report
// beside the outputs), without one it opens the window with the files.
std::string MenuScriptText(const std::optional<std::string>& preset, const std::string& selectionVariable,
                           const MenuPrograms& programs);

struct MenuResult {
  std::vector<std::string> files;  // written or removed
  std::string error;               // empty on success
};
// Writes every menu (replacing those of an earlier install) and the
// manifest; names that cannot stand in a menu are passed over.
MenuResult InstallMenus(const std::vector<std::string>& presetNames, const MenuPlaces& places,
                        const MenuPrograms& programs, const std::string& localeName = {});
// Removes exactly the files the manifest names (and the folders the
// install made, when they are left empty), then the manifest.
MenuResult UninstallMenus(const MenuPlaces& places);

// --install-menus and --uninstall-menus: the exit status when `args` ask
// for one of them, nothing otherwise.
std::optional<int> RunMenuCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// --report-beside-outputs: a new report file in the folder of the first
// output (the destination, else the first source's folder).
std::string ReportBesideOutputs(const CliOptions& options);

}  // namespace rastello::cli
