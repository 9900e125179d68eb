#pragma once
// Output names made from a pattern of fields, such as "{parent}/{stem}_{w}".
// A pattern gives a path below the output folder without the extension:
// "/" makes sub-folders, never anything above the folder. What a field
// expands to is made safe for Windows as well, so one pattern gives the
// same names on every system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rastello {

// A moment as a calendar shows it (local time).
struct NameDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int dayOfYear = 0;  // 1..366, 0 when not known
};

// What the fields of one row stand for. Empty texts and a missing number
// or date expand to nothing.
struct NameFields {
  std::string stem;    // {stem}: the source's name without its extension
  std::string ext;     // {ext}: the source's extension, without the dot
  std::string format;  // {format}: the output's extension, without the dot
  std::optional<int> width, height;  // {w} {h}: of the picture written
  std::optional<int> quality;        // {q}
  std::optional<int> depth;          // {depth}
  std::int64_t number = 0;           // {n}: the row's place in the list, from 1
  std::optional<NameDate> date;      // {date}
  std::string parent;  // {parent}: the name of the source's folder
  std::string preset;  // {preset}
  int page = 1;        // {page}: of a source with pages, from 1
};

// Stand-ins in a name for what only the picture tells: one or more digits,
// one or more characters. Neither can be in a name that was expanded.
inline constexpr char kUnknownNumber = '\x01';
inline constexpr char kUnknownText = '\x02';

class NameTemplate {
 public:
  NameTemplate() = default;  // empty: the names made without a pattern

  // The pattern read, or none with `error` naming what is wrong.
  static std::optional<NameTemplate> Parse(std::string_view text, std::string* error);

  bool Empty() const { return pieces_.empty(); }
  // The fields that are known only once the picture has been read.
  bool UsesSize() const { return usesSize_; }
  bool UsesDate() const { return usesDate_; }
  bool UsesPage() const { return usesPage_; }

  // The relative path for one row, "/" between folders; never empty, never
  // with an empty, "." or ".." part. A folder that expands to nothing is
  // left out; a file name that expands to nothing takes the source's stem
  // (or "_" when that is empty too).
  // With `markUnknown`, {w} and {h} that the fields lack give
  // kUnknownNumber and a missing {date} kUnknownText (for matching names
  // on the disk before the pictures are read); else they give nothing.
  std::string Expand(const NameFields& fields, bool markUnknown = false) const;

 private:
  enum class Field { Text, Slash, Stem, Ext, Format, Width, Height, Quality, Depth, Number, Date, Parent, Preset, Page };
  struct Piece {
    Field field = Field::Text;
    std::string text;  // Text: the literal; Date: the format
    int width = 0;     // Number: padded with zeros to this many digits
  };
  std::vector<Piece> pieces_;
  bool usesSize_ = false;
  bool usesPage_ = false;
  bool usesDate_ = false;
};

// `text` with every character Windows refuses in a name, and both
// separators, replaced by "_".
std::string SafeNameText(std::string_view text);

// The date a photo was taken as its EXIF "YYYY:MM:DD HH:MM:SS" text records
// it; none for any other text.
std::optional<NameDate> ParseExifDate(std::string_view text);
// A file time in local time.
std::optional<NameDate> LocalNameDate(std::int64_t secondsSinceEpoch);

}  // namespace rastello
