#pragma once
// Language packs: the texts of the active language (Catalog), the table
// of available languages and the language menu's state. A pack is a folder
// or a ZIP archive of ".language" files.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rastello {

struct Settings;

inline constexpr char kLanguagePackName[] = "Rastello.lang";
inline constexpr char kLanguageExtension[] = ".language";
inline constexpr char kLanguageHeaderGroup[] = "LANGUAGE FILE";
// Menu ids of the language items: 5, 6, 7, ...
inline constexpr int kFirstLanguageItem = 5;

// Key to text of the active language; keys compared with exact case.
// Loading a language overwrites the keys it has and keeps the others.
class Catalog {
 public:
  // The text of key, or the empty text.
  const std::string& Text(std::string_view key) const;
  void Set(const std::string& key, const std::string& text) { texts_[key] = text; }
  std::size_t Size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, std::string> texts_;
};

struct LanguageInfo {
  std::string name;  // display name: "tLangFileNAME", the menu caption
  std::string file;  // file name without ".language": Settings.language
};

// Keyed by display name (exact case), yielded in the order of the keys.
using LanguageTable = std::map<std::string, LanguageInfo>;

// The available languages of the pack (folder or ZIP); empty when the pack
// is neither. A later file with the same display name replaces the earlier.
LanguageTable ScanLanguages(const std::string& packPath);

// Loads every key of pack's file + ".language" into catalog. False when
// the file could not be read or is not at the pack's top level; catalog
// is then unchanged.
bool LoadLanguage(Catalog& catalog, const std::string& packPath, const std::string& file);

// Start-up: a language the table does not offer becomes "en_GB" (even
// when the pack has no such file either).
void ChooseStartLanguage(const LanguageTable& table, Settings& settings);

// The language menu without its widgets: items in table order (id =
// kFirstLanguageItem + index), and the one that is checked.
struct LanguageMenu {
  std::vector<LanguageInfo> items;
  int activeItem = -1;  // -1: no item checked

  bool IsChecked(int id) const { return id == activeItem; }
  int ItemCount() const { return static_cast<int>(items.size()); }
};

// Items for the table, the one whose file is `language` checked.
LanguageMenu BuildLanguageMenu(const LanguageTable& table, const std::string& language);

// The handler of a language item. Nothing happens for the active item or
// an id that is no language item (answer false). Otherwise loads the
// language (even when that fails, the check mark and settings.language
// move to it) and answers true: the window then applies the texts.
bool SwitchLanguage(LanguageMenu& menu, int id, Catalog& catalog, Settings& settings, const std::string& packPath);

}  // namespace rastello
