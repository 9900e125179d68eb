#include "core/prefs_text.h"

#include <limits>

#include "core/file_io.h"
#include "core/safe_output.h"

namespace rastello {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(std::uint8_t c) { return c == '\r' || c == '\n'; }

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view TrimStart(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// ISO 8859-1 maps each byte to the code point of the same value.
std::string Latin1ToUtf8(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | b >> 6));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::int64_t ParseInteger(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  // Accumulate towards the sign so the most negative value fits; saturate.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int digit = s[i] - '0';
    if (negative) {
      if (value < (kMin + digit) / 10) return kMin;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool PrefsReader::Open(const std::string& path) {
  groups_.clear();
  selected_ = nullptr;
  const auto bytes = ReadWholeFile(path);
  if (!bytes) return false;
  OpenBytes(*bytes);
  return true;
}

void PrefsReader::OpenBytes(ByteView bytes) {
  groups_.clear();
  selected_ = nullptr;
  std::string text;
  if (bytes.size() > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    text.assign(bytes.begin() + 3, bytes.end());
  } else {
    text = Latin1ToUtf8(bytes);
  }

  const std::string_view all(text);
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = pos;
    while (end < all.size() && !IsLineEnd(static_cast<std::uint8_t>(all[end]))) ++end;
    const std::string_view line = TrimStart(all.substr(pos, end - pos));
    pos = end;
    while (pos < all.size() && IsLineEnd(static_cast<std::uint8_t>(all[pos]))) ++pos;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::string_view rest = line.substr(1);
      groups_.push_back({std::string(rest.substr(0, rest.find(']'))), {}});
      continue;
    }
    const std::size_t equals = line.find('=');
    // Keys before the first group cannot be looked up, and a line without
    // "=" is no key at all.
    if (equals == std::string_view::npos || groups_.empty()) continue;
    groups_.back().keys.push_back(
        {std::string(TrimEnd(line.substr(0, equals))), std::string(TrimEnd(TrimStart(line.substr(equals + 1))))});
  }
}

bool PrefsReader::SelectGroup(std::string_view name) {
  selected_ = nullptr;
  for (const PrefsGroup& group : groups_) {
    if (EqualsIgnoringAsciiCase(group.name, name)) {
      selected_ = &group;
      return true;
    }
  }
  return false;
}

const PrefsKey* PrefsReader::Find(std::string_view key) const {
  if (!selected_) return nullptr;
  for (const PrefsKey& k : selected_->keys) {
    if (EqualsIgnoringAsciiCase(k.name, key)) return &k;
  }
  return nullptr;
}

std::string PrefsReader::ReadText(std::string_view key, std::string_view fallback) const {
  const PrefsKey* k = Find(key);
  return k ? k->value : std::string(fallback);
}

std::int64_t PrefsReader::ReadInteger(std::string_view key, std::int64_t fallback) const {
  const PrefsKey* k = Find(key);
  return k ? ParseInteger(k->value) : fallback;
}

void PrefsWriter::Line(std::string_view line) {
  text_.append(line);
  text_.append("\r\n");
}

void PrefsWriter::Comment(std::string_view text) {
  Line("; " + std::string(text));
}

void PrefsWriter::Group(std::string_view name) {
  pendingGroup_ = name;
  groupPending_ = true;
}

void PrefsWriter::WriteText(std::string_view key, std::string_view value) {
  if (groupPending_) {
    Line("[" + pendingGroup_ + "]");
    groupPending_ = false;
  }
  std::string line(key);
  line += " = ";
  line += value;
  Line(line);
}

void PrefsWriter::WriteInteger(std::string_view key, std::int64_t value) {
  WriteText(key, std::to_string(value));
}

bool PrefsWriter::Save(const std::string& path) const {
  return WriteFileSafely(path, text_.data(), text_.size());
}

}  // namespace rastello
