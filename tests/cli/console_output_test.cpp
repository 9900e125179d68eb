#include "cli/console_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "core/native_path.h"
#include "support/temp_dir.h"
#endif

namespace rastello {
namespace {

using cli::TakeUtf16;
using cli::Utf16ConsoleBuffer;

// What the console was given, write by write.
struct Console {
  std::vector<std::u16string> writes;
  bool refuse = false;
  Utf16ConsoleBuffer::Writer Writer() {
    return [this](std::u16string_view text) {
      if (refuse) return false;
      writes.emplace_back(text);
      return true;
    };
  }
  std::u16string All() const {
    std::u16string all;
    for (const std::u16string& w : writes) all += w;
    return all;
  }
};

TEST(ConsoleOutputTest, Utf8BecomesUtf16) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"Ascii", "a/b.png\r\n", u"a/b.png\r\n"},
      {"Greek", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", u"\u0391\u03B8\u03AE\u03BD\u03B1"},
      {"Japanese", "\xE6\x9D\xB1\xE4\xBA\xAC.jpg", u"\u6771\u4EAC.jpg"},
      {"EmojiIsAPair", "\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},
      {"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      // Each byte that begins nothing well-formed is one U+FFFD.
      {"Latin1Byte", "caf\xE9.ppm", u"caf\uFFFD.ppm"},
      {"StrayContinuation", "\x80\xBF" "a", u"\uFFFD\uFFFD" "a"},
      {"CutByAnotherLead", "\xE6\x9D\xCE\x91", u"\uFFFD\uFFFD\u0391"},
      {"Overlong", "\xC0\xAF\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    std::string utf8 = c.utf8;
    EXPECT_EQ(TakeUtf16(utf8, true), c.utf16) << c.name;
    EXPECT_EQ(utf8, "") << c.name;
  }
  // An incomplete sequence at the end waits for its other bytes...
  std::string utf8 = "a\xF0\x9F\x98";
  EXPECT_EQ(TakeUtf16(utf8, false), u"a");
  EXPECT_EQ(utf8, "\xF0\x9F\x98");
  utf8 += "\x80";
  EXPECT_EQ(TakeUtf16(utf8, false), u"\xD83D\xDE00");
  // ...unless nothing more comes; an invalid start never waits.
  utf8 = "\xE6\x9D";
  EXPECT_EQ(TakeUtf16(utf8, true), u"\uFFFD\uFFFD");
  utf8 = "\xE0\x80";
  EXPECT_EQ(TakeUtf16(utf8, false), u"\uFFFD\uFFFD");
}

// The stream's text reaches the console whole, however it was cut into
// writes, at each line end and each flush, and not before.
TEST(ConsoleOutputTest, StreamHandsOnLinesAndFlushes) {
  const std::string line = "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80\n";
  const std::u16string wide = u"\u0391\u03B8\u03AE\u03BD\u03B1 \u6771\u4EAC \xD83D\xDE00\n";
  Console console;
  {
    Utf16ConsoleBuffer buffer(console.Writer());
    std::ostream out(&buffer);
    for (char byte : line) out << byte;  // every sequence cut apart
    EXPECT_EQ(console.All(), wide);
    out << "\r[###---] 1/2";
    EXPECT_EQ(console.All(), wide) << "no line end, no flush";
    out << std::flush;
    EXPECT_EQ(console.All(), wide + u"\r[###---] 1/2");
    out << "\xF0\x9F";
    out.flush();
    EXPECT_EQ(console.All(), wide + u"\r[###---] 1/2") << "half an emoji is held";
    out << "\x98\x80";
  }
  EXPECT_EQ(console.All(), wide + u"\r[###---] 1/2\xD83D\xDE00") << "the rest on destruction";
}

TEST(ConsoleOutputTest, LongTextIsWrittenInPiecesThatKeepPairsWhole) {
  Console console;
  Utf16ConsoleBuffer buffer(console.Writer());
  std::ostream out(&buffer);
  // A pair straddles the limit: its first half would be the last unit of the first piece.
  std::string text(Utf16ConsoleBuffer::kMostPerWrite - 1, 'x');
  std::u16string wide(Utf16ConsoleBuffer::kMostPerWrite - 1, u'x');
  for (int i = 0; i < 3 * 4096; ++i) {
    text += "\xF0\x9F\x98\x80";
    wide += u"\xD83D\xDE00";
  }
  out << text << std::flush;
  EXPECT_EQ(console.All(), wide);
  ASSERT_GT(console.writes.size(), 1u);
  for (const std::u16string& w : console.writes) {
    EXPECT_LE(w.size(), Utf16ConsoleBuffer::kMostPerWrite);
    EXPECT_FALSE(w.back() >= 0xD800 && w.back() <= 0xDBFF) << "a pair cut in two";
  }
  // Text without a line end is handed on before it grows without bound.
  console.writes.clear();
  out << std::string(8 * Utf16ConsoleBuffer::kMostPerWrite, 'y');
  EXPECT_FALSE(console.writes.empty());
}

// A console that takes nothing fails the stream, as a full disk fails a file.
TEST(ConsoleOutputTest, RefusedWriteFailsTheStream) {
  Console console;
  console.refuse = true;
  Utf16ConsoleBuffer buffer(console.Writer());
  std::ostream out(&buffer);
  out << "Processed: 1 / 1 file\n";
  EXPECT_TRUE(out.bad());
  std::ostream again(&buffer);
  again << "more" << std::flush;
  EXPECT_TRUE(again.bad()) << "stays failed";
}

// Workers write their lines at once; no line is torn or lost.
TEST(ConsoleOutputTest, LinesFromSeveralThreadsStayWhole) {
  Console console;
  {
    Utf16ConsoleBuffer buffer(console.Writer());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&buffer] {
        std::ostream out(&buffer);
        for (int i = 0; i < 200; ++i) out << std::string("\xE6\x9D\xB1\xE4\xBA\xAC: cannot read\n");
      });
    for (std::thread& t : threads) t.join();
  }
  const std::u16string all = console.All();
  const std::u16string line = u"\u6771\u4EAC: cannot read\n";
  ASSERT_EQ(all.size(), 800 * line.size());
  for (std::size_t at = 0; at < all.size(); at += line.size()) ASSERT_EQ(all.substr(at, line.size()), line) << at;
}

#ifdef _WIN32
// A screen buffer of the console this test runs in, which the program
// writes to as a user's console; its text is read back cell by cell.
class ScreenBuffer {
 public:
  ScreenBuffer() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
    DWORD mode = 0;
    if (handle_ != INVALID_HANDLE_VALUE && !GetConsoleMode(handle_, &mode)) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
    // Wide enough that no line wraps.
    if (handle_ != INVALID_HANDLE_VALUE) SetConsoleScreenBufferSize(handle_, COORD{400, 40});
  }
  ~ScreenBuffer() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ScreenBuffer(const ScreenBuffer&) = delete;
  ScreenBuffer& operator=(const ScreenBuffer&) = delete;

  bool Usable() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return handle_; }

  // The lines shown, without the blanks that fill each row.
  std::vector<std::u16string> Lines() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_TRUE(GetConsoleScreenBufferInfo(handle_, &info));
    std::vector<std::u16string> lines;
    std::u16string row(static_cast<std::size_t>(info.dwSize.X), u' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
      DWORD read = 0;
      EXPECT_TRUE(ReadConsoleOutputCharacterW(handle_, reinterpret_cast<wchar_t*>(row.data()),
                                              static_cast<DWORD>(row.size()), COORD{0, y}, &read));
      std::u16string line = row.substr(0, read);
      line.erase(line.find_last_not_of(u' ') + 1);
      lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Runs the program in `folder` with standard output and error on `screen`.
int RunOnConsole(const std::vector<std::wstring>& args, const std::string& folder, HANDLE screen) {
  std::wstring line = L"\"" + PathFromUtf8(RASTELLO_CLI_PATH).native() + L"\"";
  for (const std::wstring& a : args) line += L" \"" + a + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = screen;
  start.hStdError = screen;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, PathFromUtf8(folder).c_str(), &start,
                      &info))
    return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

// Names in scripts no single code page holds show right on a console set
// to an old one, and the program leaves the console's code page alone.
TEST(WindowsConsoleTest, ProgramShowsEveryScriptOnAConsole) {
  ScreenBuffer screen;
  if (!screen.Usable()) {
    // Wine gives a console only on a terminal: the Windows build runs this
    // test once more on a pseudo-terminal, where it must not be skipped.
    if (std::getenv("RASTELLO_REQUIRE_CONSOLE")) FAIL() << "no console";
    GTEST_SKIP() << "no console here";
  }
  const UINT codePage = GetConsoleOutputCP();
  ASSERT_TRUE(SetConsoleOutputCP(850));
  testing::TempDir dir;
  testing::WriteBytes(dir.File("\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1.ppm"),
                      testing::ToBytes("P6\n1 1\n255\nabc"));
  // A dry run names its files on standard output, a usage error on standard error.
  EXPECT_EQ(RunOnConsole({L"-n", L"--no-progress", L"\u0391\u03B8\u03AE\u03BD\u03B1.ppm", L"\u6771\u4EAC.ppm"}, Utf8FromPath(dir.Path()),
                         screen.Handle()),
            0);
  EXPECT_EQ(RunOnConsole({L"-o", L"\U0001F600", L"a.ppm"}, Utf8FromPath(dir.Path()), screen.Handle()), 2);
  EXPECT_EQ(GetConsoleOutputCP(), 850u) << "the user's code page is kept";
  SetConsoleOutputCP(codePage);
  const std::vector<std::u16string> lines = screen.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], u"\u0391\u03B8\u03AE\u03BD\u03B1.ppm -> \u0391\u03B8\u03AE\u03BD\u03B1.png");
  const std::u16string unread = u"\u6771\u4EAC.ppm -> (cannot read: ";
  EXPECT_EQ(lines[1].substr(0, unread.size()), unread);
  EXPECT_EQ(lines[2], u"rastello-convert: destination folder '\xD83D\xDE00' does not exist");
}
#endif

}  // namespace
}  // namespace rastello
