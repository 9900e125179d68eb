#include "convert/raw_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/output_name.h"
#include "core/failure.h"
#include "core/file_io.h"
#include "core/native_path.h"
#include "core/safe_output.h"

namespace rastello {
namespace {

// Opens a regular file for reading. Folders, missing paths and special
// files (a pipe would block) fail here, before anything is created.
InputFile OpenSource(const std::string& path) {
  if (FileSize(path) < 0) {
    SetFailure(FailureKind::Io, "cannot open '" + path + "': not a readable file");
    return nullptr;
  }
  InputFile file(OpenFile(path, "rb"));
  if (!file) SetFailure(FailureKind::Io, "cannot open '" + path + "': " + std::strerror(errno));
  return file;
}

// Reads up to `size` bytes, fewer only at the end of the file or on an error.
std::size_t ReadUpTo(std::FILE* file, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = std::fread(data + got, 1, size - got, file);
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool ReadFailed(std::FILE* file, const std::string& path) {
  if (!std::ferror(file)) return false;
  SetFailure(FailureKind::Io, "cannot read '" + path + "': " + std::strerror(errno));
  return true;
}

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

void AppendHex16(std::string& line, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  for (int k = 15; k >= 0; --k, value >>= 4) digits[k] = kDigits[value & 0xF];
  line.append(digits, 16);
}

}  // namespace

std::string DataSectionLabel(std::string_view sourcePath) {
  const std::string_view name = FileNameOf(sourcePath);
  std::string label;
  label.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8SequenceLength(name, i);
    if (length == 0) {
      label += '?';
      ++i;
      continue;
    }
    if (name[i] == '.' || name[i] == ' ')
      label += '_';
    else
      label.append(name.substr(i, length));
    i += length;
  }
  return label;
}

JobOutcome ExportDataSection(const std::string& source, const std::string& output) {
  InputFile in = OpenSource(source);
  if (!in) return JobOutcome::LoadFailed;
  SafeOutputFile out;
  if (!out.Open(output)) return JobOutcome::SaveFailed;
  if (!out.Write("  " + DataSectionLabel(source) + ":\r\n")) return JobOutcome::SaveFailed;

  const std::string linePrefix = "  Data.q $";
  std::string line;
  int n = 0;
  std::uint8_t bytes[8];
  for (;;) {
    const std::size_t got = ReadUpTo(in.get(), bytes, sizeof bytes);
    if (got == 0) break;
    std::uint64_t value = 0;
    for (std::size_t k = got; k-- > 0;) value = value << 8 | bytes[k];
    if (n > 0) line += ", $";
    AppendHex16(line, value);
    if (++n == 8) {
      if (!out.Write(linePrefix + line + "\r\n")) return JobOutcome::SaveFailed;
      line.clear();
      n = 0;
    }
    if (got < sizeof bytes) break;
  }
  // A read error would leave a listing that silently stops early.
  if (ReadFailed(in.get(), source)) return JobOutcome::SaveFailed;
  if (!line.empty() && !out.Write(linePrefix + line + "\r\n")) return JobOutcome::SaveFailed;
  return out.Commit() ? JobOutcome::Converted : JobOutcome::SaveFailed;
}

std::size_t EncodeBase64(const std::uint8_t* in, std::size_t size, char* out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* const start = out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    *out++ = kAlphabet[group >> 18 & 63];
    *out++ = kAlphabet[group >> 12 & 63];
    *out++ = kAlphabet[group >> 6 & 63];
    *out++ = kAlphabet[group & 63];
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    *out++ = kAlphabet[group >> 18 & 63];
    *out++ = kAlphabet[group >> 12 & 63];
    *out++ = two ? kAlphabet[group >> 6 & 63] : '=';
    *out++ = '=';
  }
  return static_cast<std::size_t>(out - start);
}

JobOutcome ExportBase64(const std::string& source, const std::string& output) {
  const std::int64_t size = FileSize(source);
  InputFile in = OpenSource(source);
  if (!in) return JobOutcome::LoadFailed;
  if (size <= 0) {
    SetFailure(FailureKind::Io, "an empty file has no Base64 text");
    return JobOutcome::SaveFailed;
  }
  // Whole groups of 3 per piece, so the pieces' texts join without padding.
  constexpr std::size_t kPiece = 3 * 16 * 1024;
  std::vector<std::uint8_t> piece(kPiece);
  std::vector<char> text(kPiece / 3 * 4);
  SafeOutputFile out;
  if (!out.Open(output)) return JobOutcome::SaveFailed;
  // Exactly the size asked for: a file that grows meanwhile is cut there.
  std::int64_t remaining = size;
  while (remaining > 0) {
    const std::size_t want =
        remaining < static_cast<std::int64_t>(kPiece) ? static_cast<std::size_t>(remaining) : kPiece;
    const std::size_t got = ReadUpTo(in.get(), piece.data(), want);
    if (got < want) {
      if (!ReadFailed(in.get(), source))
        SetFailure(FailureKind::Truncated, "'" + source + "' ended after " +
                                               std::to_string(size - remaining + static_cast<std::int64_t>(got)) +
                                               " of " + std::to_string(size) + " bytes");
      return JobOutcome::SaveFailed;
    }
    const std::size_t length = EncodeBase64(piece.data(), got, text.data());
    if (!out.Write(text.data(), length)) return JobOutcome::SaveFailed;
    remaining -= static_cast<std::int64_t>(got);
  }
  return out.Commit() ? JobOutcome::Converted : JobOutcome::SaveFailed;
}

}  // namespace rastello
