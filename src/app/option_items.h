#pragma once
// The Options menu's checkable items. Each is one key of the [Options]
// group in the settings file and one caption in the language files; the
// window builds the menu, and the settings read and write the keys, from
// this table alone. A new option is one row here (plus its captions).
#include <cstdint>
#include <string_view>
#include <vector>

namespace rastello {

// One value of an item that offers a choice instead of a tick.
struct OptionChoice {
  std::int64_t value;
  const char* textKey;
};

struct OptionItem {
  const char* settingsKey;  // key in the [Options] group
  const char* textKey;      // caption, "tOpt..." in the language files
  bool defaultOn;           // the default keeps the program's plain behaviour unless said otherwise
  // Not empty: a submenu of these values, one of them chosen, the first the
  // default (defaultOn unused); the key holds the value.
  std::vector<OptionChoice> choices = {};
};

// The settings key of "Largest picture": the pixel limit of loads, 0 for none.
inline constexpr char kMaxPixelsKey[] = "MaxPixels";
// The settings key of "Bits a channel": 0 as the source, 8 or 16.
inline constexpr char kBitsKey[] = "BitsPerChannel";
// The settings key of the TIFF compression: TiffCompression's value
// (0 deflate, 1 none, 2 LZW, 3 JPEG).
inline constexpr char kTiffCompressionKey[] = "TiffCompression";

inline const std::vector<OptionItem>& OptionItems() {
  static const std::vector<OptionItem> items = {
      // {settingsKey, textKey, defaultOn[, choices]}, in menu order
      {"AutoOrient", "tOptAUTOORIENT", true},
      {"KeepProfile", "tOptKEEPPROFILE", false},
      {"KeepMetadata", "tOptKEEPMETADATA", false},
      {"IncludeSubFolders", "tOptSUBFOLDERS", false},
      {"KeepFolderStructure", "tOptKEEPTREE", false},
      {"SkipExisting", "tOptSKIPEXISTING", false},
      {"BestPalette", "tOptBESTPALETTE", false},
      {"UseAllCores", "tOptALLCORES", true},  // off: one row at a time
      {"SmallerFiles", "tOptSMALLERFILES", false},  // PNG and JPEG of the same pixels in fewer bytes
      {"KeepSmaller", "tOptKEEPSMALLER", false},    // the source's bytes where its own format came out larger
      {"Lossless", "tOptLOSSLESS", false},  // the formats that have it write the exact pixels, not the quality
      {"DryRun", "tOptDRYRUN", false},      // the list shows the output names; nothing is written
      {"KeepAnimation", "tOptKEEPANIMATION", true},  // off: the first frame only, as still outputs take
      {"ShowPreview", "tOptPREVIEW", false},  // the before/after window beside the list
      {"Thumbnails", "tOptTHUMBNAILS", true},        // the list's picture column; nothing a run writes
      // Outputs that keep more than 8 bits a channel only; 16 where they keep 16.
      {kBitsKey, "tOptBITS", false, {{0, "tOptBITSSOURCE"}, {8, "tOptBITS8"}, {16, "tOptBITS16"}}},
      {kMaxPixelsKey, "tOptMAXPIXELS", false,
       {{0, "tOptNOLIMIT"},
        {25'000'000, "tOptMP25"},
        {50'000'000, "tOptMP50"},
        {100'000'000, "tOptMP100"},
        {250'000'000, "tOptMP250"},
        {500'000'000, "tOptMP500"}}},
      // Shown for TIFF outputs only.
      {kTiffCompressionKey, "tOptTIFFCOMPRESSION", false,
       {{0, "tOptTIFFDEFLATE"}, {2, "tOptTIFFLZW"}, {1, "tOptTIFFNONE"}, {3, "tOptTIFFJPEG"}}},
  };
  return items;
}

inline std::int64_t DefaultOptionValue(const OptionItem& item) {
  return item.choices.empty() ? (item.defaultOn ? 1 : 0) : item.choices.front().value;
}

// 0 or 1 for a tick, one of the choices otherwise.
inline bool IsOptionValue(const OptionItem& item, std::int64_t value) {
  if (item.choices.empty()) return value == 0 || value == 1;
  for (const OptionChoice& choice : item.choices)
    if (choice.value == value) return true;
  return false;
}

inline const OptionItem* FindOptionItem(std::string_view settingsKey) {
  for (const OptionItem& item : OptionItems())
    if (settingsKey == item.settingsKey) return &item;
  return nullptr;
}

}  // namespace rastello
