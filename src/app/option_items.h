#pragma once
// The Options menu's checkable items. Each is one key of the [Options]
// group in the settings file and one caption in the language files; the
// window builds the menu, and the settings read and write the keys, from
// this table alone. A new option is one row here (plus its captions).
#include <string_view>
#include <vector>

namespace rastello {

struct OptionItem {
  const char* settingsKey;  // key in the [Options] group
  const char* textKey;      // caption, "tOpt..." in the language files
  bool defaultOn;           // the default keeps the program's plain behaviour unless said otherwise
};

inline const std::vector<OptionItem>& OptionItems() {
  static const std::vector<OptionItem> items = {
      // {settingsKey, textKey, defaultOn}, in menu order
      {"AutoOrient", "tOptAUTOORIENT", true},
      {"KeepProfile", "tOptKEEPPROFILE", false},
      {"KeepMetadata", "tOptKEEPMETADATA", false},
      {"IncludeSubFolders", "tOptSUBFOLDERS", false},
      {"KeepFolderStructure", "tOptKEEPTREE", false},
      {"SkipExisting", "tOptSKIPEXISTING", false},
      {"BestPalette", "tOptBESTPALETTE", false},
      {"UseAllCores", "tOptALLCORES", true},  // off: one row at a time
      {"SmallerFiles", "tOptSMALLERFILES", false},  // PNG and JPEG of the same pixels in fewer bytes
  };
  return items;
}

inline const OptionItem* FindOptionItem(std::string_view settingsKey) {
  for (const OptionItem& item : OptionItems())
    if (settingsKey == item.settingsKey) return &item;
  return nullptr;
}

}  // namespace rastello
