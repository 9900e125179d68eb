#include "core/stop_signals.h"

#include <mutex>
#include <thread>

#include "core/safe_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#endif

namespace rastello {
namespace {

std::atomic<bool>* gStop = nullptr;
std::atomic<int> gSignals{0};
// Set while there are last words, so that the handler knows without a lock.
std::atomic<bool> gHaveLastWords{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

std::mutex& LastWordsLock() {
  static std::mutex lock;
  return lock;
}
std::function<void()>& LastWords() {
  static std::function<void()> work;
  return work;
}

void SayLastWords() {
  std::lock_guard lock(LastWordsLock());
  if (LastWords()) LastWords()();
}

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and closing the console window come through the
// console API, each on a thread of its own.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // A closing console ends the process soon whatever the handler does, so
  // it counts as the second signal at once.
  const int before = gSignals.fetch_add(1);
  if (before == 0 && event != CTRL_CLOSE_EVENT) {
    gStop->store(true);
    return TRUE;
  }
  if (before <= 1 && gHaveLastWords.load()) SayLastWords();
  RemovePendingTemporaryFiles();
  if (event == CTRL_CLOSE_EVENT) return FALSE;  // the default handler ends the process
  // The status a POSIX shell gives a program that SIGINT ended, where the
  // default handler would give STATUS_CONTROL_C_EXIT. Ended as abruptly as
  // by the signal: the workers may hold locks that an orderly exit needs.
  TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
  return TRUE;
}

bool StartLastWordsWatch() { return true; }
#else
// The handler cannot finish a report (locks, allocation); it wakes a
// thread that can, through a pipe.
int gWake[2] = {-1, -1};

[[noreturn]] void EndBySignal(int number) {
  RemovePendingTemporaryFiles();
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(number);
  _exit(128 + number);
}

void WatchForLastWords() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t got = read(gWake[0], &number, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  SayLastWords();
  EndBySignal(number);
}

// False before InstallStopSignals(): no signal would reach the watcher.
bool StartLastWordsWatch() {
  static std::once_flag started;
  if (gWake[0] < 0) return false;
  std::call_once(started, [] { std::thread(WatchForLastWords).detach(); });
  return true;
}

extern "C" void OnStopSignal(int number) {
  const int before = gSignals.fetch_add(1);
  if (before == 0) {
    gStop->store(true);
    return;
  }
  if (before == 1 && gHaveLastWords.load()) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    if (write(gWake[1], &byte, 1) == 1) {
      errno = saved;
      return;
    }
  }
  RemovePendingTemporaryFiles();
  std::signal(number, SIG_DFL);
  std::raise(number);
}
#endif

}  // namespace

void InstallStopSignals(std::atomic<bool>& stop) {
  gStop = &stop;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  if (gWake[0] < 0 && pipe(gWake) == 0) {
    for (int fd : gWake) fcntl(fd, F_SETFD, FD_CLOEXEC);
  } else if (gWake[0] < 0) {
    gWake[0] = gWake[1] = -1;
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Each handler runs to its end before the next signal is taken.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
#endif
}

void SetLastWords(std::function<void()> work) {
  const bool have = work && StartLastWordsWatch();
  std::lock_guard lock(LastWordsLock());
  LastWords() = std::move(work);
  gHaveLastWords.store(have);
}

}  // namespace rastello
