#pragma once
// Themes: the pictures of menus, requesters and list rows, by name, from
// the ZIP pack "Kestrane.theme" and its "theme.prefs".
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace rastello {

class ImageTable;

inline constexpr char kThemePackName[] = "Kestrane.theme";
inline constexpr char kThemeDescription[] = "theme.prefs";
inline constexpr char kThemeGroup[] = "Theme";
// Only this much of a picture entry is read; a longer one is cut.
inline constexpr std::size_t kMaxThemeEntryBytes = 65728;

// The image names the program asks for.
namespace theme {
inline constexpr char kOpen[] = "Open";
inline constexpr char kExit[] = "Exit";
inline constexpr char kHelp[] = "Help";
inline constexpr char kAbout[] = "About";
inline constexpr char kWeb[] = "Web";
inline constexpr char kReqInfo[] = "nlReq_Info";
inline constexpr char kReqWarning[] = "nlReq_Warning";
inline constexpr char kReqError[] = "nlReq_Error";
inline constexpr char kReqQuestion[] = "nlReq_Question";
inline constexpr char kBulletGrey[] = "bullet_grey";
inline constexpr char kBulletBlue[] = "bullet_blue";
inline constexpr char kBulletGreen[] = "bullet_green";
inline constexpr char kBulletYellow[] = "bullet_yellow";
inline constexpr char kBulletRed[] = "bullet_red";
inline constexpr const char* kAllNames[] = {kOpen,      kExit,        kHelp,       kAbout,         kWeb,
                                            kReqInfo,   kReqWarning,  kReqError,   kReqQuestion,   kBulletGrey,
                                            kBulletBlue, kBulletGreen, kBulletYellow, kBulletRed};
}  // namespace theme

// Image name to the number of its picture in the app's ImageTable. Filled
// once by LoadTheme before any other thread exists, then only read: the
// lookups are safe from the conversion job's thread.
class ThemeImages {
 public:
  // Decodes the pack's pictures into table under new identifiers. A pack,
  // description or picture that cannot be read leaves its names unset.
  void LoadTheme(ImageTable& table, const std::string& packPath);

  // The picture stored under name, else the logo (image number 0).
  std::int64_t ThemeImage(std::string_view name) const;
  bool Has(std::string_view name) const { return images_.find(name) != images_.end(); }
  std::size_t Size() const { return images_.size(); }

 private:
  std::map<std::string, std::int64_t, std::less<>> images_;
};

}  // namespace rastello
