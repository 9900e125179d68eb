#pragma once
// Which manual belongs to a language, and the one of the language the
// program would start in, for the help viewer started on its own.
#include <string>

namespace rastello {

// "Rastello_" + language id + ".help".
std::string ManualFileName(const std::string& languageId);

// The manual beside the program in the language the program starts in:
// its settings (the program folder's, else the user's) and language pack
// decide, as at the program's start. Falls back to the English manual when
// that language has none. Empty folders: the executable's and the user's.
std::string StartLanguageManual(const std::string& programFolder = {}, const std::string& userFolder = {},
                                const std::string& localeName = {});

}  // namespace rastello
