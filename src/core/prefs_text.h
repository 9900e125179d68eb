#pragma once
// The preferences text format shared by the settings file, the language
// files and the theme's description: "[group]" lines, "key = value" lines,
// "; comment" lines. Files with the UTF-8 byte-order mark are UTF-8, any
// other file is ISO 8859-1. Texts are held as UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_reader.h"

namespace rastello {

struct PrefsKey {
  std::string name;   // as written, trailing spaces and tabs removed
  std::string value;  // leading and trailing spaces and tabs removed
};

struct PrefsGroup {
  std::string name;  // as written between "[" and "]"
  std::vector<PrefsKey> keys;  // in file order
};

class PrefsReader {
 public:
  // False when the file cannot be read; the reader is then empty.
  bool Open(const std::string& path);
  void OpenBytes(ByteView bytes);

  // Selects the first group whose name matches without regard to A–Z case.
  // False when there is none: reads then give their defaults.
  bool SelectGroup(std::string_view name);
  // First key of the selected group matching without regard to A–Z case.
  std::string ReadText(std::string_view key, std::string_view fallback) const;
  // Signed decimal from the value's start; a value that does not start with
  // a number reads as 0, a missing key as the fallback.
  std::int64_t ReadInteger(std::string_view key, std::int64_t fallback) const;

  // Every group header in file order, with its key lines.
  const std::vector<PrefsGroup>& Groups() const { return groups_; }

 private:
  const PrefsKey* Find(std::string_view key) const;

  std::vector<PrefsGroup> groups_;
  const PrefsGroup* selected_ = nullptr;
};

class PrefsWriter {
 public:
  void Comment(std::string_view text);
  // The header is written only when a key follows.
  void Group(std::string_view name);
  void WriteText(std::string_view key, std::string_view value);
  void WriteInteger(std::string_view key, std::int64_t value);

  // The whole file: byte-order mark, CR LF, then one line per entry.
  const std::string& Text() const { return text_; }
  // Writes the file through a temporary file renamed into place.
  bool Save(const std::string& path) const;

 private:
  void Line(std::string_view line);

  std::string text_ = "\xEF\xBB\xBF\r\n";
  std::string pendingGroup_;
  bool groupPending_ = false;
};

// A–Z case-insensitive comparison, other characters exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace rastello
