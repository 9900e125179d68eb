#include "app/manual_path.h"

#include <filesystem>
#include <system_error>

#include "app/language.h"
#include "app/settings.h"
#include "app/text_keys.h"
#include "core/native_path.h"

namespace rastello {

std::string ManualFileName(const std::string& languageId) { return "Rastello_" + languageId + ".help"; }

std::string StartLanguageManual(const std::string& programFolder, const std::string& userFolder,
                                const std::string& localeName) {
  const std::string program = programFolder.empty() ? ProgramFolder() : EnsureTrailingSeparator(programFolder);
  const std::string user = userFolder.empty() ? UserFolder() : EnsureTrailingSeparator(userFolder);
  Settings settings;
  ChooseSettingsFolder(settings, program, user, localeName.empty() ? UserLocaleName() : localeName);
  const std::string pack = program + kLanguagePackName;
  ChooseStartLanguage(ScanLanguages(pack), settings);
  Catalog catalog;
  LoadLanguage(catalog, pack, settings.language);
  const std::string manual = program + ManualFileName(catalog.Text(text::kLangFileLangId));
  std::error_code ec;
  if (std::filesystem::is_regular_file(PathFromUtf8(manual), ec)) return manual;
  return program + ManualFileName("en");
}

}  // namespace rastello
