#include "cli/console_output.h"

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rastello::cli {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The length of the sequence that `lead` begins, 0 for a byte that begins none.
std::size_t SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// Whether `next` may follow `lead` as the second byte: this rules out
// overlong forms, surrogates and values beyond U+10FFFF.
bool SecondByteFits(unsigned char lead, unsigned char next) {
  if ((next & 0xC0) != 0x80) return false;
  if (lead == 0xE0) return next >= 0xA0;
  if (lead == 0xED) return next < 0xA0;
  if (lead == 0xF0) return next >= 0x90;
  if (lead == 0xF4) return next < 0x90;
  return true;
}

}  // namespace

std::u16string TakeUtf16(std::string& utf8, bool final) {
  std::u16string wide;
  wide.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = SequenceLength(lead);
    if (length == 1) {
      wide.push_back(lead);
      ++i;
      continue;
    }
    // How many of the bytes after the lead continue it.
    std::size_t fitting = 0;
    if (length > 1) {
      for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
        const auto next = static_cast<unsigned char>(utf8[i + k]);
        if (k == 1 ? !SecondByteFits(lead, next) : (next & 0xC0) != 0x80) break;
        ++fitting;
      }
    }
    if (length > 1 && fitting + 1 == length) {
      char32_t code = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      if (code >= 0x10000) {
        code -= 0x10000;
        wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
      } else {
        wide.push_back(static_cast<char16_t>(code));
      }
      i += length;
    } else if (length > 1 && i + 1 + fitting == utf8.size() && !final) {
      break;  // the rest of it may come with the next bytes
    } else {
      wide.push_back(kReplacement);
      ++i;
    }
  }
  utf8.erase(0, i);
  return wide;
}

Utf16ConsoleBuffer::Utf16ConsoleBuffer(Writer write) : write_(std::move(write)) {}

Utf16ConsoleBuffer::~Utf16ConsoleBuffer() {
  std::lock_guard lock(lock_);
  Pass(true);
}

// No put area of our own: every write comes here, under the lock.
Utf16ConsoleBuffer::int_type Utf16ConsoleBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize Utf16ConsoleBuffer::xsputn(const char* text, std::streamsize count) {
  std::lock_guard lock(lock_);
  if (failed_ || count <= 0) return failed_ ? 0 : count;
  const std::string_view added(text, static_cast<std::size_t>(count));
  pending_.append(added);
  const bool due = added.find('\n') != std::string_view::npos || pending_.size() >= 4 * kMostPerWrite;
  if (due && !Pass(false)) return 0;
  return count;
}

int Utf16ConsoleBuffer::sync() {
  std::lock_guard lock(lock_);
  return !failed_ && Pass(false) ? 0 : -1;
}

bool Utf16ConsoleBuffer::Pass(bool final) {
  if (failed_) return false;
  const std::u16string wide = TakeUtf16(pending_, final);
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t count = std::min(kMostPerWrite, wide.size() - at);
    // A pair's first half stays with its second.
    if (at + count < wide.size() && wide[at + count - 1] >= 0xD800 && wide[at + count - 1] <= 0xDBFF) --count;
    if (!write_(std::u16string_view(wide).substr(at, count))) {
      failed_ = true;
      return false;
    }
    at += count;
  }
  return true;
}

#ifdef _WIN32

std::unique_ptr<std::streambuf> ConsoleBufferFor(StandardStream which) {
  HANDLE handle = GetStdHandle(which == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return std::make_unique<Utf16ConsoleBuffer>([handle](std::u16string_view text) {
    // A console may take less than it is given.
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()), static_cast<DWORD>(text.size()),
                         &written, nullptr) ||
          written == 0)
        return false;
      text.remove_prefix(std::min<std::size_t>(written, text.size()));
    }
    return true;
  });
}

#else

// Terminals here take UTF-8 as it is.
std::unique_ptr<std::streambuf> ConsoleBufferFor(StandardStream) { return nullptr; }

#endif

}  // namespace rastello::cli
