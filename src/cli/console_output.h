#pragma once
// Text for a Windows console. The program's text is UTF-8; a console shows
// the bytes it is given in its own code page, so names in Greek, Japanese
// or emoji came out garbled. A console is therefore written in UTF-16
// (WriteConsoleW), whatever its code page; pipes and files keep the bytes.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace rastello::cli {

// UTF-8 from the front of `utf8` as UTF-16; each byte that begins no
// well-formed sequence becomes U+FFFD. An incomplete sequence at the end is
// left in `utf8` to be joined by the next bytes, unless `final`.
std::u16string TakeUtf16(std::string& utf8, bool final);

// A stream buffer that takes UTF-8 and hands it on as UTF-16. Text is
// passed on at each line end and each flush (the progress bar flushes
// without a line end). Several threads may write at once: each write is
// whole.
class Utf16ConsoleBuffer : public std::streambuf {
 public:
  // Writes all of `text` (at most kMostPerWrite units, never half of a
  // surrogate pair) or answers false.
  using Writer = std::function<bool(std::u16string_view text)>;
  // Old consoles fail writes much larger than this.
  static constexpr std::size_t kMostPerWrite = 8192;

  explicit Utf16ConsoleBuffer(Writer write);
  ~Utf16ConsoleBuffer() override;
  Utf16ConsoleBuffer(const Utf16ConsoleBuffer&) = delete;
  Utf16ConsoleBuffer& operator=(const Utf16ConsoleBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Hands on what is pending; false when the writer failed. Lock held.
  bool Pass(bool final);

  Writer write_;
  std::string pending_;  // UTF-8 not yet handed on
  bool failed_ = false;
  std::mutex lock_;
};

enum class StandardStream { Output, Error };

// A buffer writing to the console behind standard output or error when
// that is a console (Windows), else nullptr: the stream is then used as it
// is.
std::unique_ptr<std::streambuf> ConsoleBufferFor(StandardStream which);

}  // namespace rastello::cli
