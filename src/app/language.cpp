#include "app/language.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/pack_archive.h"
#include "core/prefs_text.h"
#include "app/settings.h"
#include "core/file_io.h"
#include "core/native_path.h"

namespace rastello {
namespace {

// Far beyond any language file; keeps a hostile archive from filling memory.
constexpr std::size_t kMaxLanguageFileBytes = 16 * 1024 * 1024;

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(PathFromUtf8(path), ec);
}

// The file name without ".language" when the extension is exactly that.
bool LanguageFileStem(const std::string& name, std::string& stem) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.compare(dot, std::string::npos, kLanguageExtension) != 0) return false;
  stem = name.substr(0, dot);
  return true;
}

void AddHeader(LanguageTable& table, PrefsReader& prefs, const std::string& file) {
  prefs.SelectGroup(kLanguageHeaderGroup);
  const std::string name = prefs.ReadText("tLangFileNAME", "");
  table[name] = LanguageInfo{name, file};
}

void FillCatalog(Catalog& catalog, const PrefsReader& prefs) {
  for (const PrefsGroup& group : prefs.Groups()) {
    for (const PrefsKey& key : group.keys) catalog.Set(key.name, key.value);
  }
}

}  // namespace

const std::string& Catalog::Text(std::string_view key) const {
  static const std::string kEmpty;
  const auto it = texts_.find(std::string(key));
  return it == texts_.end() ? kEmpty : it->second;
}

LanguageTable ScanLanguages(const std::string& packPath) {
  LanguageTable table;
  if (IsFolder(packPath)) {
    std::vector<std::string> names;
    // Stepping with an error code: a listing error ends the list, it does not throw.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(PathFromUtf8(packPath), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(Utf8FromPath(it->path().filename()));
    }
    // Listing order is the file system's; sorted, a duplicate display name
    // resolves the same way everywhere.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string stem;
      PrefsReader prefs;
      if (LanguageFileStem(name, stem) && prefs.Open(EnsureTrailingSeparator(packPath) + name)) {
        AddHeader(table, prefs, stem);
      }
    }
    return table;
  }
  ReadZipEntries(
      packPath,
      [](const std::string& name) -> std::size_t {
        std::string stem;
        return IsTopLevelEntry(name) && LanguageFileStem(name, stem) ? kMaxLanguageFileBytes : 0;
      },
      [&table](const std::string& name, std::vector<std::uint8_t>&& bytes) {
        std::string stem;
        LanguageFileStem(name, stem);
        PrefsReader prefs;
        prefs.OpenBytes(bytes);
        AddHeader(table, prefs, stem);
      });
  return table;
}

bool LoadLanguage(Catalog& catalog, const std::string& packPath, const std::string& file) {
  PrefsReader prefs;
  const std::string entryName = file + kLanguageExtension;
  // Only what ScanLanguages can list: files at the pack's top level.
  if (!IsTopLevelEntry(entryName)) return false;
  if (IsFolder(packPath)) {
    if (!prefs.Open(EnsureTrailingSeparator(packPath) + entryName)) return false;
    FillCatalog(catalog, prefs);
    return true;
  }
  if (FileSize(packPath) <= 0) return false;
  bool found = false;
  ReadZipEntries(
      packPath,
      [&](const std::string& name) -> std::size_t { return !found && name == entryName ? kMaxLanguageFileBytes : 0; },
      [&](const std::string&, std::vector<std::uint8_t>&& bytes) {
        prefs.OpenBytes(bytes);
        found = true;
      });
  if (!found) return false;
  FillCatalog(catalog, prefs);
  return true;
}

void ChooseStartLanguage(const LanguageTable& table, Settings& settings) {
  const bool offered = std::any_of(table.begin(), table.end(),
                                   [&](const auto& entry) { return entry.second.file == settings.language; });
  if (!offered) settings.language = kFallbackLanguage;
}

LanguageMenu BuildLanguageMenu(const LanguageTable& table, const std::string& language) {
  LanguageMenu menu;
  for (const auto& [name, info] : table) {
    if (menu.activeItem < 0 && info.file == language) menu.activeItem = kFirstLanguageItem + menu.ItemCount();
    menu.items.push_back(info);
  }
  return menu;
}

bool SwitchLanguage(LanguageMenu& menu, int id, Catalog& catalog, Settings& settings, const std::string& packPath) {
  const int index = id - kFirstLanguageItem;
  if (id == menu.activeItem || index < 0 || index >= menu.ItemCount()) return false;
  const LanguageInfo& entry = menu.items[static_cast<std::size_t>(index)];
  LoadLanguage(catalog, packPath, entry.file);
  settings.language = entry.file;
  menu.activeItem = id;
  return true;
}

}  // namespace rastello
