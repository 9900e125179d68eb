#include "convert/name_template.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

namespace rastello {
namespace {

constexpr std::string_view kRefused = "<>:\"|?*";

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1..9, LPT1..9, in any case: Windows takes them for
// devices, with any extension after them.
bool IsReservedName(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper;
  for (char c : name) upper += Upper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// One part of the path made acceptable to Windows: a device name gets a
// "_" after it, and trailing dots and spaces become "_" (Windows drops
// them, so "a." and "a" would meet there).
std::string SafePart(std::string part, bool folder) {
  const std::size_t dot = part.find('.');
  if (IsReservedName(std::string_view(part).substr(0, dot))) part.insert(dot == std::string::npos ? part.size() : dot, "_");
  if (folder || part.find_first_not_of('.') == std::string::npos)
    for (std::size_t i = part.size(); i > 0 && (part[i - 1] == '.' || part[i - 1] == ' '); --i) part[i - 1] = '_';
  return part;
}

std::string Padded(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

// The date fields a name may hold: numbers only, so no locale and no
// separator can come out of them.
constexpr std::string_view kDateFields = "YymdHMSj%";

std::string DateText(const std::string& format, const NameDate& date) {
  std::string text;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      text += format[i];
      continue;
    }
    switch (format[++i]) {
      case 'Y': text += Padded(date.year, 4); break;
      case 'y': text += Padded(((date.year % 100) + 100) % 100, 2); break;
      case 'm': text += Padded(date.month, 2); break;
      case 'd': text += Padded(date.day, 2); break;
      case 'H': text += Padded(date.hour, 2); break;
      case 'M': text += Padded(date.minute, 2); break;
      case 'S': text += Padded(date.second, 2); break;
      case 'j': text += Padded(date.dayOfYear, 3); break;
      default: text += '%'; break;
    }
  }
  return text;
}

// A literal of the pattern that no system refuses; the reason when it is not.
std::string LiteralProblem(std::string_view text, std::string_view where) {
  for (char c : text) {
    if (c == '\\') return "a backslash " + std::string(where) + ": folders are made with '/'";
    if (IsControl(c)) return "a control character " + std::string(where);
    if (kRefused.find(c) != std::string_view::npos)
      return "'" + std::string(1, c) + "' " + std::string(where) + ", which Windows refuses in file names";
  }
  return {};
}

int DaysBeforeMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[static_cast<std::size_t>(month - 1)] + (leap && month > 2 ? 1 : 0);
}

}  // namespace

std::string SafeNameText(std::string_view text) {
  std::string safe(text);
  for (char& c : safe)
    if (c == '/' || c == '\\' || IsControl(c) || kRefused.find(c) != std::string_view::npos) c = '_';
  return safe;
}

std::optional<NameTemplate> NameTemplate::Parse(std::string_view text, std::string* error) {
  const auto fail = [&](std::string message) -> std::optional<NameTemplate> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  NameTemplate parsed;
  std::string literal;
  const auto endLiteral = [&] {
    if (!literal.empty()) parsed.pieces_.push_back({Field::Text, std::move(literal), 0});
    literal.clear();
  };
  if (text.starts_with('/')) return fail("the name template starts with '/': names go below the output folder");
  if (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':')
    return fail("the name template starts with a drive letter: names go below the output folder");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal += c;  // "{{" and "}}" stand for the brace
      ++i;
      continue;
    }
    if (c == '}') return fail("unbalanced '}' in the name template (write '}}' for the brace itself)");
    if (c == '/') {
      endLiteral();
      parsed.pieces_.push_back({Field::Slash, {}, 0});
      continue;
    }
    if (c != '{') {
      if (std::string problem = LiteralProblem(std::string_view(&c, 1), "in the name template"); !problem.empty())
        return fail(problem);
      literal += c;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    const std::size_t nested = text.find('{', i + 1);
    if (close == std::string_view::npos || nested < close)
      return fail("unbalanced '{' in the name template (write '{{' for the brace itself)");
    const std::string_view inside = text.substr(i + 1, close - i - 1);
    const std::size_t colon = inside.find(':');
    const std::string_view name = inside.substr(0, colon);
    const std::string_view argument = colon == std::string_view::npos ? std::string_view() : inside.substr(colon + 1);
    const std::string shown = "{" + std::string(inside) + "}";
    Piece piece;
    static constexpr std::pair<std::string_view, Field> kPlain[] = {
        {"stem", Field::Stem},   {"ext", Field::Ext},         {"format", Field::Format}, {"w", Field::Width},
        {"h", Field::Height},    {"q", Field::Quality},       {"depth", Field::Depth},   {"parent", Field::Parent},
        {"preset", Field::Preset}, {"page", Field::Page}};
    const auto plain = std::find_if(std::begin(kPlain), std::end(kPlain), [&](const auto& p) { return p.first == name; });
    if (plain != std::end(kPlain)) {
      if (colon != std::string_view::npos) return fail("the field " + shown + " takes nothing after ':'");
      piece.field = plain->second;
    } else if (name == "n") {
      piece.field = Field::Number;
      if (colon != std::string_view::npos) {
        int width = 0;
        const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), width);
        if (argument.size() < 2 || argument[0] != '0' || ec != std::errc() || end != argument.data() + argument.size() ||
            width < 1 || width > 9)
          return fail("the field " + shown + " must be {n} or {n:0W}, W digits from 1 to 9 (e.g. {n:04})");
        piece.width = width;
      }
    } else if (name == "date") {
      piece.field = Field::Date;
      piece.text = colon == std::string_view::npos ? "%Y-%m-%d" : std::string(argument);
      for (std::size_t k = 0; k < piece.text.size(); ++k) {
        if (piece.text[k] != '%') continue;
        if (k + 1 >= piece.text.size() || kDateFields.find(piece.text[k + 1]) == std::string_view::npos)
          return fail("the field " + shown + " holds '" + piece.text.substr(k, 2) +
                      "'; dates take %Y %y %m %d %H %M %S %j and %%");
        ++k;
      }
      if (piece.text.find('/') != std::string::npos)
        return fail("'/' in the field " + shown + ": a date cannot make folders");
      if (std::string problem = LiteralProblem(piece.text, "in the field " + shown); !problem.empty())
        return fail(problem);
    } else {
      return fail("unknown field " + shown +
                  " in the name template (fields: {stem} {ext} {format} {w} {h} {q} {depth} {n} {n:04} {date} "
                  "{date:%Y-%m-%d} {parent} {preset} {page})");
    }
    endLiteral();
    parsed.usesSize_ = parsed.usesSize_ || piece.field == Field::Width || piece.field == Field::Height;
    parsed.usesDate_ = parsed.usesDate_ || piece.field == Field::Date;
    parsed.usesPage_ = parsed.usesPage_ || piece.field == Field::Page;
    parsed.pieces_.push_back(std::move(piece));
    i = close;
  }
  endLiteral();
  // Parts made of literals alone are checked here; those with fields once expanded.
  std::string part;
  bool onlyLiteral = true;
  for (std::size_t k = 0; k <= parsed.pieces_.size(); ++k) {
    const bool ends = k == parsed.pieces_.size() || parsed.pieces_[k].field == Field::Slash;
    if (!ends) {
      if (parsed.pieces_[k].field == Field::Text)
        part += parsed.pieces_[k].text;
      else
        onlyLiteral = false;
      continue;
    }
    if (onlyLiteral && part == "..") return fail("'..' in the name template: names go below the output folder");
    if (k == parsed.pieces_.size() && k > 0 && onlyLiteral && part.empty())
      return fail("the name template ends with '/': its last part names the file");
    part.clear();
    onlyLiteral = true;
  }
  return parsed;
}

std::string NameTemplate::Expand(const NameFields& f, bool markUnknown) const {
  std::vector<std::string> parts(1);
  const auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string(); };
  const auto picture = [&](const std::optional<int>& n) {
    return n ? std::to_string(*n) : markUnknown ? std::string(1, kUnknownNumber) : std::string();
  };
  for (const Piece& piece : pieces_) {
    std::string& part = parts.back();
    switch (piece.field) {
      case Field::Text: part += piece.text; break;
      case Field::Slash: parts.emplace_back(); break;
      case Field::Stem: part += SafeNameText(f.stem); break;
      case Field::Ext: part += SafeNameText(f.ext); break;
      case Field::Format: part += SafeNameText(f.format); break;
      case Field::Width: part += picture(f.width); break;
      case Field::Height: part += picture(f.height); break;
      case Field::Quality: part += number(f.quality); break;
      case Field::Depth: part += number(f.depth); break;
      case Field::Number: part += Padded(f.number, piece.width); break;
      case Field::Date:
        if (f.date)
          part += SafeNameText(DateText(piece.text, *f.date));
        else if (markUnknown)
          part += kUnknownText;
        break;
      case Field::Parent: part += SafeNameText(f.parent); break;
      case Field::Preset: part += SafeNameText(f.preset); break;
      case Field::Page: part += std::to_string(f.page); break;
    }
  }
  std::string path;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k].empty() || parts[k] == ".") continue;
    path += SafePart(std::move(parts[k]), true);
    path += '/';
  }
  std::string name = parts.back();
  if (name.empty()) name = SafeNameText(f.stem);
  if (name.empty()) name = "_";
  return path + SafePart(std::move(name), false);
}

std::optional<NameDate> ParseExifDate(std::string_view text) {
  // "YYYY:MM:DD HH:MM:SS", often with a NUL after it.
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto read = [&](std::size_t at, std::size_t count, int low, int high) -> std::optional<int> {
    int value = 0;
    const char* begin = text.data() + at;
    const auto [end, ec] = std::from_chars(begin, begin + count, value);
    if (ec != std::errc() || end != begin + count || value < low || value > high) return std::nullopt;
    return value;
  };
  const auto year = read(0, 4, 1, 9999), month = read(5, 2, 1, 12), day = read(8, 2, 1, 31);
  const auto hour = read(11, 2, 0, 23), minute = read(14, 2, 0, 59), second = read(17, 2, 0, 60);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return NameDate{*year, *month, *day, *hour, *minute, *second, DaysBeforeMonth(*year, *month) + *day};
}

std::optional<NameDate> LocalNameDate(std::int64_t secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &time) != 0) return std::nullopt;
#else
  if (!localtime_r(&time, &local)) return std::nullopt;
#endif
  return NameDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min,         local.tm_sec,     local.tm_yday + 1};
}

}  // namespace rastello
