#pragma once
// Starts a program with its standard output and error in files, waits for
// it and interrupts it as a user at a terminal would (SIGINT; on Windows
// Ctrl-Break through the console API).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
extern char** environ;
#endif

#include "core/native_path.h"

namespace rastello::testing {

// Whether Interrupt() can reach another process. Wine's console, without a
// terminal, refuses GenerateConsoleCtrlEvent (ERROR_INVALID_ACCESS).
inline bool CanInterruptOtherProcesses() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
#else
  return true;
#endif
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
#ifdef _WIN32
    if (process_) CloseHandle(process_);
#endif
  }

  // False when the program could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
             const std::string& errFile) {
#ifdef _WIN32
    // Quoted as CommandLineToArgvW takes it apart again.
    std::wstring line = Quote(PathFromUtf8(program).native());
    for (const std::string& a : args) line += L" " + Quote(PathFromUtf8(a).native());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(PathFromUtf8(outFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(PathFromUtf8(errFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION info{};
    // Its own process group, so a Ctrl-Break can be sent to it alone.
    const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                                   nullptr, &start, &info);
    CloseHandle(out);
    CloseHandle(err);
    if (!ok) return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    return true;
#else
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    waited_ = false;
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0;
#endif
  }

  // The exit status; -1 when it ended by a signal.
  int Wait() {
#ifdef _WIN32
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(process_, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process_, &code));
    return static_cast<int>(code);
#else
    const int status = WaitStatus();
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }

  // The exit status as Wait() gives it, or -1 with a failure when the
  // program has not ended within `seconds` (it is then killed): a program
  // that hangs fails its test instead of holding the run up.
  int WaitAtMost(int seconds) {
#ifdef _WIN32
    if (WaitForSingleObject(process_, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "still running after " << seconds << " s: killed";
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, INFINITE);
      return -1;
    }
    return Wait();
#else
    for (int waited = 0; !waited_ && waited < seconds * 20; ++waited) {
      const pid_t ended = waitpid(pid_, &status_, WNOHANG);
      if (ended == pid_) waited_ = true;
      if (!waited_) usleep(50'000);
    }
    if (!waited_) {
      ADD_FAILURE() << "still running after " << seconds << " s: killed";
      kill(pid_, SIGKILL);
      WaitStatus();
      return -1;
    }
    return Wait();
#endif
  }

  // Waits for the end; true when the interrupt itself ended the program
  // (not a return from main): on POSIX SIGINT, on Windows the program's
  // handler with 130.
  bool EndedByInterrupt() {
#ifdef _WIN32
    return ShellStatus() == 130;
#else
    const int status = WaitStatus();
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
#endif
  }

  // Waits for the end; the status as a shell reports it (on POSIX
  // 128 + the number of the signal that ended the program).
  int ShellStatus() {
#ifdef _WIN32
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(process_, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process_, &code));
    return static_cast<int>(code);
#else
    const int status = WaitStatus();
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
#endif
  }

#ifndef _WIN32
  void Signal(int number) { kill(pid_, number); }
#endif

  void Interrupt() {
#ifdef _WIN32
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_)) << "error " << GetLastError();
#else
    kill(pid_, SIGINT);
#endif
  }

 private:
#ifdef _WIN32
  static std::wstring Quote(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      // Backslashes before a quote are doubled, the quote escaped.
      quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      quoted.push_back(c);
    }
    quoted.append(slashes * 2, L'\\');
    return quoted + L"\"";
  }
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
#else
  // The wait status, taken once.
  int WaitStatus() {
    if (!waited_) {
      EXPECT_EQ(waitpid(pid_, &status_, 0), pid_);
      waited_ = true;
    }
    return status_;
  }
  pid_t pid_ = -1;
  int status_ = 0;
  bool waited_ = false;
#endif
};

}  // namespace rastello::testing
