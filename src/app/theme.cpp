#include "app/theme.h"

#include <set>
#include <utility>
#include <vector>

#include "app/logo.h"
#include "app/pack_archive.h"
#include "core/prefs_text.h"
#include "core/image.h"

namespace rastello {
namespace {

// Far beyond any description file; keeps a hostile archive from filling memory.
constexpr std::size_t kMaxDescriptionBytes = 1024 * 1024;

}  // namespace

void ThemeImages::LoadTheme(ImageTable& table, const std::string& packPath) {
  bool haveDescription = false;
  PrefsReader prefs;
  const bool opened = ReadZipEntries(
      packPath,
      [&](const std::string& name) -> std::size_t {
        return !haveDescription && name == kThemeDescription ? kMaxDescriptionBytes : 0;
      },
      [&](const std::string&, std::vector<std::uint8_t>&& bytes) {
        prefs.OpenBytes(bytes);
        haveDescription = true;
      });
  if (!opened || !haveDescription) return;

  // (image name, entry name) in file order; a later name wins.
  std::vector<std::pair<std::string, std::string>> wanted;
  std::set<std::string> entryNames;
  for (const PrefsGroup& group : prefs.Groups()) {
    if (group.name != kThemeGroup) continue;
    for (const PrefsKey& key : group.keys) {
      wanted.emplace_back(key.name, key.value);
      entryNames.insert(key.value);
    }
  }
  if (wanted.empty()) return;

  // One pass over the archive for every picture; the first entry of a name counts.
  std::map<std::string, std::vector<std::uint8_t>> pictures;
  ReadZipEntries(
      packPath,
      [&](const std::string& name) -> std::size_t {
        return entryNames.count(name) != 0 && pictures.count(name) == 0 ? kMaxThemeEntryBytes : 0;
      },
      [&](const std::string& name, std::vector<std::uint8_t>&& bytes) { pictures.emplace(name, std::move(bytes)); });

  for (const auto& [imageName, entryName] : wanted) {
    const auto it = pictures.find(entryName);
    if (it == pictures.end() || it->second.empty()) continue;
    const std::int64_t id = table.DecodeImageMemory(ImageTable::kNewImage, it->second);
    if (id == 0) continue;
    const auto previous = images_.find(imageName);
    if (previous != images_.end()) {
      table.ReleaseImage(previous->second);
      previous->second = id;
    } else {
      images_.emplace(imageName, id);
    }
  }
}

std::int64_t ThemeImages::ThemeImage(std::string_view name) const {
  const auto it = images_.find(name);
  return it == images_.end() ? kLogoImage : it->second;
}

}  // namespace rastello
