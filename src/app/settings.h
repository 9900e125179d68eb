#pragma once
// The settings file "Rastello.prefs" and the folders it may live in.
// Folders are UTF-8 paths ending in the separator.
#include <cstdint>
#include <map>
#include <string>

#include "convert/edits.h"
#include "convert/resize_request.h"
#include "core/user_folders.h"

namespace rastello {

inline constexpr char kFallbackLanguage[] = "en_GB";

// Every Options menu item's key with its default (1 = on, 0 = off).
std::map<std::string, std::int64_t> DefaultOptionValues();

struct Settings {
  std::string language;  // language file name without ".language"
  std::int64_t fileType = 1;
  std::int64_t quality = 10;
  std::int64_t bit = 24;
  std::int64_t dither = 0;
  std::int64_t saveToSource = 1;
  std::int64_t addQuality = 0;
  std::int64_t addBit = 0;
  std::int64_t addDither = 0;
  std::string destination;
  std::int64_t windowWidth = 840;
  std::int64_t windowHeight = 600;
  // The Options menu's items by settings key, every item of the table
  // present (its default until read); written as the [Options] group.
  std::map<std::string, std::int64_t> options = DefaultOptionValues();
  // Also in [Options]: the Resize… requester's choice and the colour that
  // pictures with alpha are flattened onto (red + green * 256 + blue * 65536).
  ResizeSpec resize;
  std::int64_t background = 0xFFFFFF;
  // Also in [Options]: the file size lossy outputs aim at, in bytes; 0 for none.
  std::int64_t targetSize = 0;
  double targetDistance = 0;  // "TargetQuality", stored only when set
  // Also in [Options]: the output-name template; empty for the usual names.
  std::string nameTemplate;
  // Also in [Options]: the Edits… requester's choice, under EditSpec's
  // keys; written only when some edit differs from none.
  EditSpec edits;
  // Also in [Options], only when set: the pages of multipage sources
  // (--pages' text; empty: the first page) and the dpi drawings are made at.
  std::string pages;
  std::int64_t dpi = 150;
};

// Reads folder + "Rastello.prefs"; keys that are missing keep what settings
// holds, and a value out of its range becomes its default. False when the
// file cannot be opened.
bool LoadSettings(Settings& settings, const std::string& folder);
// Writes the 17 lines of folder + "Rastello.prefs", replacing the file only
// once all of it is written. False when it could not be written.
bool SaveSettings(const Settings& settings, const std::string& folder);

// CreatePath, EnsureTrailingSeparator, ProgramFolder and UserFolder: core/user_folders.h.
// The user's locale as "de_DE", "-" turned into "_"; empty when the
// environment names none (or only "C" / "POSIX").
std::string UserLocaleName();

// The start-up rule: the program folder's file when it opens (the language
// is then left as read), else the per-user folder, created when missing,
// with an empty language taken from the locale (en_GB without one).
// Answers the settings folder, where the file will be written back.
std::string ChooseSettingsFolder(Settings& settings, const std::string& programFolder,
                                 const std::string& userFolder, const std::string& localeName);

}  // namespace rastello
