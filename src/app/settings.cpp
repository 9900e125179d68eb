#include "app/settings.h"

#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/option_items.h"
#include "core/prefs_text.h"
#include "convert/name_template.h"
#include "convert/page_selection.h"
#include "convert/visual_target.h"
#include "core/image.h"
#include "formats/formats.h"
#include "core/native_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace rastello {
namespace {

[[maybe_unused]] std::string Env(const char* name) { return EnvironmentValue(name); }

}  // namespace

std::map<std::string, std::int64_t> DefaultOptionValues() {
  std::map<std::string, std::int64_t> values;
  for (const OptionItem& item : OptionItems()) values[item.settingsKey] = DefaultOptionValue(item);
  return values;
}

namespace {

// A hand-edited value the program could not show or use is its default:
// the program never starts in a state it cannot leave.
void KeepInRange(Settings& s) {
  const Settings defaults;
  if (s.fileType < 0 || s.fileType >= OutputFormatCount()) s.fileType = defaults.fileType;
  if (s.quality < 0 || s.quality > 10) s.quality = defaults.quality;
  if (DepthBit(s.bit < 0 || s.bit > 32 ? 0 : static_cast<int>(s.bit)) == 0) s.bit = defaults.bit;
  for (auto [flag, fallback] : {std::pair{&s.dither, defaults.dither}, {&s.saveToSource, defaults.saveToSource},
                                {&s.addQuality, defaults.addQuality}, {&s.addBit, defaults.addBit},
                                {&s.addDither, defaults.addDither}})
    if (*flag != 0 && *flag != 1) *flag = fallback;
  // The window's least inner size; there is no upper limit.
  if (s.windowWidth < defaults.windowWidth) s.windowWidth = defaults.windowWidth;
  if (s.windowHeight < defaults.windowHeight) s.windowHeight = defaults.windowHeight;
}

}  // namespace

bool LoadSettings(Settings& s, const std::string& folder) {
  PrefsReader prefs;
  if (!prefs.Open(folder + kSettingsFileName)) return false;
  // A missing key keeps what the record holds (the defaults at start-up).
  prefs.SelectGroup("Language");
  s.language = prefs.ReadText("Language", s.language);
  prefs.SelectGroup("General");
  s.fileType = prefs.ReadInteger("FileType", s.fileType);
  s.quality = prefs.ReadInteger("Quality", s.quality);
  s.bit = prefs.ReadInteger("Bit", s.bit);
  s.dither = prefs.ReadInteger("Dither", s.dither);
  s.saveToSource = prefs.ReadInteger("SaveToSource", s.saveToSource);
  s.addQuality = prefs.ReadInteger("AddQuality", s.addQuality);
  s.addBit = prefs.ReadInteger("AddBit", s.addBit);
  s.addDither = prefs.ReadInteger("AddDither", s.addDither);
  s.destination = prefs.ReadText("Destination", s.destination);
  prefs.SelectGroup("Window");
  s.windowWidth = prefs.ReadInteger("WindowWidth", s.windowWidth);
  s.windowHeight = prefs.ReadInteger("WindowHeight", s.windowHeight);
  prefs.SelectGroup("Options");
  for (const OptionItem& item : OptionItems()) {
    std::int64_t& value = s.options[item.settingsKey];
    // Anything the item does not offer is a hand-edited value: its default.
    const std::int64_t read = prefs.ReadInteger(item.settingsKey, value);
    value = IsOptionValue(item, read) ? read : DefaultOptionValue(item);
  }
  // Hand-edited values out of range fall back to the defaults.
  const ResizeSpec plain;
  const std::int64_t mode = prefs.ReadInteger("ResizeMode", static_cast<std::int64_t>(s.resize.mode));
  const auto side = [&](const char* key, int current) {
    const std::int64_t v = prefs.ReadInteger(key, current);
    return v >= 0 && v <= kMaxImageSide ? static_cast<int>(v) : 0;
  };
  s.resize.mode = mode >= 0 && mode <= 4 ? static_cast<ResizeMode>(mode) : plain.mode;
  s.resize.width = side("ResizeWidth", s.resize.width);
  s.resize.height = side("ResizeHeight", s.resize.height);
  const std::int64_t percent = prefs.ReadInteger("ResizePercent", std::llround(s.resize.percent));
  s.resize.percent = percent >= 1 && percent <= 10000 ? static_cast<double>(percent) : plain.percent;
  s.resize.upscale = prefs.ReadInteger("ResizeNeverEnlarge", s.resize.upscale ? 0 : 1) == 0;
  // A mode whose size is missing is no resize.
  if ((s.resize.mode == ResizeMode::Fit && (s.resize.width == 0 || s.resize.height == 0)) ||
      (s.resize.mode == ResizeMode::Width && s.resize.width == 0) ||
      (s.resize.mode == ResizeMode::Height && s.resize.height == 0))
    s.resize.mode = ResizeMode::Off;
  const std::int64_t background = prefs.ReadInteger("Background", s.background);
  s.background = background >= 0 && background <= 0xFFFFFF ? background : 0xFFFFFF;
  // As the size field takes it: at most 1 TiB.
  const std::int64_t target = prefs.ReadInteger("TargetSize", s.targetSize);
  s.targetSize = target >= 0 && target <= (std::int64_t{1} << 40) ? target : 0;
  s.targetDistance = ParseVisualDistance(prefs.ReadText("TargetQuality", "")).value_or(0);
  // A hand-edited template that cannot be read gives the usual names.
  s.nameTemplate = prefs.ReadText("NameTemplate", s.nameTemplate);
  if (!NameTemplate::Parse(s.nameTemplate, nullptr)) s.nameTemplate.clear();
  // A hand-edited edit that does not read is off.
  std::vector<std::pair<std::string, std::string>> edits = EditSettings(s.edits);
  for (auto& [key, value] : edits) value = prefs.ReadText(key, value);
  s.edits = EditSpecFromSettings(edits);
  // A hand-edited page list that does not read is the first page.
  s.pages = prefs.ReadText("Pages", s.pages);
  if (!s.pages.empty() && !ParsePageSelection(s.pages)) s.pages.clear();
  const std::int64_t dpi = prefs.ReadInteger("Dpi", s.dpi);
  s.dpi = dpi >= 1 && dpi <= kMaxDpi ? dpi : 150;
  KeepInRange(s);
  return true;
}

bool SaveSettings(const Settings& s, const std::string& folder) {
  PrefsWriter prefs;
  prefs.Comment("Rastello Preferences");
  prefs.Group("Language");
  prefs.WriteText("Language", s.language);
  prefs.Group("General");
  prefs.WriteInteger("FileType", s.fileType);
  prefs.WriteInteger("Quality", s.quality);
  prefs.WriteInteger("Bit", s.bit);
  prefs.WriteInteger("Dither", s.dither);
  prefs.WriteInteger("SaveToSource", s.saveToSource);
  prefs.WriteInteger("AddQuality", s.addQuality);
  prefs.WriteInteger("AddBit", s.addBit);
  prefs.WriteInteger("AddDither", s.addDither);
  prefs.WriteText("Destination", s.destination);
  prefs.Group("Window");
  prefs.WriteInteger("WindowWidth", s.windowWidth);
  prefs.WriteInteger("WindowHeight", s.windowHeight);
  prefs.Group("Options");
  for (const OptionItem& item : OptionItems()) {
    const auto found = s.options.find(item.settingsKey);
    prefs.WriteInteger(item.settingsKey, found != s.options.end() ? found->second : DefaultOptionValue(item));
  }
  prefs.WriteInteger("ResizeMode", static_cast<std::int64_t>(s.resize.mode));
  prefs.WriteInteger("ResizeWidth", s.resize.width);
  prefs.WriteInteger("ResizeHeight", s.resize.height);
  prefs.WriteInteger("ResizePercent", std::llround(s.resize.percent));
  prefs.WriteInteger("ResizeNeverEnlarge", s.resize.upscale ? 0 : 1);
  prefs.WriteInteger("Background", s.background);
  prefs.WriteInteger("TargetSize", s.targetSize);
  // Only when set, so files written without it stay as they were.
  if (s.targetDistance > 0) prefs.WriteText("TargetQuality", VisualDistanceText(s.targetDistance));
  // Only when set, so the usual names leave the file as it was.
  if (!s.nameTemplate.empty()) prefs.WriteText("NameTemplate", s.nameTemplate);
  if (!(s.edits == EditSpec()))
    for (const auto& [key, value] : EditSettings(s.edits)) prefs.WriteText(key, value);
  if (!s.pages.empty()) prefs.WriteText("Pages", s.pages);
  if (s.dpi != 150) prefs.WriteInteger("Dpi", s.dpi);
  return prefs.Save(folder + kSettingsFileName);
}

#ifdef _WIN32
std::string UserLocaleName() {
  wchar_t wide[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(wide, LOCALE_NAME_MAX_LENGTH) <= 0) return std::string();
  // Locale names are ASCII ("de-DE", "sr-Latn-RS").
  std::string name;
  for (const wchar_t* c = wide; *c; ++c) name.push_back(*c == L'-' ? '_' : static_cast<char>(*c & 0x7F));
  return name;
}
#else
std::string UserLocaleName() {
  // The POSIX order of precedence for message texts.
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    name = Env(variable);
    if (!name.empty()) break;
  }
  // "de_DE.UTF-8@euro": drop the encoding and the modifier.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return std::string();
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}
#endif

std::string ChooseSettingsFolder(Settings& settings, const std::string& programFolder,
                                 const std::string& userFolder, const std::string& localeName) {
  if (LoadSettings(settings, programFolder)) return programFolder;
  std::error_code ec;
  if (!userFolder.empty() && !std::filesystem::exists(PathFromUtf8(userFolder), ec)) CreatePath(userFolder);
  LoadSettings(settings, userFolder);
  if (settings.language.empty()) settings.language = localeName.empty() ? kFallbackLanguage : localeName;
  return userFolder;
}

}  // namespace rastello
