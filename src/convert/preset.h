#pragma once
// Named presets: every choice of a conversion under a name, one file each
// ("presets/NAME.preset" beside the settings file, the preferences text
// format), shared by the window and rastello-convert. A few presets are
// built in; a user's file of the same name takes their place, and deleting
// that file brings the built-in one back.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/job_options.h"
#include "core/byte_reader.h"
#include "core/prefs_text.h"

namespace rastello {

inline constexpr char kPresetExtension[] = ".preset";

struct Preset {
  // Format, quality, resize, switches, destination (or saveToSource), the
  // existing-output policy and the name template. The run's own settings
  // (workers) are not part of a preset.
  JobOptions job;
  bool recursive = false;  // folders: their sub-folders too
  bool keepTree = false;   // outputs in the folders below the destination that match the sources'
  // Lower-case extensions of the sources taken; empty: every picture.
  std::vector<std::string> sourceTypes;
  // Keys and groups this program does not know, written back as read.
  std::vector<PrefsGroup> unknown;
};

// What a key missing from a file stands for: the command line's defaults
// (PNG, quality 8, outputs next to their sources).
Preset DefaultPreset();

// Clears what the format leaves unused (a quality for a lossless output,
// dithering at 24 bits, ...), so a preset gives the same job from its
// file, its option line and the window.
Preset Normalised(Preset preset);

// The built-in presets in menu order.
std::span<const std::string_view> BuiltInPresetNames();
bool IsBuiltInPreset(std::string_view name);
std::optional<Preset> BuiltInPreset(std::string_view name);

// Why a name cannot be a preset's, or empty: names are file names, so
// "/", "\", "..", control characters, characters Windows refuses in names,
// leading or trailing blanks and the empty name are refused.
std::string PresetNameProblem(std::string_view name);

// The folder beside the settings file of this settings folder ("presets/").
std::string PresetFolderIn(const std::string& settingsFolder);
// The running program's, from SettingsFolder().
std::string PresetFolder();
std::string PresetPath(const std::string& presetFolder, std::string_view name);

// The file's text (byte-order mark, "[Preset]", "key = value" lines) and
// back. A bad value gives the default and a warning naming the file, the
// key and the value.
std::string PresetText(const Preset& preset);
Preset ReadPresetText(ByteView bytes, const std::string& fileName, std::vector<std::string>* warnings);

// Built-in names first, in their order, then the user's files by name.
std::vector<std::string> PresetNames(const std::string& presetFolder);
std::vector<std::string> PresetNames();
// The name as listed: the exact name, else the only one that differs from
// it in A-Z case alone.
std::optional<std::string> FindPresetName(const std::string& presetFolder, std::string_view name);
bool HasPresetFile(const std::string& presetFolder, std::string_view name);
// The user's file, else the built-in preset; none for an unknown name. A
// file that exists but cannot be read is a warning, and the built-in one
// (if any) is used.
std::optional<Preset> LoadPreset(const std::string& presetFolder, std::string_view name,
                                 std::vector<std::string>* warnings);
// Writes the file (creating the folder); false when it could not be written.
bool SavePreset(const std::string& presetFolder, std::string_view name, const Preset& preset);
// Removes the user's file: a built-in preset is then restored. False when
// a file was there and could not be removed.
bool DeletePresetFile(const std::string& presetFolder, std::string_view name);
// The preset under a new name; a built-in one stays (restored), a user's
// file is moved. False when the new name is taken or the file cannot be written.
bool RenamePreset(const std::string& presetFolder, std::string_view from, std::string_view to);

// rastello-convert's options for the preset, in the order --help lists them.
std::vector<std::string> PresetArguments(const Preset& preset);
// The arguments as one line for the platform's shell; each argument that
// needs it quoted.
std::string QuotedArguments(const std::vector<std::string>& arguments);

}  // namespace rastello
